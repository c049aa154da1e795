#include "RtuMaster.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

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
    ReadValueBuffer readValue{0xAA, 0xBB, 0xCC, 0xDD};
    std::vector<std::string> events;
    RtuMaster m{readValue, {
        [this](int lamp, std::uint8_t s) {
            events.push_back("L" + std::to_string(lamp) + (s == RtuMaster::StatusRed ? "=R" : "=G"));
        },
        [this](const ReadValueBuffer& v) { events.push_back("V=" + Hex(v)); }}};

    Master() { m.Connected(); events.clear(); }

    // Feeds bytes and returns what they caused.
    std::vector<std::string> Feed(const Bytes& bytes)
    {
        events.clear();
        for (std::uint8_t b : bytes)
            m.Receive(b);
        return events;
    }
    std::vector<std::string> Tick()
    {
        events.clear();
        m.Tick();
        return events;
    }
};

using Events = std::vector<std::string>;

TEST(RtuMaster, ReadAnswerShowsItsValueOnceTheCrcHasArrived)
{
    Master t;
    const Rtu::Frame f = t.m.BeginRead(1, 1, 1);
    EXPECT_EQ(f.Length, 8);
    EXPECT_EQ(t.m.TimeoutTicks(), 2);
    EXPECT_EQ(t.events, (Events{"L1=G", "L2=G"}));

    const Bytes answer = WithCrc({0x01, 0x03, 0x02, 0x12, 0x34});
    // Up to the last data byte: lamps from the function byte, no value yet.
    EXPECT_EQ(t.Feed({answer.begin(), answer.begin() + 5}), (Events{"L1=G", "L2=G"}));
    EXPECT_EQ(t.m.TimeoutTicks(), 0);
    EXPECT_EQ(t.m.ExpectedSlave(), 0);
    // The CRC's two bytes complete it; the value shows the two new bytes and
    // the two the buffer held before.
    EXPECT_EQ(t.Feed({answer.begin() + 5, answer.end()}), (Events{"V=1234CCDD"}));
    // The buffer itself took the 4th to 7th byte since the request.
    EXPECT_EQ(t.readValue, (ReadValueBuffer{0x12, 0x34, answer[5], answer[6]}));
    // Answered: no time-out follows.
    EXPECT_EQ(t.Tick(), Events{});
    EXPECT_EQ(t.Tick(), Events{});
}

TEST(RtuMaster, TwoRegisterReadWaitsForNineBytes)
{
    Master t;
    t.m.BeginRead(7, 0x200, 2);
    const Bytes answer = WithCrc({0x07, 0x03, 0x04, 0x3F, 0x80, 0x00, 0x00});
    EXPECT_EQ(t.Feed({answer.begin(), answer.begin() + 8}), (Events{"L1=G", "L2=G"}));
    EXPECT_EQ(t.Feed({answer.begin() + 8, answer.end()}), (Events{"V=3F800000"}));
}

// Answers that must not show a value, and the lamps each leaves.
TEST(RtuMaster, FaultyAnswersShowNoValue)
{
    const Bytes good = WithCrc({0x01, 0x03, 0x02, 0x12, 0x34});
    Bytes flipped = good;
    flipped[4] ^= 0x01; // a data bit flipped on the line
    Bytes badCrc = good;
    badCrc[6] ^= 0xFF;
    Bytes shifted{0x00};
    shifted.insert(shifted.end(), good.begin(), good.end());

    struct Case {
        const char* what;
        Bytes answer;
        Events events;
    } cases[] = {
        {"exception answer", WithCrc({0x01, 0x83, 0x02}), {"L1=R", "L2=G"}},
        {"flipped data bit", flipped, {"L1=G", "L2=G", "L1=R"}},
        {"wrong CRC", badCrc, {"L1=G", "L2=G", "L1=R"}},
        {"stray byte before the answer", shifted, {"L1=G", "L2=G", "L1=R"}},
    };
    for (const Case& c : cases) {
        Master t;
        t.m.BeginRead(1, 1, 1);
        EXPECT_EQ(t.Feed(c.answer), c.events) << c.what;
        EXPECT_EQ(t.m.TimeoutTicks(), 0) << c.what;
    }
}

