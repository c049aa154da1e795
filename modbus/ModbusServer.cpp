/*
 * Runs the Modbus TCP request cycle inside each connection step of the TcpServer worker.
 * TakeRequest cuts one frame off the buffered input using the length in its header. HandleRequest
 * checks the unit and protocol identifiers and the exception bit, then Dispatch picks the handler
 * for the function code. Each handler checks the register range and data bytes, raises its event
 * through a virtual Fire method and returns a Reply, which Dispatch turns into a normal or an
 * exception response. With LogEnabled set, each request taken, response sent and exception sent
 * adds one line to LogFile under LogLock.
 */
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
    // Bytes 4 and 5 hold the big-endian length, which counts the unit identifier, function code
    // and data. For example, 00 06 makes a 12-byte frame (6 bytes before the data range plus 6). A
    // length of 1, or anything above 254, can never be a frame and is judged Bad.
    const uint16_t length = static_cast<uint16_t>(input[4] << 8 | input[5]);
    if (length < ModBusServer::MinFrameLength || length > ModBusServer::MaxFrameLength)
        return FrameState::Bad;
    size = std::size_t(length) + 6;
    return input.size() >= size ? FrameState::Complete : FrameState::Incomplete;
}

const uint8_t* bytesOf(const ModBusRequestBuffer& r)
{
    return reinterpret_cast<const uint8_t*>(&r);
}

} // namespace

ModBusServer::ModBusServer()
{
    // 502 is the registered Modbus TCP port.
    SetDefaultPort(502);
}

ModBusServer::~ModBusServer()
{
    // The workers run our step; end them before our members go.
    StopServing();
}

bool ModBusServer::ServeConnectionStep(NetContext& context)
{
    // While paused, no input is read; false becomes the step's result.
    if (Paused.load(std::memory_order_relaxed))
        return false;
    HandleRequest(context);
    return TcpServer::ServeConnectionStep(context);
}

bool ModBusServer::TakeRequest(NetContext& context, ModBusRequestBuffer& request, std::size_t& size)
{
    FrameState state = frameState(context.PeekInput(), size);
    // Only an empty buffer waits without a deadline; a partial frame goes straight to the timed
    // loop below.
    if (state == FrameState::Incomplete && context.InputSize() == 0) {
        // Idle: wait (or leave the wait to the server) until the peer sends,
        // ends, or the server closes us.
        context.WaitForInput(-1);
        // If nothing arrived (the peer ended or the connection was closed), or the server was
        // paused during the wait, no request is taken this step.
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
        // The wait is bounded by the time left, clamped to at least 1 ms so a zero or negative
        // count is never passed, and to INT_MAX to fit the int parameter.
        context.WaitForInput(static_cast<int>(std::clamp<long long>(left.count(), 1, INT_MAX)));
        if (context.Deferred())
            return false; // called again when more arrives or the time is up
        state = frameState(context.PeekInput(), size);
    }
    if (state == FrameState::Bad) {
        CloseUnframed(context);
        return false;
    }
    // Only size bytes are copied; the rest of request stays zero from HandleRequest, as Request's
    // record promises.
    std::memcpy(&request, context.PeekInput().data(), size);
    // Consuming exactly one frame leaves any request that followed it in the buffer for the next
    // step.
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
        // An unframed buffer can be larger than the record, so at most sizeof record bytes are
        // copied, while the logged count is everything that arrived.
        std::memcpy(&record, input.data(), std::min(input.size(), sizeof record));
        LogReceived(context, record, static_cast<int32_t>(input.size()));
    }
    context.Close();
}

void ModBusServer::HandleRequest(NetContext& context)
{
    // Zeroed so that bytes beyond what arrived read as 0 in the handlers and in the log.
    ModBusRequestBuffer request{};
    std::size_t size = 0;
    if (!TakeRequest(context, request, size))
        return;

    if (LogEnabled)
        LogReceived(context, request, static_cast<int32_t>(size));

    // UnitID 255 answers any unit. Otherwise a mismatched unit, or any protocol identifier other
    // than 0, gets ServerDeviceFailure with no event. A function code with bit 7 set is not
    // answered; it raises OnError with the code stripped of bit 7 and the first data byte as the
    // error code.
    if ((UnitID != 255 && UnitID != request.Header.UnitID) || request.Header.ProtocolID != 0)
        SendExceptionResponse(context, CodeOf(ModBusException::ServerDeviceFailure), request);
    else if (request.FunctionCode & ExceptionFlag)
        FireError(context, static_cast<uint8_t>(request.FunctionCode & ~ExceptionFlag), request.DataBuffer[0], request);
    else
        Dispatch(context, request, size);

    // OneShotConnection closes after every request taken, whether it was answered or not.
    if (OneShotConnection)
        context.Close();
}

