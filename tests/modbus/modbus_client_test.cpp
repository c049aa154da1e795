// ModBusClient against a scripted loopback peer of our own.
#include "ModbusClient.h"
#include "modbus/modbus_client_peer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

using namespace modbus;
using peer::answer;
using peer::Bytes;
using peer::Connection;
using peer::ScriptedPeer;

namespace {

struct Events {
    struct Error { uint8_t fc, code, answerFc; };
    struct Mismatch { uint8_t requestFc, responseFc; };
    std::vector<Error> errors;
    std::vector<Mismatch> mismatches;
    void attach(ModBusClient& c)
    {
        c.OnResponseError = [this](uint8_t fc, uint8_t code, const ModBusResponseBuffer& r) {
            errors.push_back({fc, code, r.FunctionCode});
        };
        c.OnResponseMismatch = [this](uint8_t rq, uint8_t rs, const ModBusResponseBuffer&) {
            mismatches.push_back({rq, rs});
        };
    }
};

void aim(ModBusClient& c, const ScriptedPeer& p, uint32_t timeOut = 10000)
{
    c.Host = "127.0.0.1";
    c.Port = p.port();
    c.TimeOut = timeOut;
}

// Bytes of a read-holding-registers answer carrying the given values.
Bytes readAnswer(const Bytes& req, const std::vector<uint16_t>& vals)
{
    Bytes data = {uint8_t(vals.size() * 2)};
    for (uint16_t v : vals) {
        data.push_back(uint8_t(v >> 8));
        data.push_back(uint8_t(v & 0xFF));
    }
    return answer(req, 3, data);
}

// A client aimed at a peer of its own that answers every request with
// reply(request); the client's events are recorded.
struct ScriptedExchange {
    explicit ScriptedExchange(std::function<Bytes(const Bytes&)> reply)
        : peer([reply = std::move(reply)](const Bytes& r, Connection& c) { c.send(reply(r)); })
    {
        aim(client, peer);
        ev.attach(client);
    }
    ScriptedPeer peer;
    ModBusClient client;
    Events ev;
};

std::string messageOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no exception)";
}

} // namespace

TEST(ModbusClient, DefaultsAndVersion)
{
    ModBusClient c;
    EXPECT_TRUE(c.AutoConnect);
    EXPECT_EQ(c.BaseRegister, 1);
    EXPECT_EQ(c.ReadTimeout, 0);
    EXPECT_EQ(c.Port, 502);
    EXPECT_EQ(c.TimeOut, 15000u);
    EXPECT_EQ(c.UnitID, 255);
    EXPECT_EQ(c.Version(), "1.7.0");
    c.SetVersion("2.0");
    EXPECT_EQ(c.Version(), "1.7.0");
    EXPECT_FALSE(c.Connected());
}

// The first request of a connection, byte for byte; AutoConnect opens and
// closes one connection per call, so every call carries identifier 1.
TEST(ModbusClient, AutoConnectRequestsAreByteExact)
{
    peer::RegisterBank bank;
    ScriptedPeer p([&](const Bytes& r, Connection& c) { bank(r, c); });
    ModBusClient c;
    aim(c, p);

    EXPECT_TRUE(c.WriteSingleRegister(1, 0x1234));
    EXPECT_FALSE(c.Connected());
    std::vector<uint16_t> v(2);
    EXPECT_TRUE(c.ReadHoldingRegisters(1, 2, v));
    EXPECT_EQ(v, (std::vector<uint16_t> {0x1234, 1}));
    EXPECT_FALSE(c.Connected());

    ASSERT_TRUE(p.waitClientClosed(2));
    EXPECT_EQ(p.connections(), 2);
    const auto reqs = p.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0], (Bytes {0x01, 0x00, 0x00, 0x00, 0x00, 0x06, 0xFF, 0x06, 0x00, 0x00, 0x12, 0x34}));
    EXPECT_EQ(reqs[1], (Bytes {0x01, 0x00, 0x00, 0x00, 0x00, 0x06, 0xFF, 0x03, 0x00, 0x00, 0x00, 0x02}));
}

TEST(ModbusClient, WireAddressIsRegisterMinusBase)
{
    struct Case { uint16_t reg, base; uint8_t hi, lo; };
    const Case cases[] = {{1, 1, 0x00, 0x00}, {0, 1, 0xFF, 0xFF}, {100, 0, 0x00, 0x64}, {5, 10, 0xFF, 0xFB},
                          {0x1234, 0x0234, 0x10, 0x00}};
    peer::RegisterBank bank;
    ScriptedPeer p([&](const Bytes& r, Connection& c) { bank(r, c); });
    ModBusClient c;
    aim(c, p);
    c.UnitID = 7;
    for (const auto& k : cases) {
        c.BaseRegister = k.base;
        EXPECT_TRUE(c.WriteSingleRegister(k.reg, 0xBEEF));
    }
    const auto reqs = p.requests();
    ASSERT_EQ(reqs.size(), std::size(cases));
    for (std::size_t i = 0; i < reqs.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(reqs[i][6], 7);
        EXPECT_EQ(reqs[i][8], cases[i].hi);
        EXPECT_EQ(reqs[i][9], cases[i].lo);
    }
}

