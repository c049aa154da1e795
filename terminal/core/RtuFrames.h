// Modbus RTU request frames as the terminal's RTU master sends them: the CRC-16
// (reflected polynomial 0xA001, start 0xFFFF, appended low byte first), the
// write-multiple (16), read-holding (3) and write-single (6) requests. The
// number fields that feed them are read by ModbusFieldCheck.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace Rtu {

inline constexpr std::uint8_t FunctionReadHolding = 3;
inline constexpr std::uint8_t FunctionWriteSingle = 6;
inline constexpr std::uint8_t FunctionWriteMultiple = 16;

// A send text longer than this is refused (it would not fit one request).
inline constexpr std::size_t MaxSendBytes = 240;

// One CRC step, folded in bit by bit without a table.
void MBOverSerialCRC16_Update(std::uint16_t& crc, std::uint8_t b);

// CRC-16/MODBUS of a whole byte run.
std::uint16_t Crc16(std::span<const std::uint8_t> bytes);

// A request frame built in place; the CRC runs along as bytes are appended.
struct Frame {
    // The longest frame (a 240-byte send) is 249 bytes.
    std::array<std::uint8_t, 256> Bytes{};
    std::uint16_t Length = 0;
    std::uint16_t Crc = 0xFFFF;

    // Appends b and folds it into the CRC.
    void MBOverSerialInsert(std::uint8_t b);
    void InsertWord(std::uint16_t w); // high byte first
    void AppendCrc();                 // low byte first

    std::span<const std::uint8_t> View() const { return {Bytes.data(), Length}; }
};

// Function 16 of `data` (at most MaxSendBytes bytes, else std::length_error):
// the byte count is the text's length, odd or not, and the data goes out in
// pairs padded with one zero byte; `bigEndian` swaps each pair.
Frame BuildSendFrame(std::uint8_t slave, std::uint16_t startRegister,
                     std::span<const std::uint8_t> data, bool bigEndian);

// Function 3 of `quantity` registers.
Frame BuildReadFrame(std::uint8_t slave, std::uint16_t reg, std::uint16_t quantity);

// Function 6; `bigEndian` puts the value's low byte first.
Frame BuildWriteFrame(std::uint8_t slave, std::uint16_t reg, std::uint16_t value, bool bigEndian);

} // namespace Rtu