void ModBusServer::Dispatch(NetContext& context, const ModBusRequestBuffer& request, std::size_t size)
{
    // The frame size minus 7 header bytes (unit included) and the function code leaves the data
    // bytes. For example, a 12-byte read frame has 4: address and quantity.
    const Request rq{context, request, size - 8}; // a frame holds at least unit and function code
    ModBusResponseBuffer response{};
    Reply reply;
    switch (ModBusFunction(request.FunctionCode)) {
    case ModBusFunction::ReadCoils:
        reply = ServeReadCoils(rq, response);
        break;
    case ModBusFunction::ReadDiscreteInputs:
        reply = ServeReadInputBits(rq, response);
        break;
    case ModBusFunction::ReadHoldingRegisters:
        reply = ServeReadHoldingRegisters(rq, response);
        break;
    case ModBusFunction::ReadInputRegisters:
        reply = ServeReadInputRegisters(rq, response);
        break;
    case ModBusFunction::WriteSingleCoil:
        reply = ServeWriteSingleCoil(rq, response);
        break;
    case ModBusFunction::WriteSingleRegister:
        reply = ServeWriteSingleRegister(rq, response);
        break;
    case ModBusFunction::WriteMultipleCoils:
        reply = ServeWriteMultipleCoils(rq, response);
        break;
    case ModBusFunction::WriteMultipleRegisters:
        reply = ServeWriteMultipleRegisters(rq, response);
        break;
    default:
        if (request.FunctionCode == 0)
            return; // no function at all: no answer, no event
        // An unserved code is answered with IllegalFunction before OnInvalidFunction runs, so that
        // handler cannot change the answer.
        SendExceptionResponse(context, CodeOf(ModBusException::IllegalFunction), request);
        FireInvalidFunction(context, request.FunctionCode, request);
        return;
    }
    // A Reply with Exception 0 carries Length, the value for the header's length field; otherwise
    // its code is sent as a 9-byte exception.
    if (reply.Exception == 0)
        SendNormalResponse(context, request, response, reply.Length);
    else
        SendExceptionResponse(context, reply.Exception, request);
}

std::optional<int32_t> ModBusServer::RegisterRange(const Request& request, int32_t Count) const
{
    // No 16-bit wrap: address 65535 with BaseRegister 1 is register 65536.
    const int32_t RegNr = int32_t(request.Word(0)) + BaseRegister;
    // Example: address 9, BaseRegister 1 and Count 10 give registers 10 to 19, accepted when
    // MinRegister <= 10 and 19 <= MaxRegister. The int32_t arithmetic keeps RegNr + Count - 1 from
    // wrapping past 65535.
    if (MinRegister > RegNr || RegNr + Count - 1 > MaxRegister)
        return std::nullopt;
    return RegNr;
}

ModBusServer::Reply ModBusServer::Echo(const Request& request, ModBusResponseBuffer& response)
{
    // Copies the address and the value or quantity as received (DataBuffer[0..3]); Length 6 counts
    // the unit, the function code and those four bytes.
    std::memcpy(response.DataBuffer.data(), request.Data(0), 4);
    return {0, 6};
}

// --- Reads: address, quantity. The event runs whatever the quantity; only
// then is a quantity that no response can carry refused.

template <ModBusServer::CoilReadFire Fire>
ModBusServer::Reply ModBusServer::ServeBitRead(const Request& request, ModBusResponseBuffer& response)
{
    const int32_t Count = request.Word(2);
    const auto RegNr = RegisterRange(request, Count);
    if (!RegNr)
        return Refuse(ModBusException::IllegalDataAddress);
    // The handler sets coils in a zeroed record; the answer carries those set
    // among the first Count, however many the handler touched.
    ModCoilData record{};
    uint8_t ErrorCode = 0;
    (this->*Fire)(request.Context, *RegNr, Count, record, request.Record, ErrorCode);
    if (ErrorCode != 0)
        return {ErrorCode};
    // A handler's ErrorCode is returned before this check, so an out-of-range quantity with a
    // failing handler gets the handler's code instead.
    if (Count < 1 || Count > MaxReadBitsQuantity)
        return Refuse(ModBusException::ServerDeviceFailure);
    CoilValues values{};
    // Only the first Count entries of record are read, and any value other than 0 counts as on.
    for (int32_t i = 0; i < Count; ++i)
        values[i] = record[i] ? 1 : 0;
    // Count 10 gives a byte count of 2 and Length 5: unit, function code, byte count and two data
    // bytes.
    response.DataBuffer[0] = static_cast<uint8_t>((Count + 7) / 8);
    PutCoilsIntoBuffer(&response.DataBuffer[1], static_cast<uint16_t>(Count), values);
    return {0, static_cast<uint16_t>(response.DataBuffer[0] + 3)};
}