TEST(RtuMaster, WriteAnswersAreJudgedByTheirCrc)
{
    for (const bool send : {false, true}) {
        Master t;
        const Bytes text{0x41, 0x42};
        const Bytes echo = send ? WithCrc({0x01, 0x10, 0x00, 0x01, 0x00, 0x01})
                                : WithCrc({0x01, 0x06, 0x00, 0x01, 0x12, 0x34});
        const auto begin = [&] {
            if (send)
                t.m.BeginSend(1, 1, text, false);
            else
                t.m.BeginWrite(1, 1, 0x1234, false);
        };
        begin();
        EXPECT_EQ(t.Feed(echo), (Events{"L1=G", "L2=G"})) << send;
        EXPECT_EQ(t.readValue, (ReadValueBuffer{0xAA, 0xBB, 0xCC, 0xDD})) << "a write answer is no value";

        Bytes bad = echo;
        bad[5] ^= 0x40;
        begin();
        EXPECT_EQ(t.Feed(bad), (Events{"L1=G", "L2=G", "L1=R"})) << send;
        // Bytes after the answer are judged no more.
        EXPECT_EQ(t.Feed({0x00, 0x00, 0x00}), Events{});
    }
}

TEST(RtuMaster, SilentSlaveTimesOutAtTheSecondTick)
{
    Master t;
    t.m.BeginWrite(1, 1, 5, false);
    EXPECT_EQ(t.Tick(), Events{});
    EXPECT_EQ(t.Tick(), Events{"L2=R"});
    EXPECT_EQ(t.Tick(), Events{});

    // Slave 0 is never matched, even when its bytes arrive (their data bytes
    // are still taken by position: no lamp changes, but a value).
    t.m.BeginRead(0, 1, 1);
    const Events fromSlave0 = t.Feed(WithCrc({0x00, 0x03, 0x02, 0x00, 0x01}));
    ASSERT_EQ(fromSlave0.size(), 1u);
    EXPECT_EQ(fromSlave0[0].substr(0, 6), "V=0001");
    EXPECT_EQ(t.Tick(), Events{});
    EXPECT_EQ(t.Tick(), Events{"L2=R"});

    // A late answer still reaches the parser.
    t.m.BeginRead(2, 1, 1);
    t.Tick();
    t.Tick();
    const Events late = t.Feed(WithCrc({0x02, 0x03, 0x02, 0x00, 0x09}));
    ASSERT_EQ(late.size(), 3u);
    EXPECT_EQ(late[1], "L2=G");
    EXPECT_EQ(late[2].substr(0, 6), "V=0009");
}

TEST(RtuMaster, OverlongSendTurnsLamp2RedAndArmsNoTimeout)
{
    Master t;
    const Bytes text(241, 0x20);
    EXPECT_FALSE(t.m.BeginSend(9, 1, text, true).has_value());
    EXPECT_EQ(t.events, (Events{"L1=G", "L2=G", "L2=R"}));
    EXPECT_EQ(t.m.TimeoutTicks(), 0);
    EXPECT_EQ(t.m.ExpectedSlave(), 9);
    EXPECT_EQ(t.m.ExpectedFunction(), 16);

    ASSERT_TRUE(t.m.BeginSend(9, 1, Bytes(240, 0x20), true).has_value());
    EXPECT_EQ(t.m.TimeoutTicks(), 2);
}

TEST(RtuMaster, FunctionByteIsLookedForOnlyAfterTheSlaveByte)
{
    Master t;
    t.m.BeginRead(3, 1, 1);
    // 03 is both slave and function: the first 03 is the slave, the second
    // the function byte.
    EXPECT_EQ(t.Feed({0x03}), Events{});
    EXPECT_TRUE(t.m.SlaveMatched());
    EXPECT_EQ(t.Feed({0x03}), (Events{"L1=G", "L2=G"}));
    EXPECT_FALSE(t.m.SlaveMatched());

    // Until matched, any later byte with the function's low 7 bits counts:
    // here 0x83 after a foreign byte reads as an exception answer.
    t.m.BeginWrite(1, 1, 1, false);
    EXPECT_EQ(t.Feed({0x01, 0x55, 0x86}), (Events{"L1=R", "L2=G"}));
    EXPECT_TRUE(t.m.ReplyIsException());
    // A new request leaves the exception flag until its own function byte.
    t.m.BeginRead(1, 1, 1);
    EXPECT_TRUE(t.m.ReplyIsException());
    t.Feed({0x01, 0x03});
    EXPECT_FALSE(t.m.ReplyIsException());
}

TEST(RtuMaster, ConnectForgetsThePendingRequest)
{
    Master t;
    t.m.BeginRead(1, 1, 2);
    t.Feed({0x01});
    t.m.Connected();
    EXPECT_EQ(t.events.back(), "L2=G");
    EXPECT_EQ(t.m.ExpectedSlave(), 0);
    EXPECT_EQ(t.m.ExpectedFunction(), 0);
    EXPECT_FALSE(t.m.SlaveMatched());
    EXPECT_EQ(t.m.TimeoutTicks(), 0);
    EXPECT_EQ(t.Feed(WithCrc({0x01, 0x03, 0x04, 1, 2, 3, 4})), Events{});
    EXPECT_EQ(t.Tick(), Events{});
}

} // namespace
