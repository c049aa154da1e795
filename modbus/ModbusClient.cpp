#include "ModbusClient.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace modbus {

namespace {

void putBE16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v & 0xFF);
}

bool readsBits(uint8_t code)
{
    return code == CodeOf(ModBusFunction::ReadCoils) || code == CodeOf(ModBusFunction::ReadDiscreteInputs);
}

bool readsRegisters(uint8_t code)
{
    return code == CodeOf(ModBusFunction::ReadHoldingRegisters) || code == CodeOf(ModBusFunction::ReadInputRegisters);
}

// The Length that an answer to a request with requestCode must carry, from
// the answer's function code and first data byte (a read's byte count); 0
// when no Length is owed (another function code: a mismatch whatever it
// carries).
std::size_t owedLength(uint8_t requestCode, uint8_t answerCode, uint8_t byteCount)
{
    if (answerCode == (requestCode | ExceptionFlag))
        return 3; // the exception code
    if (answerCode != requestCode)
        return 0;
    if (readsBits(requestCode) || readsRegisters(requestCode))
        return byteCount + 3u; // unit, function code, byte count and the bytes it counts
    return 6; // unit, function code and the 4-byte echo
}

uint8_t* bytesOf(ModBusRequestBuffer& r) { return reinterpret_cast<uint8_t*>(&r); }
uint8_t* bytesOf(ModBusResponseBuffer& r) { return reinterpret_cast<uint8_t*>(&r); }

void refuseOverOneRequest(const char* verb, std::size_t asked, const char* unit, std::size_t most)
{
    if (asked > most)
        throw ModBusError("Cannot " + std::string(verb) + " " + std::to_string(asked) + " " + unit +
                          " in one request (at most " + std::to_string(most) + "); nothing was sent");
}

} // namespace

// Opens the connection for one operation when AutoConnect asks for it and
// closes it again however the operation ends.
class ModBusClient::ConnectionScope {
public:
    explicit ConnectionScope(ModBusClient& c) : client_(c)
    {
        if (client_.AutoConnect && !client_.Connected()) {
            client_.OpenConnection();
            opened_ = true;
        }
    }
    ~ConnectionScope()
    {
        if (opened_)
            client_.Disconnect();
    }
    ConnectionScope(const ConnectionScope&) = delete;
    ConnectionScope& operator=(const ConnectionScope&) = delete;

private:
    ModBusClient& client_;
    bool opened_ = false;
};

ModBusClient::ModBusClient()
{
    Port = 502;
}

void ModBusClient::OpenConnection()
{
    TcpClient::OpenConnection();
    LastTransactionID = 0;
}

uint16_t ModBusClient::NextTransactionID()
{
    LastTransactionID = LastTransactionID == 65535 ? 0 : static_cast<uint16_t>(LastTransactionID + 1);
    return LastTransactionID;
}

void ModBusClient::FireResponseError(uint8_t functionCode, uint8_t errorCode, const ModBusResponseBuffer& response)
{
    if (OnResponseError)
        OnResponseError(functionCode, errorCode, response);
}

void ModBusClient::FireResponseMismatch(uint8_t requestCode, uint8_t responseCode,
                                        const ModBusResponseBuffer& response)
{
    if (OnResponseMismatch)
        OnResponseMismatch(requestCode, responseCode, response);
}