// On a kept connection identifiers run 1, 2, 3, ... and 65535 wraps to 0; a
// new connection starts again at 1.
TEST(ModbusClient, TransactionIdentifiersOnAKeptConnection)
{
    ScriptedPeer p([](const Bytes& r, Connection& c) { c.send(answer(r, 6, {r[8], r[9], r[10], r[11]})); });
    ModBusClient c;
    aim(c, p);
    c.AutoConnect = false;
    EXPECT_THROW(c.WriteSingleRegister(1, 1), TcpError) << "no connection and no AutoConnect";
    EXPECT_EQ(p.connections(), 0);

    c.Connect();
    for (int i = 0; i < 65537; ++i)
        ASSERT_TRUE(c.WriteSingleRegister(1, uint16_t(i))) << i;
    c.Connect(); // a fresh connection restarts the count
    ASSERT_TRUE(c.WriteSingleRegister(1, 0));
    c.Disconnect();

    const auto reqs = p.requests();
    ASSERT_EQ(reqs.size(), 65538u);
    auto id = [&](std::size_t i) { return reqs[i][0] | reqs[i][1] << 8; };
    EXPECT_EQ(id(0), 1);
    EXPECT_EQ(id(1), 2);
    EXPECT_EQ(reqs[1][0], 0x02);
    EXPECT_EQ(reqs[1][1], 0x00) << "low byte goes first";
    EXPECT_EQ(id(255), 256);
    EXPECT_EQ(reqs[255][0], 0x00);
    EXPECT_EQ(reqs[255][1], 0x01);
    EXPECT_EQ(id(65534), 65535);
    EXPECT_EQ(id(65535), 0);
    EXPECT_EQ(id(65536), 1);
    EXPECT_EQ(id(65537), 1);
    EXPECT_EQ(p.connections(), 2);
}

TEST(ModbusClient, ReadOfAWholeRequestFillsTheArray)
{
    peer::RegisterBank bank;
    ScriptedPeer p([&](const Bytes& r, Connection& c) { bank(r, c); });
    ModBusClient c;
    aim(c, p);
    std::vector<uint16_t> v(126, 0xAAAA);
    ASSERT_TRUE(c.ReadHoldingRegisters(11, 125, v));
    const auto reqs = p.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(peer::be16(reqs[0], 8), 10);
    EXPECT_EQ(peer::be16(reqs[0], 10), 125);
    for (int i = 0; i < 125; ++i)
        ASSERT_EQ(v[i], 10 + i) << i;
    EXPECT_EQ(v[125], 0xAAAA) << "written past count";

    // A caller's array shorter than count is filled as far as it reaches.
    std::vector<uint16_t> shortArray(3, 0xAAAA);
    ASSERT_TRUE(c.ReadHoldingRegisters(1, 10, shortArray));
    EXPECT_EQ(shortArray, (std::vector<uint16_t> {0, 1, 2}));
}

// Exception answers, wrong function codes and empty answers: false, the
// right event, and zeros in the caller's values.
TEST(ModbusClient, WrongAnswersFireTheirEvents)
{
    struct Case {
        const char* what;
        std::function<Bytes(const Bytes&)> reply;
        std::optional<Events::Error> error;
        std::optional<Events::Mismatch> mismatch;
    };
    const Case cases[] = {
        {"exception code 2", [](const Bytes& r) { return answer(r, 0x83, {0x02}); }, Events::Error {3, 2, 0x83},
         std::nullopt},
        {"other function code", [](const Bytes& r) { return answer(r, 4, {2, 0, 9}); }, std::nullopt,
         Events::Mismatch {3, 4}},
        {"exception for another function", [](const Bytes& r) { return answer(r, 0x86, {1}); }, std::nullopt,
         Events::Mismatch {3, 0x86}},
        {"header only, Length 1",
         [](const Bytes& r) { return Bytes {r[0], r[1], 0, 0, 0, 1, r[6]}; }, std::nullopt,
         Events::Mismatch {3, 0}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        ScriptedExchange x(k.reply);
        ModBusClient& c = x.client;
        Events& ev = x.ev;
        std::vector<uint16_t> v(4, 0xAAAA);
        EXPECT_FALSE(c.ReadHoldingRegisters(1, 4, v));
        EXPECT_EQ(v, std::vector<uint16_t>(4, 0));
        ASSERT_EQ(ev.errors.size(), k.error ? 1u : 0u);
        ASSERT_EQ(ev.mismatches.size(), k.mismatch ? 1u : 0u);
        if (k.error) {
            EXPECT_EQ(ev.errors[0].fc, k.error->fc);
            EXPECT_EQ(ev.errors[0].code, k.error->code);
            EXPECT_EQ(ev.errors[0].answerFc, k.error->answerFc);
        }
        if (k.mismatch) {
            EXPECT_EQ(ev.mismatches[0].requestFc, k.mismatch->requestFc);
            EXPECT_EQ(ev.mismatches[0].responseFc, k.mismatch->responseFc);
        }
        // Without handlers the result is the same.
        c.OnResponseError = nullptr;
        c.OnResponseMismatch = nullptr;
        EXPECT_FALSE(c.ReadHoldingRegisters(1, 4, v));
    }
}

// An answer split over several segments, with pauses, is read whole.
TEST(ModbusClient, SplitAnswerIsReassembled)
{
    const std::vector<std::vector<std::size_t>> splits = {{1}, {3}, {7}, {8}, {3, 6}, {7, 9, 10}};
    for (const auto& cuts : splits) {
        SCOPED_TRACE(cuts.size() * 100 + cuts[0]);
        ScriptedPeer p([&](const Bytes& r, Connection& c) {
            const Bytes whole = readAnswer(r, {0x1111, 0x2222, 0x3333});
            std::size_t from = 0;
            for (std::size_t cut : cuts) {
                c.send(Bytes(whole.begin() + from, whole.begin() + cut));
                from = cut;
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
            }
            c.send(Bytes(whole.begin() + from, whole.end()));
        });
        ModBusClient c;
        aim(c, p);
        // Short single waits (ReadTimeout) wait again until the whole answer is in.
        c.ReadTimeout = cuts.size() > 1 ? 5 : 0;
        std::vector<uint16_t> v(3);
        EXPECT_TRUE(c.ReadHoldingRegisters(1, 3, v));
        EXPECT_EQ(v, (std::vector<uint16_t> {0x1111, 0x2222, 0x3333}));
    }
}

// No answer, or an answer still incomplete at the deadline: false, no event.
TEST(ModbusClient, NoWholeAnswerInTimeGivesFalse)
{
    const std::vector<std::size_t> sent = {0, 5, 7, 10};
    for (std::size_t n : sent) {
        SCOPED_TRACE(n);
        ScriptedPeer p([&](const Bytes& r, Connection& c) {
            const Bytes whole = readAnswer(r, {1, 2, 3});
            if (n)
                c.send(Bytes(whole.begin(), whole.begin() + n));
        });
        ModBusClient c;
        aim(c, p, 300);
        Events ev;
        ev.attach(c);
        std::vector<uint16_t> v(3, 0xAAAA);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(c.ReadHoldingRegisters(1, 3, v));
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_GE(waited, std::chrono::milliseconds(300)) << "gave up before the time-out";
        EXPECT_LT(waited, std::chrono::seconds(5)) << "went on waiting after the time-out";
        EXPECT_EQ(v, std::vector<uint16_t>(3, 0));
        EXPECT_TRUE(ev.errors.empty());
        EXPECT_TRUE(ev.mismatches.empty());
        EXPECT_FALSE(c.Connected());
    }
}

// TimeOut 0 does not wait: nothing buffered reads as function code 0.
TEST(ModbusClient, TimeOutZeroDoesNotWait)
{
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    ScriptedPeer p([&](const Bytes& r, Connection& c) {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return release; });
        c.send(answer(r, 6, {r[8], r[9], r[10], r[11]}));
    });
    ModBusClient c;
    aim(c, p, 0);
    Events ev;
    ev.attach(c);
    EXPECT_FALSE(c.WriteSingleRegister(1, 5));
    ASSERT_EQ(ev.mismatches.size(), 1u);
    EXPECT_EQ(ev.mismatches[0].requestFc, 6);
    EXPECT_EQ(ev.mismatches[0].responseFc, 0);
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
}