ModBusServer::Reply ModBusServer::ServeReadCoils(const Request& request, ModBusResponseBuffer& response)
{
    return ServeBitRead<&ModBusServer::FireReadCoils>(request, response);
}

ModBusServer::Reply ModBusServer::ServeReadInputBits(const Request& request, ModBusResponseBuffer& response)
{
    return ServeBitRead<&ModBusServer::FireReadInputBits>(request, response);
}

template <ModBusServer::RegisterReadFire Fire>
ModBusServer::Reply ModBusServer::ServeRegisterRead(const Request& request, ModBusResponseBuffer& response)
{
    const int32_t Count = request.Word(2);
    const auto RegNr = RegisterRange(request, Count);
    if (!RegNr)
        return Refuse(ModBusException::IllegalDataAddress);
    ModRegisterData values{};
    uint8_t ErrorCode = 0;
    (this->*Fire)(request.Context, *RegNr, Count, values, request.Record, ErrorCode);
    if (ErrorCode != 0)
        return {ErrorCode};
    if (Count < 1 || Count > MaxReadRegistersQuantity)
        return Refuse(ModBusException::ServerDeviceFailure);
    // Count 3 gives a byte count of 6 and Length 9: unit, function code, byte count and six data
    // bytes.
    response.DataBuffer[0] = static_cast<uint8_t>(2 * Count);
    PutRegistersIntoBuffer(&response.DataBuffer[1], static_cast<uint16_t>(Count), values);
    return {0, static_cast<uint16_t>(2 * Count + 3)};
}

ModBusServer::Reply ModBusServer::ServeReadHoldingRegisters(const Request& request, ModBusResponseBuffer& response)
{
    return ServeRegisterRead<&ModBusServer::FireReadHoldingRegisters>(request, response);
}

ModBusServer::Reply ModBusServer::ServeReadInputRegisters(const Request& request, ModBusResponseBuffer& response)
{
    return ServeRegisterRead<&ModBusServer::FireReadInputRegisters>(request, response);
}

// --- Single writes: address, value. Answered with their echo.

ModBusServer::Reply ModBusServer::ServeWriteSingleCoil(const Request& request, ModBusResponseBuffer& response)
{
    const auto RegNr = RegisterRange(request, 1);
    if (!RegNr)
        return Refuse(ModBusException::IllegalDataAddress);
    // Address and value take four data bytes; a shorter request is refused with IllegalDataValue
    // rather than acting on the zeros past the frame.
    if (!request.Carries(4))
        return Refuse(ModBusException::IllegalDataValue);
    // The coil's state is bit 0 of the first value byte (FF 00 on, 00 00 off).
    CoilValues values{};
    GetCoilsFromBuffer(request.Data(2), 1, values);
    uint8_t ErrorCode = 0;
    ServeWriteCoils(request, *RegNr, 1, values, ErrorCode);
    return ErrorCode != 0 ? Reply{ErrorCode} : Echo(request, response);
}

ModBusServer::Reply ModBusServer::ServeWriteSingleRegister(const Request& request, ModBusResponseBuffer& response)
{
    const auto RegNr = RegisterRange(request, 1);
    if (!RegNr)
        return Refuse(ModBusException::IllegalDataAddress);
    if (!request.Carries(4))
        return Refuse(ModBusException::IllegalDataValue);
    ModRegisterData values{};
    // The register value is the big-endian word after the address.
    values[0] = request.Word(2);
    uint8_t ErrorCode = 0;
    FireWriteRegisters(request.Context, *RegNr, 1, values, request.Record, ErrorCode);
    return ErrorCode != 0 ? Reply{ErrorCode} : Echo(request, response);
}

// --- Multiple writes: address, quantity, byte count (not read), the values
// from DataBuffer[5] on. Answered with address and quantity.