ModBusClient::Answer ModBusClient::ReadAnswer(ModBusResponseBuffer& response, const uint8_t (&id)[2],
                                             uint8_t functionCode)
{
    using Clock = std::chrono::steady_clock;
    const bool wait = TimeOut > 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(TimeOut);

    // Moves input into dest until it holds need bytes. False when they are not
    // all there by the deadline; without a time-out, when no more has arrived.
    auto fill = [&](uint8_t* dest, std::size_t& have, std::size_t need) {
        for (;;) {
            have += TakeBytes(dest + have, need - have);
            if (have == need)
                return true;
            if (!wait) {
                if (!WaitForInput(0))
                    return false;
                continue;
            }
            if (PeerClosed()) {
                Disconnect();
                throw TcpError("Connection closed by peer before the answer was complete");
            }
            // Rounded up: the wait never ends before the time-out.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return false;
            int ms = static_cast<int>(std::min<long long>(left, 1 << 30));
            if (ReadTimeout > 0)
                ms = std::min(ms, ReadTimeout);
            WaitForInput(ms);
        }
    };

    uint8_t* out = bytesOf(response);
    for (;;) {
        // One frame: the six bytes up to and with Length first, then as many
        // bytes as Length says.
        std::memset(&response, 0, sizeof response);
        std::size_t have = 0;
        bool whole = fill(out, have, 6);
        const std::size_t length = whole ? out[4] * 256u + out[5] : 0;
        if (whole && (length < MinAnswerLength || length > MaxAnswerLength)) {
            // No answer carries such a Length, so where this frame ends is
            // unknown: waiting for the bytes it claims could swallow a later
            // answer or never end. What has come of it goes to the event.
            if (length > MaxAnswerLength)
                TakeBytes(out + have, ModBusFrameSize - have);
            return Answer::Malformed;
        }
        const std::size_t frame = length + 6;
        const bool ours = have >= 2 && out[0] == id[0] && out[1] == id[1];
        if (whole && ours) {
            // Function code and byte count tell the Length the answer owes;
            // one that disagrees is judged at once, without waiting for bytes
            // that may never come (or would belong to no frame).
            whole = fill(out, have, std::min(frame, ModBusHeaderSize + 2));
            const std::size_t owed = whole ? owedLength(functionCode, response.FunctionCode, out[8]) : 0;
            const bool oddRegisters = readsRegisters(functionCode) &&
                                      response.FunctionCode == functionCode && out[8] % 2 == 1;
            if ((owed != 0 && owed != length) || oddRegisters)
                return Answer::Malformed;
        }
        if (whole)
            whole = fill(out, have, frame);
        // The late answer of an earlier request: dropped, and the wait goes on
        // for this one's (never past the deadline, however many come; without
        // a time-out, only through what has arrived).
        if (whole && !ours && (wait ? Clock::now() < deadline : InputBufferCount() > 0))
            continue;
        if (wait && !(whole && ours))
            return Answer::TimedOut;
        // Without a time-out, what has arrived is judged as it is: part of
        // this request's answer is a frame cut short.
        if (ours && !whole)
            return Answer::Malformed;
        if (!ours)
            std::memset(&response, 0, sizeof response);
        return Answer::Taken;
    }
}

bool ModBusClient::ExecuteTransaction(ModBusFunction function, uint16_t registerNumber, uint16_t count,
                                      std::span<uint16_t> values, bool odd)
{
    const uint8_t functionCode = CodeOf(function);
    // The check also reads what is waiting: bytes left over from an earlier
    // exchange (a late answer after a time-out) must never be taken as this
    // request's answer.
    CheckForDisconnect();
    if (InputBufferCount() > 0)
        DiscardInput();

    ModBusRequestBuffer request;
    ModBusResponseBuffer response;
    std::memset(&request, 0, sizeof request);
    std::memset(&response, 0, sizeof response);

    uint8_t* frame = bytesOf(request);
    const uint16_t id = NextTransactionID();
    frame[0] = static_cast<uint8_t>(id & 0xFF); // low byte first, unlike every other field
    frame[1] = static_cast<uint8_t>(id >> 8);
    const uint16_t address = static_cast<uint16_t>(registerNumber - BaseRegister);
    request.Header.UnitID = UnitID;
    request.FunctionCode = functionCode;
    uint8_t* data = request.DataBuffer.data();
    putBE16(data, address);

    const uint16_t first = values.empty() ? 0 : values[0];
    uint16_t length = 6;
    switch (function) {
    case ModBusFunction::ReadCoils:
    case ModBusFunction::ReadDiscreteInputs:
        putBE16(data + 2, std::min<uint16_t>(count, MaxReadBitsQuantity));
        break;
    case ModBusFunction::ReadHoldingRegisters:
    case ModBusFunction::ReadInputRegisters:
        putBE16(data + 2, std::min<uint16_t>(count, MaxReadRegisters));
        break;
    case ModBusFunction::WriteSingleCoil:
        putBE16(data + 2, first != 0 ? 0xFF00 : 0x0000);
        break;
    case ModBusFunction::WriteSingleRegister:
        putBE16(data + 2, first);
        break;
    case ModBusFunction::WriteMultipleCoils: {
        const uint16_t q = std::min<uint16_t>(count, MaxWriteCoils);
        putBE16(data + 2, q);
        data[4] = static_cast<uint8_t>((q + 7) / 8);
        PutCoilsIntoBuffer(data + 5, q, values);
        length = static_cast<uint16_t>(data[4] + 7);
        break;
    }
    case ModBusFunction::WriteMultipleRegisters: {
        const uint16_t q = std::min<uint16_t>(count, MaxWriteRegisters);
        putBE16(data + 2, q);
        data[4] = static_cast<uint8_t>(odd ? 2 * q - 1 : 2 * q);
        PutRegistersIntoBuffer(data + 5, q, values);
        length = static_cast<uint16_t>(2 * q + 7);
        break;
    }
    default:
        throw ModBusError("Unsupported Modbus function code " + std::to_string(functionCode));
    }
    putBE16(frame + 4, length);

    WriteBytes(std::span<const uint8_t>(frame, length + 6u));

    switch (ReadAnswer(response, {frame[0], frame[1]}, functionCode)) {
    case Answer::TimedOut:
        return false;
    case Answer::Malformed:
        // The frame's Length cannot be trusted to say where it ends, so the
        // rest of it could be taken for the start of the next answer on this
        // connection. A fresh connection starts clean.
        Disconnect();
        FireResponseMismatch(functionCode, response.FunctionCode, response);
        return false;
    case Answer::Taken:
        break;
    }

    const uint8_t* answer = response.DataBuffer.data();
    if (response.FunctionCode == functionCode) {
        // The frame is whole and its Length is the one its byte count owes.
        if (readsBits(functionCode))
            GetCoilsFromBuffer(answer + 1,
                               static_cast<uint16_t>(std::min<int>(answer[0] * 8, MaxReadBitsQuantity)), values);
        else if (readsRegisters(functionCode))
            GetRegistersFromBuffer(answer + 1,
                                   static_cast<uint16_t>(std::min<int>(answer[0] / 2, MaxReadRegistersQuantity)),
                                   values);
        return true;
    }
    if (response.FunctionCode == (functionCode | ExceptionFlag)) {
        FireResponseError(functionCode, answer[0], response);
        return false;
    }
    FireResponseMismatch(functionCode, response.FunctionCode, response);
    return false;
}