// A late answer to a timed-out request, or the rest of a cut-short one, is
// never taken as the answer of the next request on a kept connection.
TEST(ModbusClient, LeftoversOfAnEarlierExchangeAreDropped)
{
    std::mutex m;
    std::condition_variable cv;
    bool lateSent = false;
    bool timedOut = false;
    int n = 0;
    ScriptedPeer p([&](const Bytes& r, Connection& c) {
        ++n;
        if (n == 1) {
            // Answer only after the client has given up.
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return timedOut; });
            c.send(readAnswer(r, {0xDEAD}));
            // In the client's socket before its next request goes out, so
            // that the next exchange meets it.
            lateSent = c.waitTaken();
            cv.notify_all();
        } else if (n == 2) {
            // Half an answer, the rest never comes.
            const Bytes whole = readAnswer(r, {0xBAD0});
            c.send(Bytes(whole.begin(), whole.begin() + 9));
        } else {
            c.send(readAnswer(r, {uint16_t(0x1000 + n)}));
        }
    });
    ModBusClient c;
    aim(c, p, 300);
    c.AutoConnect = false;
    c.Connect();
    std::vector<uint16_t> v(1);
    EXPECT_FALSE(c.ReadHoldingRegisters(1, 1, v));
    {
        std::unique_lock lock(m);
        timedOut = true;
        cv.notify_all();
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return lateSent; }))
            << "the late answer never reached the client";
    }
    EXPECT_FALSE(c.ReadHoldingRegisters(1, 1, v)) << "the half answer";
    c.TimeOut = 10000;
    EXPECT_TRUE(c.ReadHoldingRegisters(1, 1, v));
    EXPECT_EQ(v[0], 0x1003);
    EXPECT_TRUE(c.ReadHoldingRegisters(1, 1, v));
    EXPECT_EQ(v[0], 0x1004);
    EXPECT_TRUE(c.Connected());
}

