/*
 * Moves coil bits and big-endian register values between frame bytes and 16-bit arrays, and
 * renders bytes as hex text for logs. Each packing routine first runs a local argument check that
 * throws ModBusError before any byte is read or written.
 */
#include "ModbusTypes.h"

namespace modbus {

namespace {

// Wording kept as the callers and their logs know it.
void checkCoilArgs(const char* routine, uint16_t count, std::size_t length)
{
    // (count div 16) - 1 may be -1; compare signed.
    if (length == 0 || count == 0
        || static_cast<long>(count / 16) - 1 > static_cast<long>(length))
        throw ModBusError(std::string(routine) + ": Data array length cannot be less then Count");
}

void checkRegisterArgs(const char* routine, uint16_t count, std::size_t length)
{
    // Registers need one array slot per count, so an array shorter than count is rejected; for
    // example, count 3 with 2 values throws.
    if (length == 0 || count == 0 || length < count)
        throw ModBusError(std::string(routine) + ": Data array length cannot be less then Count");
}

} // namespace

std::string BytesToHexText(std::span<const uint8_t> bytes)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        // High nibble first: byte 0x3C gives '3' then 'C'.
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 0x0F]);
    }
    return text;
}

void GetCoilsFromBuffer(const uint8_t* buffer, uint16_t count, std::span<uint16_t> values)
{
    checkCoilArgs("GetCoilsFromBuffer", count, values.size());
    for (std::size_t i = 0; i < count && i < values.size(); ++i)
        values[i] = (buffer[i / 8] >> (i % 8)) & 1;
}

void PutCoilsIntoBuffer(uint8_t* buffer, uint16_t count, std::span<const uint16_t> values)
{
    checkCoilArgs("PutCoilsIntoBuffer", count, values.size());
    for (std::size_t i = 0; i < count && i < values.size(); ++i) {
        // A byte is zeroed when its first coil is reached, so earlier bits in it never survive;
        // for example, coil 8 clears byte 1.
        if (i % 8 == 0)
            buffer[i / 8] = 0;
        if (values[i] != 0)
            buffer[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
    }
}

void GetRegistersFromBuffer(const uint8_t* buffer, uint16_t count, std::span<uint16_t> values)
{
    checkRegisterArgs("GetRegistersFromBuffer", count, values.size());
    // High byte first: bytes 0x12 0x34 give 0x1234 (4660).
    for (std::size_t i = 0; i < count; ++i)
        values[i] = static_cast<uint16_t>(buffer[2 * i] * 256 + buffer[2 * i + 1]);
}

void PutRegistersIntoBuffer(uint8_t* buffer, uint16_t count, std::span<const uint16_t> values)
{
    checkRegisterArgs("PutRegistersIntoBuffer", count, values.size());
    for (std::size_t i = 0; i < count; ++i) {
        // Division and remainder split the value whatever the host byte order; 0x1234 becomes 0x12
        // then 0x34.
        buffer[2 * i] = static_cast<uint8_t>(values[i] / 256);
        buffer[2 * i + 1] = static_cast<uint8_t>(values[i] % 256);
    }
}

} // namespace modbus
