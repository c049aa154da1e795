#include "ModbusServer.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace modbus {

namespace {

enum class FrameState { Incomplete, Complete, Bad };

// Judges the buffered input by the header: 7 bytes, then Length - 1 more.
FrameState frameState(std::span<const uint8_t> input, std::size_t& size)
{
    if (input.size() < 6)
        return FrameState::Incomplete;
    const uint16_t length = static_cast<uint16_t>(input[4] << 8 | input[5]);
    if (length < ModBusServer::MinFrameLength || length > ModBusServer::MaxFrameLength)
        return FrameState::Bad;
    size = std::size_t(length) + 6;
    return input.size() >= size ? FrameState::Complete : FrameState::Incomplete;
}

uint16_t be16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

const uint8_t* bytesOf(const ModBusRequestBuffer& r)
{
    return reinterpret_cast<const uint8_t*>(&r);
}

// Exception code for a request whose frame lacks data it announces.
constexpr uint8_t IllegalDataValue = 3;

} // namespace

ModBusServer::ModBusServer()
{
    SetDefaultPort(502);
}

ModBusServer::~ModBusServer()
{
    // The workers run our step; end them before our members go.
    StopServing();
}

bool ModBusServer::ServeConnectionStep(NetContext& context)
{
    if (Paused.load(std::memory_order_relaxed))
        return false;
    HandleRequest(context);
    return TcpServer::ServeConnectionStep(context);
}

bool ModBusServer::TakeRequest(NetContext& context, ModBusRequestBuffer& request, std::size_t& size)
{
    FrameState state = frameState(context.PeekInput(), size);
    if (state == FrameState::Incomplete && context.InputSize() == 0) {
        // Idle: wait (or leave the wait to the server) until the peer sends,
        // ends, or the server closes us.
        context.WaitForInput(-1);
        if (context.InputSize() == 0 || Paused.load(std::memory_order_relaxed))
            return false;
        state = frameState(context.PeekInput(), size);
    }
    // Act on a request only once all of it is there; give up on one that stalls.
    // Its time counts from its first byte, however often the step is called.
    const auto deadline = context.InputSince() + IncompleteRequestTimeout;
    while (state == FrameState::Incomplete) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (context.InputEnded() || context.Closed() || left.count() <= 0) {
            CloseUnframed(context);
            return false;
        }
        context.WaitForInput(static_cast<int>(std::clamp<long long>(left.count(), 1, INT_MAX)));
        if (context.Deferred())
            return false; // called again when more arrives or the time is up
        state = frameState(context.PeekInput(), size);
    }
    if (state == FrameState::Bad) {
        CloseUnframed(context);
        return false;
    }
    std::memcpy(&request, context.PeekInput().data(), size);
    context.ConsumeInput(size);
    return true;
}

void ModBusServer::CloseUnframed(NetContext& context)
{
    // What arrived is what a user looks for in the log when a connection ends
    // unanswered: log it as received, then close.
    if (LogEnabled && context.InputSize() > 0) {
        ModBusRequestBuffer record{};
        const auto input = context.PeekInput();
        std::memcpy(&record, input.data(), std::min(input.size(), sizeof record));
        LogReceived(context, record, static_cast<int32_t>(input.size()));
    }
    context.Close();
}

void ModBusServer::HandleRequest(NetContext& context)
{
    ModBusRequestBuffer request{};
    ValueBuffer values; // zeroed in Dispatch, the coil part only for coil requests
    std::size_t size = 0;
    if (!TakeRequest(context, request, size))
        return;

    if (LogEnabled)
        LogReceived(context, request, static_cast<int32_t>(size));

    if ((UnitID != 255 && UnitID != request.Header.UnitID) || request.Header.ProtocolID != 0)
        SendExceptionResponse(context, 4, request);
    else if (request.FunctionCode & 0x80)
        FireError(context, request.FunctionCode & 0x7F, request.DataBuffer[0], request);
    else
        Dispatch(context, request, size, values);

    if (OneShotConnection)
        context.Close();
}

