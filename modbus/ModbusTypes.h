// Modbus TCP frame records, the function and exception codes by name, and the
// small routines that client and server share: packing coils and registers
// between frame bytes and 16-bit value arrays, the byte exchange of 16-bit
// frame fields and the hexadecimal text of the frame log.
//
// A frame record is the frame byte for byte (record byte k is frame byte k);
// a frame on the wire is the first Length + 6 bytes of its record. 16-bit fields
// hold the wire bytes in wire order, so on a little-endian machine the big-endian
// fields (Length, addresses, counts, register values) are stored through
// SwapBytes16.
//
// Nothing here touches the network, allocates (apart from the returned hex text)
// or keeps state; every routine may be called from several threads at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace modbus {

// The exception type that the packing routines (and the components) raise.
class ModBusError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

#pragma pack(push, 1)
struct ModBusHeader {
    uint16_t TransactionID; // chosen by the client, echoed by the server
    uint16_t ProtocolID;    // 0
    uint16_t Length;        // big-endian on the wire: bytes after byte 5
    uint8_t UnitID;
};

using ModBusDataBuffer = std::array<uint8_t, 261>;

struct ModBusRequestBuffer {
    ModBusHeader Header;
    uint8_t FunctionCode;
    ModBusDataBuffer DataBuffer;
};

struct ModBusResponseBuffer {
    ModBusHeader Header;
    uint8_t FunctionCode;
    ModBusDataBuffer DataBuffer;
};
#pragma pack(pop)

static_assert(sizeof(ModBusHeader) == 7);
static_assert(sizeof(ModBusDataBuffer) == 261);
static_assert(sizeof(ModBusRequestBuffer) == 269);
static_assert(sizeof(ModBusResponseBuffer) == 269);

// The function codes that client and server exchange. A request's
// FunctionCode field holds one of these (or any other byte: the server answers
// codes it does not serve with IllegalFunction).
enum class ModBusFunction : uint8_t {
    ReadCoils = 1,
    ReadDiscreteInputs = 2,
    ReadHoldingRegisters = 3,
    ReadInputRegisters = 4,
    WriteSingleCoil = 5,
    WriteSingleRegister = 6,
    WriteMultipleCoils = 15,
    WriteMultipleRegisters = 16,
};

// An exception response carries the request's function code with this bit set
// (the server hands a request with it set to OnError and answers nothing).
inline constexpr uint8_t ExceptionFlag = 0x80;

// The exception codes the server answers with (a handler may set any other).
// Besides its published meaning, ServerDeviceFailure is what the server answers
// to a request for another unit or protocol identifier and to a read whose
// quantity no response can carry.
enum class ModBusException : uint8_t {
    IllegalFunction = 1,
    IllegalDataAddress = 2,
    IllegalDataValue = 3,
    ServerDeviceFailure = 4,
};

// The byte that a named function or exception code stands for.
template <class Code>
    requires std::is_same_v<Code, ModBusFunction> || std::is_same_v<Code, ModBusException>
constexpr uint8_t CodeOf(Code code)
{
    return static_cast<uint8_t>(code);
}

// The largest quantity one read may ask for: what a response frame carries.
inline constexpr uint16_t MaxReadBitsQuantity = 2000;
inline constexpr uint16_t MaxReadRegistersQuantity = 125;

// Size of the header and of a whole frame record.
inline constexpr std::size_t ModBusHeaderSize = sizeof(ModBusHeader);
inline constexpr std::size_t ModBusFrameSize = sizeof(ModBusRequestBuffer);

// Register values exchanged with the server's register events.
using ModRegisterData = std::array<uint16_t, 126>;
// Coil states exchanged with the server's coil events: 0 is false, anything
// else true; true is written as 0xFF.
using ModCoilData = std::array<uint8_t, 2001>;

// The two bytes of value exchanged.
constexpr uint16_t SwapBytes16(uint16_t value)
{
    return static_cast<uint16_t>((value % 256) * 256 + value / 256);
}

// Two upper-case hex digits per byte, high nibble first, no separator.
std::string BytesToHexText(std::span<const uint8_t> bytes);

// Coil i is bit (i mod 8) of buffer byte i div 8, bit 0 the least significant.
// Only the first min(count, values.size()) coils are moved. Raises ModBusError
// (before touching anything) when values is empty, count is 0 or
// (count div 16) - 1 > values.size(). The buffer must hold (count + 7) div 8
// bytes; it is not checked.
void GetCoilsFromBuffer(const uint8_t* buffer, uint16_t count, std::span<uint16_t> values);
void PutCoilsIntoBuffer(uint8_t* buffer, uint16_t count, std::span<const uint16_t> values);

// Register i is buffer bytes 2i (high) and 2i + 1 (low). Raises ModBusError
// (before touching anything) when values is empty, count is 0 or
// values.size() < count. The buffer must hold 2 * count bytes; it is not checked.
void GetRegistersFromBuffer(const uint8_t* buffer, uint16_t count, std::span<uint16_t> values);
void PutRegistersIntoBuffer(uint8_t* buffer, uint16_t count, std::span<const uint16_t> values);

} // namespace modbus