bool ModBusClient::ReadHoldingRegisters(uint16_t registerNumber, uint16_t count, std::span<uint16_t> values)
{
    refuseOverOneRequest("read", count, "registers", MaxReadRegisters);
    ConnectionScope scope(*this);
    std::vector<uint16_t> local(count, 0);
    const bool result = ExecuteTransaction(ModBusFunction::ReadHoldingRegisters, registerNumber, count, local, false);
    // Also on false: the caller then reads zeros rather than stale values.
    std::copy_n(local.begin(), std::min<std::size_t>(count, values.size()), values.begin());
    return result;
}

bool ModBusClient::WriteSingleRegister(uint16_t registerNumber, uint16_t value)
{
    ConnectionScope scope(*this);
    uint16_t one[1] = {value};
    return ExecuteTransaction(ModBusFunction::WriteSingleRegister, registerNumber, 0, one, false);
}

bool ModBusClient::WriteMultipleRegisters(uint16_t registerNumber, std::span<const uint16_t> values, bool odd)
{
    refuseOverOneRequest("write", values.size(), "registers", MaxWriteRegisters);
    ConnectionScope scope(*this);
    std::vector<uint16_t> local(values.begin(), values.end());
    return ExecuteTransaction(ModBusFunction::WriteMultipleRegisters, registerNumber,
                              static_cast<uint16_t>(local.size()), local, odd);
}

bool ModBusClient::WriteBytesAsRegisters(uint16_t registerNumber, std::span<const uint8_t> text, int32_t count,
                                         bool allowOdd, bool lowByteFirst)
{
    if (text.empty())
        return false;
    if (count < 0)
        count = 0;
    refuseOverOneRequest("write", static_cast<std::size_t>(count), "bytes", 2 * MaxWriteRegisters);
    const std::size_t n = (static_cast<std::size_t>(count) + 1) / 2;
    std::vector<uint16_t> regs(n, 0);
    // Never read past the end of text, whatever count says.
    const std::size_t bytes = std::min<std::size_t>(static_cast<std::size_t>(count), text.size());
    for (std::size_t i = 0; i < n; ++i) {
        const uint8_t a = 2 * i < bytes ? text[2 * i] : 0;
        const uint8_t b = 2 * i + 1 < bytes ? text[2 * i + 1] : 0;
        regs[i] = lowByteFirst ? static_cast<uint16_t>(b << 8 | a) : static_cast<uint16_t>(a << 8 | b);
    }
    const bool odd = allowOdd && (count % 2 == 1);
    return WriteMultipleRegisters(registerNumber, regs, odd);
}

} // namespace modbus
