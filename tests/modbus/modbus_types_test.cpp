// Frame records and the coil/register packing routines.
#include "ModbusTypes.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <vector>

using namespace modbus;

TEST(ModbusTypes, RecordsAreTheFrameByteForByte)
{
    EXPECT_EQ(offsetof(ModBusRequestBuffer, FunctionCode), 7u);
    EXPECT_EQ(offsetof(ModBusRequestBuffer, DataBuffer), 8u);
    EXPECT_EQ(offsetof(ModBusResponseBuffer, DataBuffer), 8u);
    EXPECT_EQ(sizeof(ModRegisterData), 126 * 2u);
    EXPECT_EQ(sizeof(ModCoilData), 2001u);

    // A write-single-register request filled field by field, as the client
    // does it, must read as the wire frame.
    ModBusRequestBuffer r {};
    r.Header.TransactionID = 0x0001; // low byte first on the wire
    r.Header.ProtocolID = 0;
    r.Header.Length = SwapBytes16(6);
    r.Header.UnitID = 0xFF;
    r.FunctionCode = 6;
    r.DataBuffer[0] = 0x00;
    r.DataBuffer[1] = 0x00;
    r.DataBuffer[2] = 0x12;
    r.DataBuffer[3] = 0x34;
    const uint8_t wire[] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x06, 0xFF, 0x06, 0x00, 0x00, 0x12, 0x34};
    ASSERT_EQ(std::memcmp(&r, wire, sizeof wire), 0);
}

TEST(ModbusTypes, SwapBytes16AndHexText)
{
    EXPECT_EQ(SwapBytes16(0x1234), 0x3412);
    EXPECT_EQ(SwapBytes16(0x00FF), 0xFF00);
    EXPECT_EQ(SwapBytes16(0), 0);
    EXPECT_EQ(SwapBytes16(SwapBytes16(0xBEEF)), 0xBEEF);

    struct Case { std::vector<uint8_t> bytes; const char* text; };
    const Case cases[] = {
        {{}, ""},
        {{0x00, 0x7F}, "007F"},
        {{0x0A, 0xFF}, "0AFF"},
        {{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}, "0123456789ABCDEF"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BytesToHexText(c.bytes), c.text);
}

TEST(ModbusTypes, CoilsPackLeastSignificantBitFirst)
{
    // Ten coils into two bytes; the unused high bits of the last byte are
    // cleared whatever the byte held.
    const std::vector<uint16_t> ten = {1, 0, 0, 0, 0, 0, 0, 1, 1, 0};
    uint8_t buf[3] = {0xEE, 0xFF, 0xAA};
    PutCoilsIntoBuffer(buf, 10, ten);
    EXPECT_EQ(buf[0], 0x81);
    EXPECT_EQ(buf[1], 0x01);
    EXPECT_EQ(buf[2], 0xAA) << "byte past the coils written";

    // Count 16 with ten values: only the ten values are packed.
    uint8_t buf16[2] = {0xFF, 0xFF};
    PutCoilsIntoBuffer(buf16, 16, ten);
    EXPECT_EQ(buf16[0], 0x81);
    EXPECT_EQ(buf16[1], 0x01);

    // Buffer bytes whose first coil lies past the values are not written.
    const std::vector<uint16_t> eight(8, 1);
    uint8_t buf2[2] = {0x00, 0x5A};
    PutCoilsIntoBuffer(buf2, 16, eight);
    EXPECT_EQ(buf2[0], 0xFF);
    EXPECT_EQ(buf2[1], 0x5A);

    // Unpacking: count 16 into ten values passes the length test and stops
    // at the end of the array.
    const uint8_t in[2] = {0x81, 0x01};
    std::vector<uint16_t> out(10, 7);
    GetCoilsFromBuffer(in, 16, out);
    EXPECT_EQ(out, ten);

    // Elements from index count on are left alone.
    std::vector<uint16_t> part(12, 7);
    GetCoilsFromBuffer(in, 9, part);
    EXPECT_EQ(part, (std::vector<uint16_t> {1, 0, 0, 0, 0, 0, 0, 1, 1, 7, 7, 7}));

    // Any non-zero value is a set coil; round trip over a long pattern.
    std::vector<uint16_t> many(2000);
    for (std::size_t i = 0; i < many.size(); ++i)
        many[i] = (i * 7 % 3 == 0) ? static_cast<uint16_t>(i + 1) : 0;
    std::vector<uint8_t> packed(250);
    PutCoilsIntoBuffer(packed.data(), 2000, many);
    std::vector<uint16_t> back(2000);
    GetCoilsFromBuffer(packed.data(), 2000, back);
    for (std::size_t i = 0; i < many.size(); ++i)
        ASSERT_EQ(back[i], many[i] ? 1 : 0) << "coil " << i;
}

TEST(ModbusTypes, RegistersAreBigEndian)
{
    const std::vector<uint16_t> vals = {0x1234, 0xABCD};
    uint8_t buf[5] = {0, 0, 0, 0, 0x77};
    PutRegistersIntoBuffer(buf, 2, vals);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 5), (std::vector<uint8_t> {0x12, 0x34, 0xAB, 0xCD, 0x77}));

    std::vector<uint16_t> out(2);
    GetRegistersFromBuffer(buf, 2, out);
    EXPECT_EQ(out, vals);

    // Fewer than the array holds: the rest is left alone.
    std::vector<uint16_t> more(3, 9);
    GetRegistersFromBuffer(buf, 1, more);
    EXPECT_EQ(more, (std::vector<uint16_t> {0x1234, 9, 9}));
}