void ModBusServer::Dispatch(NetContext& context, const ModBusRequestBuffer& request, std::size_t size,
                            ValueBuffer& values)
{
    const uint8_t code = request.FunctionCode;
    switch (code) {
    case 0:
        return;
    case 1: case 2: case 3: case 4: case 5: case 6: case 15: case 16:
        break;
    default:
        SendExceptionResponse(context, 1, request);
        FireInvalidFunction(context, code, request);
        return;
    }

    const uint8_t* data = request.DataBuffer.data();
    const int32_t RegNr = int32_t(be16(data)) + BaseRegister;
    const int32_t Count = (code == 5 || code == 6) ? 1 : int32_t(be16(data + 2));
    if (MinRegister > RegNr || RegNr + Count - 1 > MaxRegister) {
        SendExceptionResponse(context, 2, request);
        return;
    }

    // A write must carry what it stores: never store zeros in place of missing bytes.
    const std::size_t dataBytes = size - 8; // frame bytes from DataBuffer[0] on
    std::size_t needed = 0;
    if (code == 5 || code == 6)
        needed = 4;
    else if (code == 15)
        needed = 5 + (std::size_t(Count) + 7) / 8;
    else if (code == 16)
        needed = 5 + 2 * std::size_t(Count);
    if (dataBytes < needed) {
        SendExceptionResponse(context, IllegalDataValue, request);
        return;
    }

    values.Registers.fill(0);
    if (code == 1 || code == 2 || code == 5 || code == 15)
        values.Coils.fill(0);
    uint8_t ErrorCode = 0;
    switch (code) {
    case 1:
        ServeReadCoils(context, RegNr, Count, values, request, ErrorCode);
        break;
    case 2:
        ServeReadInputBits(context, RegNr, Count, values, request, ErrorCode);
        break;
    case 3:
        FireReadHoldingRegisters(context, RegNr, Count, values.Registers, request, ErrorCode);
        break;
    case 4:
        FireReadInputRegisters(context, RegNr, Count, values.Registers, request, ErrorCode);
        break;
    case 5:
        GetCoilsFromBuffer(data + 2, 1, values.Coils);
        ServeWriteCoils(context, RegNr, Count, values, request, ErrorCode);
        break;
    case 6:
        values.Registers[0] = be16(data + 2);
        FireWriteRegisters(context, RegNr, Count, values.Registers, request, ErrorCode);
        break;
    case 15:
        // Refuses a count of 0 (the connection then closes unanswered).
        GetCoilsFromBuffer(data + 5, static_cast<uint16_t>(Count), values.Coils);
        ServeWriteCoils(context, RegNr, Count, values, request, ErrorCode);
        break;
    case 16:
        // Refuses a count of 0 or above the 126 registers of the value buffer.
        GetRegistersFromBuffer(data + 5, static_cast<uint16_t>(Count), values.Registers);
        FireWriteRegisters(context, RegNr, Count, values.Registers, request, ErrorCode);
        break;
    }
    if (ErrorCode == 0)
        SendNormalResponse(context, request, values);
    else
        SendExceptionResponse(context, ErrorCode, request);
}

namespace {

// Coil i of the record -> value i, for the coils that lie in both.
void coilsToValues(const ModCoilData& record, int32_t count, std::span<uint16_t> values)
{
    const std::size_t n = std::min({std::size_t(std::max(count, 0)), record.size(), values.size()});
    for (std::size_t i = 0; i < n; ++i)
        values[i] = record[i] ? 1 : 0;
}

} // namespace

void ModBusServer::ServeReadCoils(NetContext& context, int32_t RegNr, int32_t Count, ValueBuffer& values,
                                  const ModBusRequestBuffer& request, uint8_t& ErrorCode)
{
    ModCoilData record{};
    FireReadCoils(context, RegNr, Count, record, request, ErrorCode);
    coilsToValues(record, Count, values.Coils);
}

void ModBusServer::ServeReadInputBits(NetContext& context, int32_t RegNr, int32_t Count, ValueBuffer& values,
                                      const ModBusRequestBuffer& request, uint8_t& ErrorCode)
{
    ModCoilData record{};
    FireReadInputBits(context, RegNr, Count, record, request, ErrorCode);
    coilsToValues(record, Count, values.Coils);
}

void ModBusServer::ServeWriteCoils(NetContext& context, int32_t RegNr, int32_t Count, ValueBuffer& values,
                                   const ModBusRequestBuffer& request, uint8_t& ErrorCode)
{
    ModCoilData record{};
    const std::size_t n = std::min({std::size_t(std::max(Count, 0)), record.size(), values.Coils.size()});
    for (std::size_t i = 0; i < n; ++i)
        record[i] = values.Coils[i] == 1 ? 0xFF : 0;
    FireWriteCoils(context, RegNr, Count, record, request, ErrorCode);
}

void ModBusServer::SendNormalResponse(NetContext& context, const ModBusRequestBuffer& request,
                                      const ValueBuffer& values)
{
    if (!Active())
        return;
    ModBusResponseBuffer response{};
    auto* out = reinterpret_cast<uint8_t*>(&response);
    std::memcpy(out, bytesOf(request), 4); // transaction and protocol identifiers as received
    response.Header.UnitID = request.Header.UnitID;
    response.FunctionCode = request.FunctionCode;

    const uint16_t n = be16(request.DataBuffer.data() + 2);
    uint16_t length = 6;
    switch (request.FunctionCode) {
    case 1:
    case 2:
        if (n < 1 || n > 2000) {
            SendExceptionResponse(context, 4, request);
            return;
        }
        response.DataBuffer[0] = static_cast<uint8_t>((n + 7) / 8);
        PutCoilsIntoBuffer(&response.DataBuffer[1], n, values.Coils);
        length = static_cast<uint16_t>(response.DataBuffer[0] + 3);
        break;
    case 3:
    case 4:
        if (n < 1 || n > 125) {
            SendExceptionResponse(context, 4, request);
            return;
        }
        response.DataBuffer[0] = static_cast<uint8_t>(2 * n);
        PutRegistersIntoBuffer(&response.DataBuffer[1], n, values.Registers);
        length = static_cast<uint16_t>(2 * n + 3);
        break;
    default: // 5, 6, 15, 16: the echo of address and value or count
        std::memcpy(response.DataBuffer.data(), request.DataBuffer.data(), 4);
        break;
    }
    out[4] = static_cast<uint8_t>(length >> 8);
    out[5] = static_cast<uint8_t>(length & 0xFF);
    context.Write(out, std::size_t(length) + 6);
    if (LogEnabled)
        LogSent(context, response, length + 6);
}