// An answer that comes after the next request went out belongs to the
// earlier request: it is dropped, also when it is as long as answers get, and
// the wait goes on for this request's own answer until the time-out.
TEST(ModbusClient, LateAnswerAfterTheNextSendIsDropped)
{
    Bytes first;
    int n = 0;
    ScriptedPeer p([&](const Bytes& r, Connection& c) {
        switch (++n) {
        case 1: // answered only after the next request
            first = r;
            break;
        case 2:
            c.send(readAnswer(first, {0xDEAD}));
            c.send(readAnswer(r, {0xBEEF}));
            break;
        case 3: // only the stale answer again
            c.send(readAnswer(first, {0xDEAD}));
            break;
        default: // the longest answer there is (Length 253)
            c.send(readAnswer(first, std::vector<uint16_t>(125, 0xDEAD)));
            c.send(readAnswer(r, {uint16_t(0x1000 + n)}));
        }
    });
    ModBusClient c;
    aim(c, p, 300);
    c.AutoConnect = false;
    c.Connect();
    Events ev;
    ev.attach(c);
    std::vector<uint16_t> v(1);
    EXPECT_FALSE(c.ReadHoldingRegisters(1, 1, v));

    c.TimeOut = 10000;
    EXPECT_TRUE(c.ReadHoldingRegisters(1, 1, v));
    EXPECT_EQ(v[0], 0xBEEF);

    c.TimeOut = 300;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(c.ReadHoldingRegisters(1, 1, v));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_EQ(v[0], 0);

    c.TimeOut = 10000;
    for (int i = 4; i <= 5; ++i) {
        EXPECT_TRUE(c.ReadHoldingRegisters(1, 1, v)) << i;
        EXPECT_EQ(v[0], 0x1000 + i);
    }
    EXPECT_TRUE(ev.errors.empty());
    EXPECT_TRUE(ev.mismatches.empty());
    EXPECT_TRUE(c.Connected());
}

// A malformed answer, whose Length does not fit what its function code and
// byte count say (or that no answer can carry), is false with
// OnResponseMismatch (the answer's own function code), never values; and the
// connection it came on is closed, so that the rest of the bad frame, however
// late it comes, is never read as the next request's answer. The peer plays
// that rest: on a connection that has sent a bad frame, the next request gets
// "the rest", shaped like a valid answer carrying 0x0BAD.
TEST(ModbusClient, MalformedAnswerIsAMismatchAndClosesTheConnection)
{
    struct Case {
        const char* what;
        uint8_t fc;                                  // of the request: 3 (three registers) or 6
        std::function<Bytes(const Bytes&)> reply;    // the bad answer as sent
        uint8_t answerFc;                            // as the event reports it
    };
    // A read of three registers owes byte count 6 and Length 9; a write of one
    // register owes its 4-byte echo and Length 6; an exception Length 3.
    const auto read3 = [](const Bytes& r) { return readAnswer(r, {0x1111, 0x2222, 0x3333}); };
    const auto echo = [](const Bytes& r) { return answer(r, 6, {r[8], r[9], r[10], r[11]}); };
    const auto withLength = [](Bytes a, unsigned length) {
        a[4] = uint8_t(length >> 8);
        a[5] = uint8_t(length & 0xFF);
        return a;
    };
    const auto cut = [&](Bytes a, unsigned length) {
        a = withLength(a, length);
        a.resize(std::min<std::size_t>(a.size(), length + 6u));
        return a;
    };
    const auto padded = [&](Bytes a, unsigned extra) {
        a = withLength(a, a[4] * 256u + a[5] + extra);
        a.insert(a.end(), extra, 0x00);
        return a;
    };
    const Case cases[] = {
        // Length short of what the answer owes.
        {"read, Length 3 (byte count only)", 3, [&](const Bytes& r) { return cut(read3(r), 3); }, 3},
        {"read, Length 8 (one byte short)", 3, [&](const Bytes& r) { return cut(read3(r), 8); }, 3},
        {"read, Length 2 (no byte count)", 3, [&](const Bytes& r) { return cut(read3(r), 2); }, 3},
        {"write, Length 2", 6, [&](const Bytes& r) { return cut(echo(r), 2); }, 6},
        {"write, Length 5", 6, [&](const Bytes& r) { return cut(echo(r), 5); }, 6},
        {"header only, Length 1", 3, [&](const Bytes& r) { return cut(read3(r), 1); }, 0},
        {"header only, Length 0", 6, [&](const Bytes& r) { return cut(echo(r), 0); }, 0},
        // Length past what the answer owes, the extra bytes inside the frame.
        {"read, Length 11, 2 bytes past the byte count", 3, [&](const Bytes& r) { return padded(read3(r), 2); }, 3},
        {"read, Length 253, byte count 6", 3, [&](const Bytes& r) { return padded(read3(r), 244); }, 3},
        {"write, Length 7", 6, [&](const Bytes& r) { return padded(echo(r), 1); }, 6},
        {"exception, Length 4", 3, [&](const Bytes& r) { return padded(answer(r, 0x83, {2}), 1); }, 0x83},
        // Length past every answer, the byte count's data there, the rest of
        // the claimed frame not (yet): judged at once.
        {"read, Length 300", 3, [&](const Bytes& r) { return withLength(read3(r), 300); }, 3},
        {"read, Length 65535", 3, [&](const Bytes& r) { return withLength(read3(r), 65535); }, 3},
        {"read, Length 255 and 255 bytes", 3,
         [&](const Bytes& r) { return padded(read3(r), 246); }, 3},
        {"write, Length 4096", 6, [&](const Bytes& r) { return withLength(echo(r), 4096); }, 6},
        // A frame of an earlier request whose Length no answer carries: where
        // this request's answer would start is unknown.
        {"late frame with Length 300, then the answer", 3,
         [&](const Bytes& r) {
             Bytes late = withLength(read3(r), 300);
             late[0] ^= 0xFF;
             const Bytes ours = read3(r);
             late.insert(late.end(), ours.begin(), ours.end());
             return late;
         },
         3},
        // A byte count that no register read can carry, Length agreeing.
        {"read, odd byte count 5", 3,
         [&](const Bytes& r) { return answer(r, 3, {5, 0x11, 0x11, 0x22, 0x22, 0x33}); }, 3},
        {"read, byte count 1", 3, [&](const Bytes& r) { return answer(r, 3, {1, 0x11}); }, 3},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        std::mutex m;
        bool badSent = false;
        ScriptedPeer p([&](const Bytes& r, Connection& c) {
            std::lock_guard lock(m);
            if (!badSent) {
                badSent = true;
                return c.send(k.reply(r));
            }
            // The first request of a new connection carries identifier 1.
            c.send(readAnswer(r, {uint16_t(r[0] == 1 && r[1] == 0 ? 0x600D : 0x0BAD)}));
        });
        ModBusClient c;
        aim(c, p);
        Events ev;
        ev.attach(c);
        c.Connect(); // kept by the caller; AutoConnect stays on
        std::vector<uint16_t> v(3, 0xAAAA);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(k.fc == 3 ? c.ReadHoldingRegisters(1, 3, v) : c.WriteSingleRegister(1, 0x1234));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5))
            << "waited for bytes that no answer owes (time-out 10 s)";
        if (k.fc == 3) {
            EXPECT_EQ(v, std::vector<uint16_t>(3, 0));
        }
        EXPECT_TRUE(ev.errors.empty());
        EXPECT_EQ(ev.mismatches.size(), 1u);
        if (!ev.mismatches.empty()) {
            EXPECT_EQ(ev.mismatches[0].requestFc, k.fc);
            EXPECT_EQ(ev.mismatches[0].responseFc, k.answerFc);
        }
        EXPECT_FALSE(c.Connected()) << "the bad frame's connection is left open";

        // The next request goes out on a connection of its own.
        std::vector<uint16_t> next(1);
        EXPECT_TRUE(c.ReadHoldingRegisters(1, 1, next));
        EXPECT_EQ(next[0], 0x600D) << "the rest of the bad frame was taken as the answer";
        EXPECT_EQ(p.connections(), 2);
        EXPECT_EQ(ev.mismatches.size(), 1u);
    }
}

