/*
 * Checks the Modbus RTU helpers byte for byte. Crc16 is tested against the standard check values,
 * and the read, write and send frame builders against the exact bytes expected on the wire. Each
 * frame is copied out of its View into a vector so gtest can compare and print it. The send
 * builder is also held to its limit of 240 text bytes.
 */
#include "core/RtuFrames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Of(const Rtu::Frame& f)
{
    return {f.View().begin(), f.View().end()};
}

TEST(RtuCrc, MatchesKnownModbusChecks)
{
    // The CRC-16/MODBUS check value, and the empty run.
    const std::string check = "123456789";
    EXPECT_EQ(Rtu::Crc16({reinterpret_cast<const std::uint8_t*>(check.data()), check.size()}), 0x4B37);
    // The CRC starts at 0xFFFF, so an empty run returns that value unchanged.
    EXPECT_EQ(Rtu::Crc16({}), 0xFFFF);
    // A whole frame with its CRC appended low byte first checks to zero.
    const Bytes frame{0x01, 0x03, 0x00, 0x01, 0x00, 0x01, 0xD5, 0xCA};
    // With the CRC appended low byte first, the CRC over the whole frame comes out as 0, which is
    // how a received frame can be checked.
    EXPECT_EQ(Rtu::Crc16(frame), 0x0000);
}

struct FrameCase {
    const char* name;
    Rtu::Frame frame;
    Bytes wire;
};

class FrameTable : public ::testing::TestWithParam<FrameCase> {};

TEST_P(FrameTable, BuildsTheBytesOnTheWire)
{
    EXPECT_EQ(Of(GetParam().frame), GetParam().wire);
}

const Bytes kABC{0x41, 0x42, 0x43};

// Layout: slave, function, register high and low, then the count or value, then the CRC low byte
// first. The flag swaps the two bytes of each value, so 0x1234 goes out as 34 12. Three text bytes
// make 2 registers with a byte count of 3.
INSTANTIATE_TEST_SUITE_P(RtuFrames, FrameTable, ::testing::Values(
    FrameCase{"Read1Register", Rtu::BuildReadFrame(1, 1, 1),
              {0x01, 0x03, 0x00, 0x01, 0x00, 0x01, 0xD5, 0xCA}},
    FrameCase{"Read2RegistersAt0200", Rtu::BuildReadFrame(1, 0x0200, 2),
              {0x01, 0x03, 0x02, 0x00, 0x00, 0x02, 0xC5, 0xB3}},
    FrameCase{"WriteHighByteFirst", Rtu::BuildWriteFrame(1, 1, 0x1234, false),
              {0x01, 0x06, 0x00, 0x01, 0x12, 0x34, 0xD5, 0x7D}},
    FrameCase{"WriteBigEndian", Rtu::BuildWriteFrame(1, 1, 0x1234, true),
              {0x01, 0x06, 0x00, 0x01, 0x34, 0x12, 0x4E, 0xC7}},
    FrameCase{"SendOddTextInTextOrder", Rtu::BuildSendFrame(1, 1, kABC, false),
              {0x01, 0x10, 0x00, 0x01, 0x00, 0x02, 0x03, 0x41, 0x42, 0x43, 0x00, 0x02, 0xBB}},
    FrameCase{"SendOddTextBigEndian", Rtu::BuildSendFrame(1, 1, kABC, true),
              {0x01, 0x10, 0x00, 0x01, 0x00, 0x02, 0x03, 0x42, 0x41, 0x00, 0x43, 0x82, 0x3E}},
    FrameCase{"SendEmptyText", Rtu::BuildSendFrame(1, 1, {}, false),
              {0x01, 0x10, 0x00, 0x01, 0x00, 0x00, 0x00, 0x08, 0xAC}}),
    [](const ::testing::TestParamInfo<FrameCase>& info) { return std::string(info.param.name); });

TEST(RtuFrames, SendLimitIs240Bytes)
{
    Bytes text(240);
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<std::uint8_t>(i);
    const Bytes wire = Of(Rtu::BuildSendFrame(0x11, 0x0100, text, false));
    // 240 text bytes make 120 registers: 7 header bytes, 240 data bytes and 2 CRC bytes give 249.
    ASSERT_EQ(wire.size(), 249u);
    EXPECT_EQ(wire[4], 0x00); // 120 registers
    EXPECT_EQ(wire[5], 120);
    EXPECT_EQ(wire[6], 240); // byte count
    EXPECT_EQ(Bytes(wire.begin() + 7, wire.begin() + 247), text);
    EXPECT_EQ(Rtu::Crc16(wire), 0);

    text.push_back(0);
    EXPECT_THROW(Rtu::BuildSendFrame(1, 1, text, false), std::length_error);
}

} // namespace
