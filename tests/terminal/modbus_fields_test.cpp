// The number fields of the two Modbus kinds: which texts stand for a slave,
// a register or a value, and the message for those that do not.
#include "connections/ModbusFields.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

struct Case {
    const char* text;
    std::optional<int> slave, reg, value;   // nothing: refused
};

TEST(ModbusNumberFields, NotationAndRangePerField)
{
    const auto no = std::nullopt;
    const Case cases[] = {
        // Typos and other non-numbers.
        {"12O4", no, no, no}, {"x1", no, no, no}, {"", no, no, no}, {"   ", no, no, no},
        {"$", no, no, no}, {"-", no, no, no}, {"$1g", no, no, no}, {"1 2", no, no, no},
        {"0x10", no, no, no}, {"1e3", no, no, no}, {"\u0661\u0662", no, no, no},
        // Floats as a read shows them, in either decimal separator.
        {"1.5", no, no, no}, {"0.1000000015", no, no, no}, {"5,690456613E-28", no, no, no},
        {"-1", no, no, 0xFFFF}, {"-32768", no, no, 0x8000}, {"-32769", no, no, no},
        // The same notations as before: decimal, "$" hexadecimal, sign, blanks.
        {"0", 0, 0, 0}, {"1", 1, 1, 1}, {"007", 7, 7, 7}, {"  12 ", 12, 12, 12}, {"+7", 7, 7, 7},
        {"$ff", 255, 255, 255}, {"$FF", 255, 255, 255}, {"$01", 1, 1, 1}, {"$0200", no, 0x200, 0x200},
        {"255", 255, 255, 255}, {"256", no, 256, 256}, {"257", no, 257, 257},
        {"65535", no, 0xFFFF, 0xFFFF}, {"$FFFF", no, 0xFFFF, 0xFFFF},
        {"65536", no, no, no}, {"65537", no, no, no}, {"$10000", no, no, no},
        // 32-bit values as a read shows them do not pass for 16-bit ones.
        {"$12345678", no, no, no}, {"305419896", no, no, no}, {"$FFFFFFFE", no, no, no},
        {"4294967294", no, no, no}, {"-2147483648", no, no, no}, {"99999999999999999999", no, no, no},
        {"-$10", no, no, 0xFFF0},
    };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        SCOPED_TRACE(c.text);
        const auto asInt = [](std::optional<std::uint16_t> v) -> std::optional<int> {
            return v ? std::optional<int>(*v) : std::nullopt;
        };
        EXPECT_EQ(asInt(ParseModbusNumber(text, ModbusNumber::Slave)), c.slave);
        EXPECT_EQ(asInt(ParseModbusNumber(text, ModbusNumber::Register)), c.reg);
        EXPECT_EQ(asInt(ParseModbusNumber(text, ModbusNumber::Value)), c.value);
    }
}

} // namespace