// Answers the Modbus framing allows, however unexpected, are taken as they
// come: fewer registers than asked (the rest read 0), another unit
// identifier, a protocol identifier other than 0. The connection stays.
TEST(ModbusClient, WellFramedAnswersAreTakenAsTheyCome)
{
    struct Case {
        const char* what;
        std::function<Bytes(const Bytes&)> reply;
        std::vector<uint16_t> values;
    };
    const Case cases[] = {
        {"fewer registers", [](const Bytes& r) { return readAnswer(r, {0x1111}); }, {0x1111, 0, 0}},
        {"another unit",
         [](const Bytes& r) {
             Bytes a = readAnswer(r, {1, 2, 3});
             a[6] = uint8_t(r[6] + 1);
             return a;
         },
         {1, 2, 3}},
        {"protocol 1",
         [](const Bytes& r) {
             Bytes a = readAnswer(r, {4, 5, 6});
             a[3] = 1;
             return a;
         },
         {4, 5, 6}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        ScriptedExchange x(k.reply);
        ModBusClient& c = x.client;
        Events& ev = x.ev;
        c.Connect();
        std::vector<uint16_t> v(3, 0xAAAA);
        EXPECT_TRUE(c.ReadHoldingRegisters(1, 3, v));
        EXPECT_EQ(v, k.values);
        EXPECT_TRUE(ev.errors.empty());
        EXPECT_TRUE(ev.mismatches.empty());
        EXPECT_TRUE(c.Connected());
    }
}

// AutoConnect opens and closes only connections of its own: one the caller
// opened stays open through results and raises alike.
TEST(ModbusClient, AutoConnectLeavesACallerOpenedConnectionOpen)
{
    ScriptedPeer p([](const Bytes& r, Connection& c) {
        const uint16_t asked = peer::be16(r, 10);
        c.send(readAnswer(r, std::vector<uint16_t>(asked == 2 ? 3 : asked, 7))); // two asked: three come
    });
    ModBusClient c;
    aim(c, p);
    ASSERT_TRUE(c.AutoConnect);
    c.Connect();
    std::vector<uint16_t> v(2);
    EXPECT_TRUE(c.ReadHoldingRegisters(1, 1, v));
    EXPECT_THROW(c.ReadHoldingRegisters(1, 2, v), ModBusError);
    EXPECT_TRUE(c.ReadHoldingRegisters(1, 1, v));
    EXPECT_TRUE(c.Connected());
    EXPECT_EQ(p.connections(), 1);
    const auto reqs = p.requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[2][0], 3) << "identifiers run on over the kept connection";
    c.Disconnect();
    EXPECT_TRUE(p.waitClientClosed(1));
}

// A read answer without registers, or with more than were asked, raises the
// unpacking routine's error; the values are left alone and the connection
// that the call opened is closed.
TEST(ModbusClient, ReadAnswerWithWrongRegisterCountRaises)
{
    const std::vector<std::vector<uint16_t>> bodies = {{}, {1, 2, 3}};
    for (const auto& body : bodies) {
        SCOPED_TRACE(body.size());
        ScriptedPeer p([&](const Bytes& r, Connection& c) { c.send(readAnswer(r, body)); });
        ModBusClient c;
        aim(c, p);
        std::vector<uint16_t> v(2, 0xAAAA);
        EXPECT_EQ(messageOf([&] { c.ReadHoldingRegisters(1, 2, v); }),
                  "GetRegistersFromBuffer: Data array length cannot be less then Count");
        EXPECT_EQ(v, std::vector<uint16_t>(2, 0xAAAA));
        EXPECT_FALSE(c.Connected());
        EXPECT_TRUE(p.waitClientClosed(1));
    }
}

