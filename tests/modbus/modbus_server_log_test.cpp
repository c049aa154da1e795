// The server's frame log: time stamps, the line format, and what the server
// writes for requests, responses and exception responses.
#include "modbus/modbus_server_fixture.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

using namespace modbus;
using namespace pelux_test;
namespace fs = std::filesystem;

namespace {

// 2024-05-06 (a Monday) 14:03:07.250 local time.
std::chrono::system_clock::time_point SampleTime(int hour = 14)
{
    std::tm t{};
    t.tm_year = 124;
    t.tm_mon = 4;
    t.tm_mday = 6;
    t.tm_hour = hour;
    t.tm_min = 3;
    t.tm_sec = 7;
    t.tm_isdst = -1;
    // mktime with tm_isdst at -1 works out daylight saving itself, so the hour stays 14 local
    // whatever the zone's rules; tm_year 124 and tm_mon 4 count from 1900 and from January, and
    // the 250 ms added after from_time_t gives the .250 that the zzz cases expect.
    return std::chrono::system_clock::from_time_t(std::mktime(&t)) + std::chrono::milliseconds(250);
}

TEST(ModBusLogTime, PatternLetters)
{
    struct Case {
        const char* pattern;
        const char* text;
    } cases[] = {
        {"yyyy-mm-dd hh:nn:ss.zzz", "2024-05-06 14:03:07.250"},
        {"YYYY-MM-DD HH:NN:SS.ZZZ", "2024-05-06 14:03:07.250"},
        {"yy/m/d h:n:s.z", "24/5/6 14:3:7.250"},
        {"hh:mm", "14:03"},             // m right after an hour field is the minute
        {"dd.mm.yyyy", "06.05.2024"},
        {"ddd dd mmm yyyy", "Mon 06 May 2024"},
        {"dddd, mmmm d", "Monday, May 6"},
        {"'at' hh\"h\"", "at 14h"},
        {"[yyyymmdd-hhnnss]", "[20240506-140307]"},
        {"", ""},
        // The 12-hour clock, for the hour before a day-half marker only.
        {"hh:nn am/pm", "02:03 pm"},
        {"h:nn AM/PM", "2:03 PM"},
        {"h:nn Am/pM", "2:03 pM"},
        {"hh:nn a/p", "02:03 p"},
        {"h:mm A/P", "2:03 P"},
        {"h ampm", "2 PM"},
        {"hh 'am/pm'", "14 am/pm"},
        {"hh h am/pm", "14 2 pm"},
        {"hh a", "14 a"},
        // Whole dates and times.
        {"t", "14:03"},
        {"tt", "14:03:07"},
        {"ddddd", "05/06/2024"},
        {"dddddd", "Monday, May 6, 2024"},
        {"c", "05/06/2024 14:03:07"},
        {"'c' c", "c 05/06/2024 14:03:07"},
    };
    // Every pattern is formatted against the same instant, and the pattern is printed with a
    // failure so the failing case can be told apart.
    for (const auto& c : cases)
        EXPECT_EQ(FormatLogTime(c.pattern, SampleTime()), c.text) << c.pattern;
    // Hour 0 shows as 12 on the 12-hour clock and every day-half marker takes its morning form,
    // kept in the case the pattern wrote it.
    EXPECT_EQ(FormatLogTime("h:nn am/pm a/p ampm", SampleTime(0)), "12:03 am a AM");
    EXPECT_EQ(FormatLogTime("hh am/pm", SampleTime(12)), "12 pm");
    // SampleTime(0) is 00:03:07.250, so taking 3 minutes and 7250 ms lands exactly on midnight,
    // where c drops the time; one millisecond later the time appears as 00:00:00.
    const auto midnight = SampleTime(0) - std::chrono::milliseconds(3 * 60000 + 7250);
    EXPECT_EQ(FormatLogTime("c", midnight), "05/06/2024");
    EXPECT_EQ(FormatLogTime("c", midnight + std::chrono::milliseconds(1)), "05/06/2024 00:00:00");
    EXPECT_EQ(FormatLogTime("hh", SampleTime(3)), "03");
    EXPECT_EQ(FormatLogTime("h", SampleTime(3)), "3");
    // 250 - 245 = 5 ms, padded to three digits as 005.
    EXPECT_EQ(FormatLogTime("zzz", SampleTime() - std::chrono::milliseconds(245)), "005");
}

TEST(ModBusLogLine, FieldsAndLineEnd)
{
    const uint8_t bytes[] = {0x00, 0x0A, 0xFF};
    // Fields are joined by "; ", bytes become upper-case hex, and the line ends in CRLF; with no
    // bytes the hex field is empty but its separator stays.
    EXPECT_EQ(FormatLogLine("T", "excp", "10.0.0.1", 9, bytes), "T; excp; 10.0.0.1; 9; 000AFF\r\n");
    EXPECT_EQ(FormatLogLine("T", "recv", "::1", 0, {}), "T; recv; ::1; 0; \r\n");
}

// A server on loopback whose log goes into a temp folder of its own.
class ModBusServerLogTest : public ::testing::Test {
protected:
    // A folder of its own per test, made in SetUp and removed in TearDown.
    fs::path dir;
    ModBusServer server;
    uint16_t port = 0;