// Every length failure raises the routine's own message and writes nothing,
// neither into the values nor into the buffer.
TEST(ModbusTypes, LengthTestsRaiseBeforeTouchingAnything)
{
    enum Routine { GetCoils, PutCoils, GetRegs, PutRegs };
    struct Case { Routine r; uint16_t count; std::size_t values; bool raises; };
    const Case cases[] = {
        {GetCoils, 0, 5, true}, {PutCoils, 0, 5, true}, {GetRegs, 0, 5, true}, {PutRegs, 0, 5, true},
        {GetCoils, 8, 0, true}, {PutCoils, 8, 0, true}, {GetRegs, 1, 0, true}, {PutRegs, 1, 0, true},
        // Coil test: (count div 16) - 1 > length.
        {GetCoils, 2047, 126, false}, {PutCoils, 2047, 126, false},
        {GetCoils, 2048, 126, true}, {PutCoils, 2048, 126, true},
        {GetCoils, 15, 1, false}, {PutCoils, 47, 1, false}, {PutCoils, 48, 1, true},
        // Register test: length < count.
        {GetRegs, 5, 5, false}, {PutRegs, 5, 5, false},
        {GetRegs, 6, 5, true}, {PutRegs, 6, 5, true},
    };
    const char* names[] = {"GetCoilsFromBuffer", "PutCoilsIntoBuffer", "GetRegistersFromBuffer",
                           "PutRegistersIntoBuffer"};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(names[c.r]) + " count " + std::to_string(c.count) + " values "
                     + std::to_string(c.values));
        std::vector<uint8_t> buf(4200, 0xA5);
        std::vector<uint16_t> vals(c.values, 0x5A5A);
        const auto bufBefore = buf;
        const auto valsBefore = vals;
        std::function<void()> call;
        switch (c.r) {
        case GetCoils: call = [&] { GetCoilsFromBuffer(buf.data(), c.count, vals); }; break;
        case PutCoils: call = [&] { PutCoilsIntoBuffer(buf.data(), c.count, vals); }; break;
        case GetRegs: call = [&] { GetRegistersFromBuffer(buf.data(), c.count, vals); }; break;
        case PutRegs: call = [&] { PutRegistersIntoBuffer(buf.data(), c.count, vals); }; break;
        }
        if (!c.raises) {
            EXPECT_NO_THROW(call());
            continue;
        }
        try {
            call();
            ADD_FAILURE() << "no exception";
        } catch (const ModBusError& e) {
            EXPECT_EQ(std::string(e.what()),
                      std::string(names[c.r]) + ": Data array length cannot be less then Count");
        }
        EXPECT_EQ(buf, bufBefore);
        EXPECT_EQ(vals, valsBefore);
    }
}