TEST(ModbusClient, WriteBytesAsRegisters)
{
    const auto withLast = [](std::vector<uint16_t> v, uint16_t last) {
        v.push_back(last);
        return v;
    };
    struct Case {
        std::string text;
        int count;
        bool allowOdd, lowFirst;
        std::vector<uint16_t> regs;
        int byteCount;
    };
    const Case cases[] = {
        {"ABCDE", 5, true, false, {0x4142, 0x4344, 0x4500}, 5},
        {"ABCDE", 5, true, true, {0x4241, 0x4443, 0x0045}, 5},
        {"ABCDE", 5, false, false, {0x4142, 0x4344, 0x4500}, 6},
        {"ABCDEF", 4, true, false, {0x4142, 0x4344}, 4},
        {"AB", 9, false, false, {0x4142, 0, 0, 0, 0}, 10}, // never reads past the text
        {std::string(300, 'x'), 239, true, false, withLast(std::vector<uint16_t>(119, 0x7878), 0x7800), 239},
        {std::string(300, 'x'), 240, false, false, std::vector<uint16_t>(120, 0x7878), 240},
    };
    peer::RegisterBank bank;
    ScriptedPeer p([&](const Bytes& r, Connection& c) { bank(r, c); });
    ModBusClient c;
    aim(c, p);
    for (const auto& k : cases) {
        SCOPED_TRACE(k.text.substr(0, 6) + " " + std::to_string(k.count));
        const std::size_t before = p.requests().size();
        ASSERT_TRUE(c.WriteBytesAsRegisters(
            3, {reinterpret_cast<const uint8_t*>(k.text.data()), k.text.size()}, k.count, k.allowOdd, k.lowFirst));
        const auto reqs = p.requests();
        ASSERT_EQ(reqs.size(), before + 1);
        const Bytes& r = reqs.back();
        const std::size_t q = k.regs.size();
        EXPECT_EQ(r[7], 16);
        EXPECT_EQ(peer::be16(r, 4), 2 * q + 7) << "Length covers whole registers";
        EXPECT_EQ(peer::be16(r, 8), 2);
        EXPECT_EQ(peer::be16(r, 10), q);
        EXPECT_EQ(r[12], k.byteCount);
        ASSERT_EQ(r.size(), 13 + 2 * q);
        for (std::size_t i = 0; i < q; ++i)
            EXPECT_EQ(peer::be16(r, 13 + 2 * i), k.regs[i]) << i;
    }
    // Empty text: false, no connection made.
    const int connections = p.connections();
    EXPECT_FALSE(c.WriteBytesAsRegisters(1, {}, 5, true, false));
    EXPECT_EQ(p.connections(), connections);

    std::vector<uint16_t> most(120, 0x5555);
    ASSERT_TRUE(c.WriteMultipleRegisters(1, most, false));
    EXPECT_EQ(peer::be16(p.requests().back(), 10), 120);
}

// What one request cannot carry is refused whole, before connecting: never
// part of it moved and the rest reported as done.
TEST(ModbusClient, MoreThanOneRequestCarriesIsRefusedWhole)
{
    peer::RegisterBank bank;
    ScriptedPeer p([&](const Bytes& r, Connection& c) { bank(r, c); });
    ModBusClient c;
    aim(c, p);
    const std::string text(300, 'x');
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    std::vector<uint16_t> values(130, 0xAAAA);
    struct Case {
        std::function<void()> call;
        const char* message;
    };
    const Case cases[] = {
        {[&] { c.ReadHoldingRegisters(1, 126, values); },
         "Cannot read 126 registers in one request (at most 125); nothing was sent"},
        {[&] { c.WriteMultipleRegisters(1, std::span<const uint16_t>(values).first(121), false); },
         "Cannot write 121 registers in one request (at most 120); nothing was sent"},
        {[&] { c.WriteBytesAsRegisters(1, bytes, 241, true, false); },
         "Cannot write 241 bytes in one request (at most 240); nothing was sent"},
        {[&] { c.WriteBytesAsRegisters(1, bytes, 300, false, true); },
         "Cannot write 300 bytes in one request (at most 240); nothing was sent"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.message);
        EXPECT_EQ(messageOf(k.call), k.message);
    }
    EXPECT_EQ(p.connections(), 0);
    EXPECT_TRUE(p.requests().empty());
    EXPECT_EQ(values, std::vector<uint16_t>(130, 0xAAAA));
}