    void SetUp() override
    {
        // mkdtemp fills in the XXXXXX of tmpl itself, so tmpl then names the folder it created.
        char tmpl[] = "/tmp/pelux-mblog-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
        server.LogFile = (dir / "frames.log").string();
        // Each register answers 0x0100 * (reg + i) + 0x11; the 0111 and 0211 expected in
        // RequestResponseAndExceptionLines for addresses 0 and 1 are reg + i of 1 and 2.
        server.OnReadHoldingRegisters = [](const NetContext&, int32_t reg, int32_t count, ModRegisterData& data,
                                           const ModBusRequestBuffer&, uint8_t&) {
            for (int32_t i = 0; i < count && i < 126; ++i)
                data[i] = uint16_t(0x0100 * (reg + i) + 0x11);
        };
    }
    void TearDown() override
    {
        // A "sent" line may still be on its way after the client has its
        // answer: the folder goes once the server has stopped writing to it.
        server.SetActive(false);
        fs::remove_all(dir);
    }

    void Start() { port = StartOnLoopback(server); }

    std::string FileText() const
    {
        // Binary mode keeps the CRLF line ends as written, which Lines splits on.
        std::ifstream in(server.LogFile, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    struct Line {
        std::string stamp, kind, peer, count, hex;
    };
    // Splits the file into lines at CRLF and each line into its five fields.
    // A "sent" or "excp" line is written just after its frame went out, so a
    // client may see the answer first: wait (generously) for the lines expected.
    std::string WaitForLines(std::size_t expected) const
    {
        std::string text = FileText();
        // Up to 1000 tries 10 ms apart, about ten seconds, counting '\n' as the line ends.
        for (int i = 0; i < 1000 && std::count(text.begin(), text.end(), '\n') < std::ptrdiff_t(expected); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            text = FileText();
        }
        return text;
    }
    std::vector<Line> Lines(std::size_t expected) const
    {
        const std::string text = WaitForLines(expected);
        std::vector<Line> lines;
        std::size_t at = 0;
        const std::regex line(R"((\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}); (\w+); ([^;]+); (\d+); ([0-9A-F]*))");
        while (at < text.size()) {
            const std::size_t end = text.find("\r\n", at);
            EXPECT_NE(end, std::string::npos) << "line without CRLF at " << at;
            if (end == std::string::npos)
                break;
            std::smatch m;
            const std::string one = text.substr(at, end - at);
            EXPECT_TRUE(std::regex_match(one, m, line)) << one;
            // m holds 6 entries, the whole match and five groups, only when regex_match succeeded,
            // so a malformed line is reported but not kept.
            if (m.size() == 6)
                lines.push_back({m[1], m[2], m[3], m[4], m[5]});
            at = end + 2;
        }
        return lines;
    }
};

std::string Padded(const Bytes& frame)
{
    // The hex field is always 538 digits, 269 bytes: a 12-byte request gives 24 digits of frame
    // and 514 zeros.
    return Hex(frame) + std::string(538 - 2 * frame.size(), '0');
}

TEST_F(ModBusServerLogTest, DisabledLogTouchesNoFile)
{
    server.LogEnabled = false;
    Start();
    RawClient client(port);
    // One register answers 11 bytes: 6 of header, unit, function code, byte count and 2 of value;
    // 200 registers get a 9-byte exception answer.
    EXPECT_EQ(client.Exchange(MbFrame(1, 1, 3, AddrCount(0, 1))).size(), 11u);
    EXPECT_EQ(client.Exchange(MbFrame(2, 1, 3, AddrCount(0, 200))).size(), 9u);
    EXPECT_FALSE(fs::exists(server.LogFile));
}

TEST_F(ModBusServerLogTest, EnabledWithoutFileNameLogsNothing)
{
    server.LogEnabled = true;
    server.LogFile.clear();
    Start();
    RawClient client(port);
    EXPECT_EQ(client.Exchange(MbFrame(1, 1, 3, AddrCount(0, 1))).size(), 11u);
    // An empty LogFile creates nothing in the folder.
    EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(ModBusServerLogTest, RequestResponseAndExceptionLines)
{
    server.LogEnabled = true;
    // With MaxRegister at 100, address 200 is refused: function code 0x83 and exception code 02.
    server.MaxRegister = 100;
    Start();
    RawClient client(port);
    const Bytes request = MbFrame(0x0001, 1, 3, AddrCount(0, 2));
    const Bytes answer = client.Exchange(request);
    ASSERT_EQ(Hex(answer), "00010000000701030401110211");
    const Bytes refused = MbFrame(0x0001, 1, 3, AddrCount(200, 1));
    ASSERT_EQ(Hex(client.Exchange(refused)), "000100000003018302");

    auto lines = Lines(4);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].kind, "recv");
    EXPECT_EQ(lines[0].peer, "127.0.0.1");
    // The count field is the frame's byte count: 12 for the request, 13 for its answer.
    EXPECT_EQ(lines[0].count, "12");
    EXPECT_EQ(lines[0].hex, Padded(request));
    EXPECT_EQ(lines[1].kind, "sent");
    EXPECT_EQ(lines[1].count, "13");
    EXPECT_EQ(lines[1].hex, Padded(answer));
    EXPECT_EQ(lines[2].kind, "recv");
    EXPECT_EQ(lines[3].kind, "excp");
    EXPECT_EQ(lines[3].count, "9");
    // Unlike recv and sent lines, the excp line's hex carries only the 9 frame bytes, with no
    // padding.
    EXPECT_EQ(lines[3].hex, "000100000003018302");
    // The stamps have fixed width, so comparing them as strings compares them in time.
    for (const auto& l : lines)
        EXPECT_LE(l.stamp, lines.back().stamp);
}

TEST_F(ModBusServerLogTest, FileIsCreatedThenAppendedTo)
{
    server.LogEnabled = true;
    {
        std::ofstream old(server.LogFile, std::ios::binary);
        // Text already in the file must survive, showing the server appends rather than truncates.
        old << "kept\r\n";
    }
    Start();
    RawClient client(port);
    client.Exchange(MbFrame(1, 1, 3, AddrCount(0, 1)));
    // The file is closed after each line: it can go away between requests.
    EXPECT_EQ(WaitForLines(3).substr(0, 6), "kept\r\n");
    // The file is made again for the next requests, so it holds only their four lines: recv of tid
    // 2 first, sent of tid 3 last.
    fs::remove(server.LogFile);
    client.Exchange(MbFrame(2, 1, 3, AddrCount(0, 1)));
    client.Exchange(MbFrame(3, 1, 3, AddrCount(0, 1)));
    auto lines = Lines(4);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].hex.substr(0, 4), "0002");
    EXPECT_EQ(lines[3].hex.substr(0, 4), "0003");
}

