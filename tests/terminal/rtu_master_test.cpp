/*
 * Drives RtuMaster without a line or a timer: the Master helper gives it a four-byte read buffer
 * and two callbacks that log lamp changes and shown values as strings. Tests call the Begin
 * methods, Receive and Tick directly. Answers are fed whole, byte by byte with a tick between, or
 * in random pieces, and then two silent ticks let any time-out fall due. Replay reduces the log to
 * each lamp's last state and the values shown. The cases cover which answers count, that nothing
 * carries over between requests, the time-out, broadcasts, the send limit and reconnecting.
 */
#include "core/RtuMaster.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Events = std::vector<std::string>;

// Reads two hex digits at a time and skips spaces; digits must come in pairs.
Bytes FromHex(const std::string& hex)
{
    Bytes out;
    for (std::size_t i = 0; i < hex.size();) {
        if (hex[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

// Appends the CRC low byte first, the order the frames carry on the wire.
Bytes WithCrc(Bytes b)
{
    const std::uint16_t crc = Rtu::Crc16(b);
    b.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    b.push_back(static_cast<std::uint8_t>(crc >> 8));
    return b;
}

std::string Hex(const ReadValueBuffer& v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02X%02X%02X%02X", v[0], v[1], v[2], v[3]);
    return buf;
}

// Records what the master lets out, in order: "L1=G", "L2=R", "V=1234CCDD".
struct Master {
    // Bytes a read does not fill keep these values, so a one-register answer shows as its two
    // bytes followed by CCDD.
    ReadValueBuffer readValue{0xAA, 0xBB, 0xCC, 0xDD};
    Events events;
    std::function<void()> onLamp; // runs inside a lamp change, as the event loop may
    // The first callback logs L1 or L2 with R for StatusRed and G otherwise; the second logs each
    // value shown as V= and its four bytes in hex.
    RtuMaster m{readValue, {
        [this](int lamp, std::uint8_t s) {
            events.push_back("L" + std::to_string(lamp) + (s == RtuMaster::StatusRed ? "=R" : "=G"));
            if (onLamp)
                onLamp();
        },
        [this](const ReadValueBuffer& v) { events.push_back("V=" + Hex(v)); }}};

    // Connected reports lamp states; clearing the log leaves each test only what its own calls
    // cause.
    Master() { m.Connected(); events.clear(); }

    // Feeds bytes in one batch and returns what they caused.
    Events Feed(const Bytes& bytes)
    {
        events.clear();
        m.Receive(bytes);
        return events;
    }
    Events Tick()
    {
        events.clear();
        m.Tick();
        return events;
    }
};

// What a request ends with once its answer has come and the line has been
// silent for two ticks: each lamp's last state and every value shown.
struct Outcome {
    // Both lamps count as green until an event says otherwise.
    char lamp1 = 'G';
    char lamp2 = 'G';
    std::vector<std::string> values;
    bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o)
{
    os << "lamp1=" << o.lamp1 << " lamp2=" << o.lamp2 << " values:";
    for (const auto& v : o.values)
        os << ' ' << v;
    return os;
}

// The lamp is taken from the second character and the state from the fourth: L2=R sets lamp2 to R.
Outcome Replay(const Events& events)
{
    Outcome o;
    for (const auto& e : events) {
        if (e[0] == 'V')
            o.values.push_back(e.substr(2));
        else
            (e[1] == '1' ? o.lamp1 : o.lamp2) = e[3];
    }
    return o;
}

enum class Chunking { Whole, BytewiseWithTicks, Random };
const char* Name(Chunking c)
{
    return c == Chunking::Whole ? "whole" : c == Chunking::BytewiseWithTicks ? "byte by byte, a tick between" : "random";
}

// Feeds `answer` as the chunking says, then lets two silent ticks pass.
void FeedAnswer(Master& t, const Bytes& answer, Chunking chunking, std::mt19937& rng)
{
    const std::span<const std::uint8_t> all(answer);
    switch (chunking) {
    case Chunking::Whole:
        t.m.Receive(all);
        break;
    case Chunking::BytewiseWithTicks:
        // One tick between bytes must not end the answer; the time-out needs two silent ticks.
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (i > 0)
                t.m.Tick();
            t.m.Receive(all.subspan(i, 1));
        }
        break;
    case Chunking::Random:
        for (std::size_t i = 0; i < all.size();) {
            // Each piece takes from 1 byte to all remaining bytes, so the whole answer is always
            // fed.
            const std::size_t n = std::uniform_int_distribution<std::size_t>(1, all.size() - i)(rng);
            t.m.Receive(all.subspan(i, n));
            i += n;
        }
        break;
    }
    // Two ticks let the time-out fall due, so an answer that never completed turns lamp 2 red.
    t.m.Tick();
    t.m.Tick();
}

struct Request {
    enum Kind { Read1, Read2, Write, Send } kind;
    std::uint8_t slave;
};

void Begin(Master& t, const Request& r)
{
    switch (r.kind) {
    case Request::Read1: t.m.BeginRead(r.slave, 0x10, 1); break;
    case Request::Read2: t.m.BeginRead(r.slave, 0x10, 2); break;
    case Request::Write: t.m.BeginWrite(r.slave, 0x10, 0x1234, false); break;
    case Request::Send: t.m.BeginSend(r.slave, 0x10, Bytes{0x41, 0x42}, false); break;
    }
}

// Final states: Answered leaves both lamps green, Wrong turns lamp 2 red, Exception turns lamp 1
// red, and Value also records the four bytes shown.
const Outcome Answered{'G', 'G', {}};
const Outcome Wrong{'G', 'R', {}};
const Outcome Exception{'R', 'G', {}};
Outcome Value(const char* shown) { return {'G', 'G', {shown}}; }

// Each answer counts only when its slave, function, length and CRC all fit
// the request, whatever pieces it arrives in.
TEST(RtuMaster, AnswersCountOnlyWhenWholeAndFittingTheRequest)
{
    const Bytes goodRead1 = WithCrc(FromHex("01 03 02 12 34"));
    Bytes flipped = goodRead1;
    // Flips the low bit of the second data byte, so only the CRC tells it apart from the good
    // answer.
    flipped[4] ^= 0x01;
    Bytes badCrc = goodRead1;
    // Flips the high byte of the CRC.
    badCrc[6] ^= 0xFF;
    // A zero byte in front shifts every byte of the good answer by one.
    Bytes strayFirst{0x00};
    strayFirst.insert(strayFirst.end(), goodRead1.begin(), goodRead1.end());

    struct Case {
        const char* what;
        Request request;
        Bytes answer;
        Outcome outcome;
    } cases[] = {
        {"one-register read", {Request::Read1, 0x01}, goodRead1, Value("1234CCDD")},
        {"two-register read", {Request::Read2, 0x07}, WithCrc(FromHex("07 03 04 3F 80 00 00")), Value("3F800000")},
        {"slave byte equal to the function", {Request::Read1, 0x03}, WithCrc(FromHex("03 03 02 00 05")), Value("0005CCDD")},
        {"write echo", {Request::Write, 0x39}, WithCrc(FromHex("39 06 00 10 12 34")), Answered},
        {"send echo", {Request::Send, 0x10}, WithCrc(FromHex("10 10 00 10 00 01")), Answered},
        {"read exception", {Request::Read1, 0x01}, WithCrc(FromHex("01 83 02")), Exception},
        {"send exception", {Request::Send, 0x10}, FromHex("10 90 02 9D C4"), Exception},

        {"function byte found among the data", {Request::Read1, 0x75}, FromHex("75 FF 02 CC 03 2D 1E"), Wrong},
        {"another slave's read answer", {Request::Read2, 0xA3}, FromHex("39 03 04 CA 27 36 5D 1A 7A"), Wrong},
        {"write answered with function 4", {Request::Write, 0x39}, FromHex("39 04 2C 06 42 E7 6C C9"), Wrong},
        {"write answered by slave 0x50", {Request::Write, 0x06}, FromHex("50 06 7C 54 D9 02 06 5A"), Wrong},
        {"odd byte count", {Request::Read1, 0x12}, FromHex("12 03 03 26 C5 B6 74"), Wrong},
        {"fewer data bytes than asked", {Request::Read2, 0x01}, goodRead1, Wrong},
        {"more data bytes than asked", {Request::Read1, 0x01}, WithCrc(FromHex("01 03 04 12 34 56 78")), Wrong},
        {"exception of another function", {Request::Read1, 0x01}, WithCrc(FromHex("01 86 02")), Wrong},
        {"flipped data bit", {Request::Read1, 0x01}, flipped, Wrong},
        {"wrong CRC", {Request::Read1, 0x01}, badCrc, Wrong},
        {"stray byte before the answer", {Request::Read1, 0x01}, strayFirst, Wrong},
        {"write echo with a wrong CRC", {Request::Write, 0x39}, FromHex("39 06 00 10 12 34 00 00"), Wrong},

        {"answer stopping after its function byte", {Request::Read1, 0xAB}, FromHex("AB 03"), Wrong},
        {"answer stopping before its CRC", {Request::Read1, 0x01}, FromHex("01 03 02 12 34"), Wrong},
        {"no answer", {Request::Write, 0x01}, {}, Wrong},
    };
    std::mt19937 rng(16);
    for (const Case& c : cases) {
        for (const Chunking chunking : {Chunking::Whole, Chunking::BytewiseWithTicks, Chunking::Random}) {
            SCOPED_TRACE(std::string(c.what) + ", " + Name(chunking));
            Master t;
            Begin(t, c.request);
            FeedAnswer(t, c.answer, chunking, rng);
            // Every chunking must reach the same outcome, so the way the bytes are split never
            // changes the judgement.
            EXPECT_EQ(Replay(t.events), c.outcome);
        }
    }
}

// A request starts afresh whatever the one before it left: here an answer
// that stopped right after its slave byte.
TEST(RtuMaster, NothingOfTheEarlierAnswerCarriesOver)
{
    struct Case {
        Request request;
        Bytes answer;
        Outcome outcome;
    } cases[] = {
        {{Request::Read2, 0x83}, FromHex("83 03 04 83 F1 D0 4F 3C 78"), Value("83F1D04F")},
        {{Request::Write, 0x86}, FromHex("86 06 15 C4 1A DD 19 75"), Answered},
        {{Request::Send, 0x10}, FromHex("10 90 02 9D C4"), Exception},
    };
    std::mt19937 rng(2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request.slave);
        Master t;
        Begin(t, c.request);
        // Only the slave byte of a first answer arrives before the request starts again. The full
        // answer must then be judged from its own first byte; a kept stray 0x83 would make it read
        // 83 83 03.
        t.Feed({c.request.slave});
        Begin(t, c.request);
        t.events.clear();
        FeedAnswer(t, c.answer, Chunking::Whole, rng);
        EXPECT_EQ(Replay(t.events), c.outcome);
    }
}

// Bytes taken in one batch that a new request overtakes came before it: they
// are no part of its answer.
TEST(RtuMaster, BytesFromBeforeARequestAreNotItsAnswer)
{
    Master t;
    t.m.BeginRead(1, 1, 1);
    const Bytes answer = WithCrc(FromHex("01 03 02 12 34"));
    Bytes twice = answer;
    twice.insert(twice.end(), answer.begin(), answer.end());
    bool again = true;
    // The first lamp change inside the batch starts a new read, once only, since std::exchange
    // returns true the first time and then clears the flag.
    t.onLamp = [&] {
        if (std::exchange(again, false))
            t.m.BeginRead(1, 1, 1); // a Read clicked while the lamp was redrawn
    };
    t.Feed(twice);
    t.onLamp = nullptr;
    // The rest of the batch came before the new read, so none of it is counted, and the read times
    // out on the second tick.
    EXPECT_TRUE(t.m.AnswerAwaited());
    EXPECT_EQ(t.m.RxCount(), 0);
    EXPECT_EQ(t.Tick(), Events{});
    EXPECT_EQ(t.Tick(), Events{"L2=R"});
}

TEST(RtuMaster, AGoodReadFillsOnlyItsOwnBytesOfTheReadValue)
{
    Master t;
    t.m.BeginRead(1, 1, 1);
    t.Feed(WithCrc(FromHex("01 03 02 12 34")));
    // A one-register read writes only the first two bytes; CC and DD stay.
    EXPECT_EQ(t.readValue, (ReadValueBuffer{0x12, 0x34, 0xCC, 0xDD}));

    // A wrong answer leaves it alone.
    t.m.BeginRead(1, 1, 2);
    Bytes bad = WithCrc(FromHex("01 03 04 01 02 03 04"));
    // Flips the last CRC byte.
    bad.back() ^= 1;
    t.Feed(bad);
    EXPECT_EQ(t.readValue, (ReadValueBuffer{0x12, 0x34, 0xCC, 0xDD}));
}

TEST(RtuMaster, TimeOutAndLateAnswers)
{
    Master t;
    t.m.BeginWrite(1, 1, 5, false);
    EXPECT_EQ(t.Tick(), Events{});
    EXPECT_EQ(t.Tick(), Events{"L2=R"});
    // The time-out is reported once, not on every later tick.
    EXPECT_EQ(t.Tick(), Events{});

    // Slave 0 is a broadcast: nothing it gets back counts.
    t.m.BeginRead(0, 1, 1);
    // Slave 0 awaits no answer and ignores a well-formed reply, yet lamp 2 still turns red after
    // two ticks.
    EXPECT_FALSE(t.m.AnswerAwaited());
    EXPECT_EQ(t.Feed(WithCrc(FromHex("00 03 02 00 01"))), Events{});
    EXPECT_EQ(t.Tick(), Events{});
    EXPECT_EQ(t.Tick(), Events{"L2=R"});

    // A whole answer after the time-out still counts.
    t.m.BeginRead(2, 1, 1);
    t.Tick();
    t.Tick();
    // The two ticks turned lamp 2 red; the complete answer still turns both lamps green and shows
    // its value.
    EXPECT_EQ(t.Feed(WithCrc(FromHex("02 03 02 00 09"))), (Events{"L1=G", "L2=G", "V=0009CCDD"}));
    // Bytes after the answer are judged no more.
    EXPECT_EQ(t.Feed(FromHex("02 83 02 00 00")), Events{});
}

TEST(RtuMaster, OverlongSendTurnsLamp2RedAndAwaitsNothing)
{
    Master t;
    const Bytes text(241, 0x20);
    EXPECT_FALSE(t.m.BeginSend(9, 1, text, true).has_value());
    // Both lamps go green at the start, then lamp 2 turns red at once, with no time-out armed.
    EXPECT_EQ(t.events, (Events{"L1=G", "L2=G", "L2=R"}));
    EXPECT_EQ(t.m.TimeoutTicks(), 0);
    // The slave and function are still set, yet a fitting echo is not judged.
    EXPECT_EQ(t.m.ExpectedSlave(), 9);
    EXPECT_EQ(t.m.ExpectedFunction(), 16);
    EXPECT_EQ(t.Feed(WithCrc(FromHex("09 10 00 01 00 79"))), Events{});

    ASSERT_TRUE(t.m.BeginSend(9, 1, Bytes(240, 0x20), true).has_value());
    // At 240 bytes the request goes out with a two-tick time-out.
    EXPECT_EQ(t.m.TimeoutTicks(), 2);
}

TEST(RtuMaster, ConnectForgetsThePendingRequest)
{
    Master t;
    t.m.BeginRead(1, 1, 2);
    t.Feed({0x01});
    t.m.Connected();
    // Connected turns lamp 2 green and clears the expected slave and function, the awaited flag
    // and the time-out, so a later answer and further ticks cause nothing.
    EXPECT_EQ(t.events.back(), "L2=G");
    EXPECT_EQ(t.m.ExpectedSlave(), 0);
    EXPECT_EQ(t.m.ExpectedFunction(), 0);
    EXPECT_FALSE(t.m.AnswerAwaited());
    EXPECT_EQ(t.m.TimeoutTicks(), 0);
    EXPECT_EQ(t.Feed(WithCrc(FromHex("01 03 04 01 02 03 04"))), Events{});
    EXPECT_EQ(t.Tick(), Events{});
}

} // namespace