void ModBusServer::SendExceptionResponse(NetContext& context, uint8_t code, const ModBusRequestBuffer& request)
{
    if (!Active())
        return;
    std::array<uint8_t, 9> frame{};
    std::memcpy(frame.data(), bytesOf(request), 4);
    frame[4] = 0;
    frame[5] = 3;
    frame[6] = request.Header.UnitID;
    frame[7] = request.FunctionCode | 0x80;
    frame[8] = code;
    context.Write(frame.data(), frame.size());
    if (LogEnabled)
        LogExceptionResponse(context, frame);
}

// ---------------------------------------------------------------------------
// Event dispatchers

void ModBusServer::FireError(const NetContext& Sender, uint8_t FunctionCode, uint8_t ErrorCode,
                             const ModBusRequestBuffer& RequestBuffer)
{
    if (OnError)
        OnError(Sender, FunctionCode, ErrorCode, RequestBuffer);
}

void ModBusServer::FireInvalidFunction(const NetContext& Sender, uint8_t FunctionCode,
                                       const ModBusRequestBuffer& RequestBuffer)
{
    if (OnInvalidFunction)
        OnInvalidFunction(Sender, FunctionCode, RequestBuffer);
}

void ModBusServer::FireReadHoldingRegisters(const NetContext& Sender, int32_t RegNr, int32_t Count,
                                            ModRegisterData& Data, const ModBusRequestBuffer& RequestBuffer,
                                            uint8_t& ErrorCode)
{
    if (OnReadHoldingRegisters)
        OnReadHoldingRegisters(Sender, RegNr, Count, Data, RequestBuffer, ErrorCode);
}

void ModBusServer::FireReadInputRegisters(const NetContext& Sender, int32_t RegNr, int32_t Count,
                                          ModRegisterData& Data, const ModBusRequestBuffer& RequestBuffer,
                                          uint8_t& ErrorCode)
{
    if (OnReadInputRegisters)
        OnReadInputRegisters(Sender, RegNr, Count, Data, RequestBuffer, ErrorCode);
}

void ModBusServer::FireReadCoils(const NetContext& Sender, int32_t RegNr, int32_t Count, ModCoilData& Data,
                                 const ModBusRequestBuffer& RequestBuffer, uint8_t& ErrorCode)
{
    if (OnReadCoils)
        OnReadCoils(Sender, RegNr, Count, Data, RequestBuffer, ErrorCode);
}

void ModBusServer::FireReadInputBits(const NetContext& Sender, int32_t RegNr, int32_t Count, ModCoilData& Data,
                                     const ModBusRequestBuffer& RequestBuffer, uint8_t& ErrorCode)
{
    if (OnReadInputBits)
        OnReadInputBits(Sender, RegNr, Count, Data, RequestBuffer, ErrorCode);
}

void ModBusServer::FireWriteCoils(const NetContext& Sender, int32_t RegNr, int32_t Count, const ModCoilData& Data,
                                  const ModBusRequestBuffer& RequestBuffer, uint8_t& ErrorCode)
{
    if (OnWriteCoils)
        OnWriteCoils(Sender, RegNr, Count, Data, RequestBuffer, ErrorCode);
}

void ModBusServer::FireWriteRegisters(const NetContext& Sender, int32_t RegNr, int32_t Count,
                                      const ModRegisterData& Data, const ModBusRequestBuffer& RequestBuffer,
                                      uint8_t& ErrorCode)
{
    if (OnWriteRegisters)
        OnWriteRegisters(Sender, RegNr, Count, Data, RequestBuffer, ErrorCode);
}

// ---------------------------------------------------------------------------
// Frame log

void ModBusServer::AppendLogLine(const std::string& kind, const std::string& peer, std::span<const uint8_t> bytes,
                                 int32_t count)
{
    if (!LogEnabled || LogFile.empty())
        return;
    std::lock_guard guard(LogLock);
    const std::string stamp = FormatLogTime(LogTimeFormat, std::chrono::system_clock::now());
    AppendLineToFile(LogFile, FormatLogLine(stamp, kind, peer, count, bytes));
}

void ModBusServer::LogReceived(const NetContext& context, const ModBusRequestBuffer& request, int32_t count)
{
    AppendLogLine("recv", context.PeerIP(), {bytesOf(request), sizeof request}, count);
}

void ModBusServer::LogSent(const NetContext& context, const ModBusResponseBuffer& response, int32_t count)
{
    AppendLogLine("sent", context.PeerIP(), {reinterpret_cast<const uint8_t*>(&response), sizeof response}, count);
}

void ModBusServer::LogExceptionResponse(const NetContext& context, std::span<const uint8_t, 9> frame)
{
    AppendLogLine("excp", context.PeerIP(), frame, 9);
}

} // namespace modbus