TEST_F(ModBusServerLogTest, CustomTimeFormat)
{
    server.LogEnabled = true;
    // 'T' is a quoted literal before hour and minute, giving stamps like T1403.
    server.LogTimeFormat = "'T'hhnn";
    Start();
    RawClient client(port);
    client.Exchange(MbFrame(1, 1, 3, AddrCount(0, 1)));
    const std::string text = FileText();
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(^T\d{4}; recv; 127\.0\.0\.1; 12; )"))) << text;
}

TEST_F(ModBusServerLogTest, UnwritableLogLeavesTheRequestUnansweredAndClosesTheConnection)
{
    server.LogEnabled = true;
    // The folder does not exist, so opening the log fails.
    server.LogFile = (dir / "missing" / "frames.log").string();
    std::atomic<int> events{0};
    server.OnReadHoldingRegisters = [&](const NetContext&, int32_t, int32_t, ModRegisterData&,
                                        const ModBusRequestBuffer&, uint8_t&) { ++events; };
    std::mutex lock; // the report is written on the server's worker
    std::string reported;
    // The failure arrives as an exception_ptr; a std::ios_base::failure's message is kept to check
    // that it names the file.
    server.OnException = [&](NetContext&, const std::exception_ptr& e) {
        std::lock_guard guard(lock);
        try {
            std::rethrow_exception(e);
        } catch (const std::ios_base::failure& f) {
            reported = f.what();
        } catch (...) {
            reported = "other";
        }
    };
    Start();
    RawClient client(port);
    client.Send(MbFrame(1, 1, 3, AddrCount(0, 1)));
    Bytes pending;
    EXPECT_TRUE(client.WaitClosed(&pending));
    // The connection closes without any answer bytes, and the handler count below shows the
    // request never reached a handler.
    EXPECT_TRUE(pending.empty());
    EXPECT_EQ(events, 0);
    {
        std::lock_guard guard(lock);
        EXPECT_NE(reported.find("missing/frames.log"), std::string::npos) << reported;
    }
    // The server keeps serving once the log can be written.
    fs::create_directory(dir / "missing");
    RawClient next(port);
    EXPECT_EQ(next.Exchange(MbFrame(2, 1, 3, AddrCount(0, 1))).size(), 11u);
    // Only the new request's recv and sent lines are in the file; the failed attempt left none.
    EXPECT_EQ(Lines(2).size(), 2u);
}