ModBusServer::Reply ModBusServer::ServeWriteMultipleCoils(const Request& request, ModBusResponseBuffer& response)
{
    const int32_t Count = request.Word(2);
    const auto RegNr = RegisterRange(request, Count);
    if (!RegNr)
        return Refuse(ModBusException::IllegalDataAddress);
    // The data holds address, quantity and byte count, then one bit per coil; Count 10 needs 5 + 2
    // = 7 bytes.
    if (!request.Carries(5 + (std::size_t(Count) + 7) / 8))
        return Refuse(ModBusException::IllegalDataValue);
    // Refuses a quantity of 0 (the connection then closes unanswered).
    CoilValues values{};
    GetCoilsFromBuffer(request.Data(5), static_cast<uint16_t>(Count), values);
    uint8_t ErrorCode = 0;
    ServeWriteCoils(request, *RegNr, Count, values, ErrorCode);
    return ErrorCode != 0 ? Reply{ErrorCode} : Echo(request, response);
}

ModBusServer::Reply ModBusServer::ServeWriteMultipleRegisters(const Request& request, ModBusResponseBuffer& response)
{
    const int32_t Count = request.Word(2);
    const auto RegNr = RegisterRange(request, Count);
    if (!RegNr)
        return Refuse(ModBusException::IllegalDataAddress);
    // Two bytes per register follow the five-byte prefix; Count 3 needs 5 + 6 = 11 data bytes.
    if (!request.Carries(5 + 2 * std::size_t(Count)))
        return Refuse(ModBusException::IllegalDataValue);
    // Refuses a quantity of 0 or above the 126 registers of the value buffer
    // (the connection then closes unanswered).
    ModRegisterData values{};
    GetRegistersFromBuffer(request.Data(5), static_cast<uint16_t>(Count), values);
    uint8_t ErrorCode = 0;
    FireWriteRegisters(request.Context, *RegNr, Count, values, request.Record, ErrorCode);
    return ErrorCode != 0 ? Reply{ErrorCode} : Echo(request, response);
}

void ModBusServer::ServeWriteCoils(const Request& request, int32_t RegNr, int32_t Count, const CoilValues& values,
                                   uint8_t& ErrorCode)
{
    ModCoilData record{};
    // A negative Count becomes 0 and a Count above the record's size becomes that size, so the
    // loop stays inside record; the event still receives Count as given.
    const std::size_t n = std::min(std::size_t(std::max(Count, 0)), record.size());
    for (std::size_t i = 0; i < n; ++i)
        record[i] = values[i] == 1 ? 0xFF : 0;
    FireWriteCoils(request.Context, RegNr, Count, record, request.Record, ErrorCode);
}

// --- The answers

void ModBusServer::SendNormalResponse(NetContext& context, const ModBusRequestBuffer& request,
                                      ModBusResponseBuffer& response, uint16_t length)
{
    // A handler may have turned the server off during its event; in that case the request is
    // dropped without an answer.
    if (!Active())
        return;
    auto* out = reinterpret_cast<uint8_t*>(&response);
    // The first four bytes are copied as raw bytes, so the identifiers keep their byte order on
    // the wire.
    std::memcpy(out, bytesOf(request), 4); // transaction and protocol identifiers as received
    out[4] = static_cast<uint8_t>(length >> 8);
    out[5] = static_cast<uint8_t>(length & 0xFF);
    response.Header.UnitID = request.Header.UnitID;
    response.FunctionCode = request.FunctionCode;
    // Sends length plus the 6 bytes of identifiers and length field; Length 9 sends 15 bytes.
    context.Write(out, std::size_t(length) + 6);
    // The log receives the whole response record, with length + 6 as the count of bytes sent.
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
    // A length of 3 covers the unit identifier, the function code with bit 7 set, and the
    // exception code.
    frame[5] = 3;
    frame[6] = request.Header.UnitID;
    frame[7] = request.FunctionCode | ExceptionFlag;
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
    // Each Fire method is virtual, so a subclass can take the event instead of the assigned
    // handler; with no handler assigned, ErrorCode stays 0.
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
    // Without a handler Data stays zeroed, so the read is answered with registers of 0.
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
    // Without a handler every coil in the answer is off.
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
    // Without a handler the write is still answered with its echo, although nothing was stored.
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
    // Checked before taking the lock, so disabled logging never waits on LogLock.
    if (!LogEnabled || LogFile.empty())
        return;
    // The lock covers both the time stamp and the file append, so lines from connections served at
    // once do not interleave. If LogFile cannot be opened or written, std::ios_base::failure is
    // thrown out of the step that logged, and the guard releases the lock.
    std::lock_guard guard(LogLock);
    const std::string stamp = FormatLogTime(LogTimeFormat, std::chrono::system_clock::now());
    AppendLineToFile(LogFile, FormatLogLine(stamp, kind, peer, count, bytes));
}

void ModBusServer::LogReceived(const NetContext& context, const ModBusRequestBuffer& request, int32_t count)
{
    // The whole record is passed, including bytes past what arrived; count tells how many bytes
    // arrived.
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