// Against a device that answers at random, well framed or not (bounded:
// a fixed number of operations, a fixed seed): never true for a malformed
// answer, and a true read carries exactly the registers sent.
TEST(ModbusClient, HostileServerGetsNoTrueForAMalformedAnswer)
{
    peer::HostileAnswers hostile(21);
    ScriptedPeer p([&](const Bytes& r, Connection& c) { hostile(r, c); });
    ModBusClient c;
    aim(c, p, 5000);
    std::mt19937 rng(7);
    int operations = 0, trueResults = 0, malformed = 0, trueOnMalformed = 0, wrongValues = 0, raised = 0;
    for (int i = 0; i < 1500; ++i) {
        // Mostly a kept connection (AutoConnect reopens it after a bad frame),
        // now and then a connection per call.
        if (rng() % 8 == 0)
            c.Disconnect();
        else if (!c.Connected())
            c.Connect();
        const unsigned op = rng() % 3;
        const uint16_t count = uint16_t(1 + rng() % 8);
        std::vector<uint16_t> v(count, 0xAAAA);
        std::vector<uint16_t> w(count, 0x1234);
        bool result = false;
        try {
            result = op == 0 ? c.ReadHoldingRegisters(1, count, v)
                   : op == 1 ? c.WriteSingleRegister(1, 0x4321)
                             : c.WriteMultipleRegisters(1, w, false);
        } catch (const std::exception& e) {
            ++raised;
            ADD_FAILURE() << e.what();
            continue;
        }
        const auto sent = hostile.last();
        ++operations;
        trueResults += result;
        malformed += sent.malformed;
        if (result && sent.malformed) {
            ++trueOnMalformed;
            ADD_FAILURE() << "true for: " << sent.kind;
        }
        if (result && op == 0) {
            std::vector<uint16_t> want(count, 0);
            std::copy(sent.registers.begin(), sent.registers.end(), want.begin());
            if (!sent.wellFormedRead || v != want) {
                ++wrongValues;
                ADD_FAILURE() << "values other than sent for: " << sent.kind;
            }
        }
    }
    std::printf("hostile server: %d operations, %d malformed answers, %d true, %d true on a malformed "
                "answer, %d reads with wrong values, %d raised\n",
                operations, malformed, trueResults, trueOnMalformed, wrongValues, raised);
    EXPECT_EQ(trueOnMalformed, 0);
    EXPECT_EQ(wrongValues, 0);
    EXPECT_GT(malformed, 300);
    EXPECT_GT(trueResults, 300);
}

TEST(ModbusClient, ConnectionFailuresRaise)
{
    // A port nobody listens on: bind one, note it, close it.
    uint16_t deadPort;
    {
        ScriptedPeer probe([](const Bytes&, Connection&) { });
        deadPort = probe.port();
    }
    ModBusClient c;
    c.Host = "127.0.0.1";
    c.Port = deadPort;
    EXPECT_NE(messageOf([&] { c.WriteSingleRegister(1, 1); }).find("refused"), std::string::npos);
    EXPECT_FALSE(c.Connected());

    // The peer hangs up instead of answering.
    ScriptedPeer p([](const Bytes&, Connection& conn) { conn.close(); });
    aim(c, p);
    EXPECT_NE(messageOf([&] { c.WriteSingleRegister(1, 1); }).find("closed by peer"), std::string::npos);
    EXPECT_FALSE(c.Connected());

    // On a kept connection the next call notices the hang-up before sending.
    c.AutoConnect = false;
    c.Connect();
    EXPECT_THROW(c.WriteSingleRegister(1, 1), TcpError);
    EXPECT_THROW(c.WriteSingleRegister(1, 1), TcpError);
    EXPECT_EQ(p.requests().size(), 2u);
}

// Waiting for an answer sleeps in the kernel: a long wait burns next to no
// CPU time on the waiting thread.
TEST(ModbusClient, WaitingDoesNotSpin)
{
    ScriptedPeer p([](const Bytes&, Connection&) { });
    ModBusClient c;
    aim(c, p, 600);
    auto cpu = [] {
        rusage u {};
        getrusage(RUSAGE_THREAD, &u);
        return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000000L + u.ru_utime.tv_usec + u.ru_stime.tv_usec;
    };
    const long before = cpu();
    EXPECT_FALSE(c.WriteSingleRegister(1, 1));
    EXPECT_LT(cpu() - before, 200000L) << "microseconds of CPU during a 600 ms wait";
}

namespace {

bool writeFile(const char* path, const std::string& text)
{
    const int fd = ::open(path, O_WRONLY);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    ::close(fd);
    return ok;
}

// Enters new user, mount and network namespaces whose name server is a
// loopback socket that never answers. Returns that socket, or -1 with why.
int silentNameServer(const std::string& resolvConf, std::string& why)
{
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWNET) != 0) {
        why = std::string("no user namespaces here: ") + std::strerror(errno);
        return -1;
    }
    writeFile("/proc/self/setgroups", "deny");
    if (!writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
        !writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n")) {
        why = "cannot map the user into the namespace";
        return -1;
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(resolvConf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
        why = std::string("cannot put a resolv.conf in place: ") + std::strerror(errno);
        return -1;
    }
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    ifreq lo {};
    std::strcpy(lo.ifr_name, "lo");
    if (s < 0 || ::ioctl(s, SIOCGIFFLAGS, &lo) != 0 || (lo.ifr_flags |= IFF_UP, ::ioctl(s, SIOCSIFFLAGS, &lo)) != 0) {
        why = "cannot bring up the namespace's loopback";
        return -1;
    }
    sockaddr_in at {};
    at.sin_family = AF_INET;
    at.sin_port = htons(53);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
        why = "cannot bind the name server's port";
        return -1;
    }
    return s;
}