TEST_F(ModBusServerLogTest, BytesThatNeverBecomeARequestAreLoggedBeforeClosing)
{
    server.LogEnabled = true;
    server.IncompleteRequestTimeout = std::chrono::milliseconds(200);
    Start();
    Bytes badLength = MbFrame(1, 1, 3, AddrCount(0, 1));
    // Length's high byte 0xFF makes the announced length at least 0xFF00.
    badLength[4] = 0xFF;
    badLength.resize(300, 0xAB); // more than a request record holds
    const Bytes whole = MbFrame(2, 1, 6, AddrCount(0, 0x1234));
    // 9 of the 12 bytes of a write request: header, unit, function and one address byte.
    const Bytes part(whole.begin(), whole.begin() + 9);
    struct Case {
        const char* what;
        Bytes sent;
        bool peerCloses;
    } cases[] = {
        {"bad Length", badLength, false},
        {"left incomplete", part, false},
        {"peer gone mid-request", part, true},
    };
    std::size_t expected = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            RawClient client(port);
            client.Send(c.sent);
            // When the peer closes, the client is destroyed at once after sending, and the server
            // sees the close mid-request.
            if (!c.peerCloses) {
                EXPECT_TRUE(client.WaitClosed());
            }
        }
        // Cases share one log file, so each adds one line to those before.
        auto lines = Lines(++expected);
        ASSERT_EQ(lines.size(), expected);
        EXPECT_EQ(lines.back().kind, "recv");
        EXPECT_EQ(lines.back().count, std::to_string(c.sent.size()));
        // Only the first 269 bytes are logged, so the 300-byte case is cut while its count field
        // still says 300.
        const Bytes record(c.sent.begin(), c.sent.begin() + std::min<std::size_t>(c.sent.size(), 269));
        EXPECT_EQ(lines.back().hex, Padded(record));
    }
}

// Lines far longer than one write of the C library's file buffer reach the
// file in several writes each: only the server's lock keeps them whole.
TEST_F(ModBusServerLogTest, ConcurrentConnectionsWriteWholeLines)
{
    // A stamp of 20000 quoted characters makes each line far longer than one buffered write.
    const std::string stamp(20000, 'L');
    server.LogEnabled = true;
    server.LogTimeFormat = "'" + stamp + "'";
    Start();
    // Each answer for 10 registers is 29 bytes: 9 of header, unit, function and byte count plus 20
    // of data.
    constexpr int Clients = 6, Requests = 60;
    std::vector<std::thread> threads;
    std::atomic<int> answered{0};
    for (int c = 0; c < Clients; ++c) {
        threads.emplace_back([&, c] {
            RawClient client(port);
            for (int r = 0; r < Requests; ++r)
                if (client.Exchange(MbFrame(uint16_t(c * 1000 + r), uint8_t(c), 3, AddrCount(uint16_t(r), 10))).size() == 29)
                    ++answered;
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(answered, Clients * Requests);
    // A recv and a sent line for each of the 360 requests: 720 lines.
    const std::string text = WaitForLines(2 * Clients * Requests);
    const std::regex rest(R"(; (recv|sent); 127\.0\.0\.1; (12|29); [0-9A-F]{538})");
    std::size_t lines = 0, broken = 0;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find("\r\n", at);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(at, end - at);
        // A line is broken when it does not start with the whole stamp or its rest does not match;
        // std::min keeps substr in range for a short line.
        if (line.compare(0, stamp.size(), stamp) != 0 || !std::regex_match(line.substr(std::min(stamp.size(), line.size())), rest))
            ++broken;
        ++lines;
        at = end + 2;
    }
    EXPECT_EQ(lines, std::size_t(2 * Clients * Requests));
    EXPECT_EQ(broken, 0u);
}

} // namespace
