// ModBusClient against a real third-party Modbus TCP server (pymodbus).
#include "ModbusClient.h"
#include "interop/peers/PymodbusServer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace modbus;

namespace {

class ModbusClientInterop : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.Started()) << server.ErrorText().toStdString();
        client.Host = "127.0.0.1";
        client.Port = server.Port();
        client.TimeOut = 10000;
        client.OnResponseError = [this](uint8_t fc, uint8_t code, const ModBusResponseBuffer&) {
            errors.push_back({fc, code});
        };
        client.OnResponseMismatch = [this](uint8_t, uint8_t rs, const ModBusResponseBuffer&) {
            mismatches.push_back(rs);
        };
    }
    std::vector<uint16_t> read(uint16_t reg, uint16_t count)
    {
        std::vector<uint16_t> v(count, 0xAAAA);
        EXPECT_TRUE(client.ReadHoldingRegisters(reg, count, v));
        return v;
    }
    bool writeText(uint16_t reg, const std::string& text, bool allowOdd, bool lowFirst)
    {
        return client.WriteBytesAsRegisters(reg, {reinterpret_cast<const uint8_t*>(text.data()), text.size()},
                                            static_cast<int32_t>(text.size()), allowOdd, lowFirst);
    }

    PymodbusServer server;
    ModBusClient client;
    std::vector<std::pair<int, int>> errors;
    std::vector<int> mismatches;
};

} // namespace

// Registers are counted from 1: register 1 is the server's address 0.
TEST_F(ModbusClientInterop, ReadAndWriteSingle)
{
    EXPECT_EQ(read(1, 3), (std::vector<uint16_t> {1000, 1001, 1002}));
    EXPECT_EQ(read(100, 1), (std::vector<uint16_t> {1099}));
    EXPECT_TRUE(client.WriteSingleRegister(5, 0xBEEF));
    EXPECT_EQ(read(4, 3), (std::vector<uint16_t> {1003, 0xBEEF, 1005}));

    // A kept connection does the same, request after request.
    client.AutoConnect = false;
    client.Connect();
    for (uint16_t i = 0; i < 20; ++i) {
        ASSERT_TRUE(client.WriteSingleRegister(10, i));
        ASSERT_EQ(read(10, 1)[0], i);
    }
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(mismatches.empty());
}

TEST_F(ModbusClientInterop, WriteBytesAsRegisters)
{
    ASSERT_TRUE(writeText(20, "ABCD", true, false));
    EXPECT_EQ(read(20, 2), (std::vector<uint16_t> {0x4142, 0x4344}));
    ASSERT_TRUE(writeText(20, "ABCD", true, true));
    EXPECT_EQ(read(20, 2), (std::vector<uint16_t> {0x4241, 0x4443}));
    // An odd count without the odd flag is padded to whole registers.
    ASSERT_TRUE(writeText(30, "XYZ", false, false));
    EXPECT_EQ(read(30, 2), (std::vector<uint16_t> {0x5859, 0x5A00}));
    std::vector<uint16_t> many(60);
    for (int i = 0; i < 60; ++i)
        many[i] = static_cast<uint16_t>(i * 3);
    ASSERT_TRUE(client.WriteMultipleRegisters(41, many, false));
    EXPECT_EQ(read(41, 60), many);
    EXPECT_TRUE(errors.empty());
}

// Answers that a standard server gives as exceptions reach OnResponseError,
// and the values read come back as zeros.
TEST_F(ModbusClientInterop, ExceptionAnswers)
{
    struct Case { const char* what; std::function<bool()> call; int fc, code; };
    std::vector<uint16_t> v(2, 0xAAAA);
    const Case cases[] = {
        {"read past the mapped registers", [&] { return client.ReadHoldingRegisters(100, 2, v); }, 3, 2},
        {"write past the mapped registers", [&] { return client.WriteSingleRegister(200, 1); }, 6, 2},
        // A standard server refuses a byte count that does not match the quantity.
        {"odd byte count", [&] { return writeText(50, "ABC", true, false); }, 16, 3},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        errors.clear();
        EXPECT_FALSE(k.call());
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].first, k.fc);
        EXPECT_EQ(errors[0].second, k.code);
    }
    EXPECT_EQ(v, std::vector<uint16_t>(2, 0));
    EXPECT_TRUE(mismatches.empty());
}