// Runs check in a child process inside silentNameServer's namespaces and
// returns what it reported: "" for a pass, "skip: ..." when the namespaces
// cannot be had or no lookup asked the name server, else the failure.
std::string withSilentNameServer(const std::function<std::string()>& check)
{
    char conf[] = "/tmp/pelux-resolv-XXXXXX";
    const int fd = ::mkstemp(conf);
    if (fd < 0)
        return "skip: no temporary file";
    const std::string text = "nameserver 127.0.0.1\noptions timeout:5 attempts:2\n";
    const bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    ::close(fd);
    int out[2];
    if (!written || ::pipe(out) != 0) {
        ::unlink(conf);
        return "skip: no pipe";
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        std::string why;
        const int server = silentNameServer(conf, why);
        std::string report = server < 0 ? "skip: " + why : check();
        // A lookup given up may not have asked yet (on a busy machine its
        // thread may not even have run): wait for its query. One that ended
        // with an answer of its own asked before it ended, if it asked at all.
        pollfd asked {server, POLLIN, 0};
        const int wait = report.rfind("message: ", 0) == 0 ? 0 : 10000;
        if (server >= 0 && ::poll(&asked, 1, wait) <= 0)
            report = "skip: host names here are not looked up through DNS";
        (void)!::write(out[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(out[1]);
    std::string report;
    char buf[512];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
        report.append(buf, std::size_t(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::unlink(conf);
    if (child < 0)
        return "skip: cannot fork";
    if (!WIFEXITED(status))
        return "the child process died";
    return report;
}

} // namespace

// A name server that never answers holds a connect no longer than the
// connect time-out: the lookup is given up with a clear error.
TEST(TcpClient, HostLookupEndsWithinTheConnectTimeout)
{
    const std::string report = withSilentNameServer([] {
        TcpClient c;
        c.Host = "device.pelux-test";
        c.Port = 502;
        c.ConnectTimeout = 500;
        const auto start = std::chrono::steady_clock::now();
        const std::string message = messageOf([&] { c.Connect(); });
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        if (message != "Host lookup timed out: device.pelux-test")
            return "message: " + message;
        if (ms < 450 || ms > 5000)
            return "the lookup took " + std::to_string(ms) + " ms";
        if (c.Connected())
            return std::string("connected");
        return std::string();
    });
    if (report.rfind("skip: ", 0) == 0)
        GTEST_SKIP() << report.substr(6);
    EXPECT_EQ(report, "");
}

// The client's own wait-and-parse code on bytes handed in through the test
// peer under its connection: every split of the stream, no network, no timing.
namespace {

class ChunkPeer : public TcpClient::TestPeer {
public:
    explicit ChunkPeer(std::vector<Bytes> chunks) : chunks_(std::move(chunks)) { }
    Bytes sent;
    void Sent(std::span<const uint8_t> bytes) override { sent.assign(bytes.begin(), bytes.end()); }
    // Nothing before the request; then one chunk per wait; then the peer closes.
    Arrival Receive(std::vector<uint8_t>& input, int) override
    {
        if (sent.empty())
            return Arrival::Nothing;
        if (next_ == chunks_.size())
            return Arrival::Closed;
        input.insert(input.end(), chunks_[next_].begin(), chunks_[next_].end());
        ++next_;
        return Arrival::Data;
    }

private:
    std::vector<Bytes> chunks_;
    std::size_t next_ = 0;
};

class PeerClient : public ModBusClient {
public:
    using TcpClient::SetTestPeer;
};

// The stream cut at a and b (a <= b), empty pieces left out.
std::vector<Bytes> cutAt(const Bytes& all, std::size_t a, std::size_t b)
{
    std::vector<Bytes> out;
    for (auto [from, to] : {std::pair{std::size_t(0), a}, {a, b}, {b, all.size()}})
        if (to > from)
            out.emplace_back(all.begin() + long(from), all.begin() + long(to));
    return out;
}

} // namespace

TEST(ModbusClient, AnswerAfterALateOneIsReadWholeHoweverItIsSplit)
{
    // An earlier request's answer (identifier 0), then this one's (identifier 1).
    const Bytes late = {0x00, 0x00, 0, 0, 0, 5, 0xFF, 3, 2, 0xDE, 0xAD};
    const Bytes ours = {0x01, 0x00, 0, 0, 0, 7, 0xFF, 3, 4, 0x12, 0x34, 0x00, 0x01};
    Bytes all = late;
    all.insert(all.end(), ours.begin(), ours.end());
    for (std::size_t a = 0; a <= all.size(); ++a) {
        for (std::size_t b = a; b <= all.size(); ++b) {
            SCOPED_TRACE("cut at " + std::to_string(a) + " and " + std::to_string(b));
            ChunkPeer peer(cutAt(all, a, b));
            PeerClient c;
            c.SetTestPeer(&peer);
            std::vector<uint16_t> v(2);
            ASSERT_TRUE(c.ReadHoldingRegisters(1, 2, v));
            EXPECT_EQ(v, (std::vector<uint16_t> {0x1234, 0x0001}));
            EXPECT_EQ(peer.sent, (Bytes {0x01, 0x00, 0, 0, 0, 6, 0xFF, 3, 0, 0, 0, 2}));
        }
    }
}

// A peer that closes before the whole answer is there ends the call with the
// connection error, wherever the answer stops.
TEST(ModbusClient, AnswerCutShortByAClosingPeerRaises)
{
    const Bytes ours = {0x01, 0x00, 0, 0, 0, 6, 0xFF, 6, 0, 0, 0x12, 0x34};
    for (std::size_t end = 0; end < ours.size(); ++end) {
        SCOPED_TRACE("answer ends after " + std::to_string(end) + " bytes");
        ChunkPeer peer(cutAt(Bytes(ours.begin(), ours.begin() + long(end)), end / 2, end));
        PeerClient c;
        c.SetTestPeer(&peer);
        EXPECT_THROW(c.WriteSingleRegister(1, 0x1234), TcpError);
        EXPECT_FALSE(c.Connected());
    }
}
