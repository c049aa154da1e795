/*
 * Builds Modbus RTU request frames in a fixed Frame buffer. Each builder starts from Head (slave,
 * function, register word) and appends its fields through MBOverSerialInsert, which keeps the
 * running CRC current. It then ends with AppendCrc. AppendCrc must come last: its own two bytes
 * are folded into Crc too, so Crc no longer describes the frame afterwards.
 */
#include "core/RtuFrames.h"


#include <stdexcept>

namespace Rtu {

void MBOverSerialCRC16_Update(std::uint16_t& crc, std::uint8_t b)
{
    // The byte enters at the low end because the polynomial is reflected. Each of the eight shifts
    // drops one bit and XORs in 0xA001 when that bit was 1.
    crc ^= b;
    for (int bit = 0; bit < 8; ++bit) {
        if (crc & 1u)
            crc = static_cast<std::uint16_t>((crc >> 1) ^ 0xA001u);
        else
            crc = static_cast<std::uint16_t>(crc >> 1);
    }
}

std::uint16_t Crc16(std::span<const std::uint8_t> bytes)
{
    std::uint16_t crc = 0xFFFF;
    for (std::uint8_t b : bytes)
        MBOverSerialCRC16_Update(crc, b);
    return crc;
}

void Frame::MBOverSerialInsert(std::uint8_t b)
{
    // at() throws std::out_of_range instead of writing past the 256-byte array.
    Bytes.at(Length) = b;
    ++Length;
    MBOverSerialCRC16_Update(Crc, b);
}

void Frame::InsertWord(std::uint16_t w)
{
    MBOverSerialInsert(static_cast<std::uint8_t>(w >> 8));
    MBOverSerialInsert(static_cast<std::uint8_t>(w & 0xFF));
}

void Frame::AppendCrc()
{
    // Copied before the first insert, because inserting the low byte changes Crc before the high
    // byte is taken.
    const std::uint16_t crc = Crc;
    MBOverSerialInsert(static_cast<std::uint8_t>(crc & 0xFF));
    MBOverSerialInsert(static_cast<std::uint8_t>(crc >> 8));
}

namespace {

Frame Head(std::uint8_t slave, std::uint8_t function, std::uint16_t reg)
{
    Frame f;
    f.MBOverSerialInsert(slave);
    f.MBOverSerialInsert(function);
    f.InsertWord(reg);
    return f;
}

} // namespace

Frame BuildSendFrame(std::uint8_t slave, std::uint16_t startRegister,
                     std::span<const std::uint8_t> data, bool bigEndian)
{
    const std::size_t n = data.size();
    if (n > MaxSendBytes)
        throw std::length_error("send text longer than 240 bytes");
    // Rounds up: 5 bytes make 3 registers, the last one padded with a zero byte.
    const std::size_t registers = (n + 1) / 2;
    Frame f = Head(slave, FunctionWriteMultiple, startRegister);
    f.InsertWord(static_cast<std::uint16_t>(registers));
    // The byte count is the text's own length: an odd text keeps its odd
    // count although one more (zero) byte follows; devices rely on it.
    f.MBOverSerialInsert(static_cast<std::uint8_t>(n));
    for (std::size_t i = 0; i < registers; ++i) {
        const std::uint8_t first = data[2 * i];
        // Worked example: data "ABC" gives n = 3; at i = 1, first is 'C' and second is 0 because 3
        // < 3 is false. With bigEndian that pair goes out as 0, 'C'.
        const std::uint8_t second = 2 * i + 1 < n ? data[2 * i + 1] : 0;
        if (bigEndian) {
            f.MBOverSerialInsert(second);
            f.MBOverSerialInsert(first);
        } else {
            f.MBOverSerialInsert(first);
            f.MBOverSerialInsert(second);
        }
    }
    f.AppendCrc();
    return f;
}

Frame BuildReadFrame(std::uint8_t slave, std::uint16_t reg, std::uint16_t quantity)
{
    Frame f = Head(slave, FunctionReadHolding, reg);
    f.InsertWord(quantity);
    f.AppendCrc();
    return f;
}

Frame BuildWriteFrame(std::uint8_t slave, std::uint16_t reg, std::uint16_t value, bool bigEndian)
{
    Frame f = Head(slave, FunctionWriteSingle, reg);
    const auto high = static_cast<std::uint8_t>(value >> 8);
    const auto low = static_cast<std::uint8_t>(value & 0xFF);
    if (bigEndian) {
        f.MBOverSerialInsert(low);
        f.MBOverSerialInsert(high);
    } else {
        f.MBOverSerialInsert(high);
        f.MBOverSerialInsert(low);
    }
    f.AppendCrc();
    return f;
}

} // namespace Rtu
