/*
 * Tracks one Modbus request at a time. A Begin call resets the answer state through Start, returns
 * the frame to write and arms a two-tick time-out. Receive feeds bytes to Take, which stores each
 * one and asks Judge. Conclude settles the verdict and clears m_awaited, so later bytes are only
 * counted. The outputs are called last because they may re-enter and start a new request, which
 * m_requests lets Receive notice.
 */
#include "core/RtuMaster.h"

#include <algorithm>

RtuMaster::RtuMaster(ReadValueBuffer& readValue, Outputs outputs)
    : m_readValue(readValue), m_out(std::move(outputs))
{
}

void RtuMaster::SetLamp(int lamp, std::uint8_t state)
{
    if (m_out.Lamp)
        m_out.Lamp(lamp, state);
}

void RtuMaster::Connected()
{
    // Bumping the request counter stops a Receive batch in progress, just as a new request does.
    ++m_requests;
    m_expectedSlave = 0;
    m_expectedFunction = 0;
    m_rxCount = 0;
    m_awaited = false;
    m_answerLength = 0;
    SetLamp(1, StatusGreen);
    SetLamp(2, StatusGreen);
    m_timeoutTicks = 0;
}

// The part every request shares once its lamps are green: nothing of an
// earlier answer carries over into this one.
void RtuMaster::Start(std::uint8_t slave, std::uint8_t function)
{
    ++m_requests;
    m_expectedSlave = slave;
    m_modbusFunction = function;
    m_expectedFunction = m_modbusFunction;
    m_rxCount = 0;
    m_answerLength = 0;
    // Nobody answers a broadcast to slave 0.
    m_awaited = slave != 0;
}

std::optional<Rtu::Frame> RtuMaster::BeginSend(std::uint8_t slave, std::uint16_t startRegister,
                                               std::span<const std::uint8_t> data, bool bigEndian)
{
    // Disarmed before the lamp calls, so a Tick run while the outputs re-enter cannot turn lamp 2
    // red for the previous request.
    m_timeoutTicks = 0;
    SetLamp(1, StatusGreen);
    SetLamp(2, StatusGreen);
    Start(slave, Rtu::FunctionWriteMultiple);
    if (data.size() > Rtu::MaxSendBytes) {
        m_awaited = false; // nothing goes out, so nothing comes back for it
        SetLamp(2, StatusRed);
        return std::nullopt;
    }
    Rtu::Frame frame = Rtu::BuildSendFrame(slave, startRegister, data, bigEndian);
    // Armed only once the frame is built. The first Tick brings it to 1 and the second to 0, which
    // turns lamp 2 red unless an answer was concluded before.
    m_timeoutTicks = 2;
    return frame;
}

Rtu::Frame RtuMaster::BeginRead(std::uint8_t slave, std::uint16_t reg, std::optional<int> quantity)
{
    m_timeoutTicks = 0;
    SetLamp(1, StatusGreen);
    SetLamp(2, StatusGreen);
    Start(slave, Rtu::FunctionReadHolding);
    // Any quantity other than 2, including none, asks for one register. The answer then stays
    // within LongestAnswer: 5 + 2 × 2 = 9 bytes at most.
    m_readQuantity = quantity.value_or(1) == 2 ? 2 : 1;
    Rtu::Frame frame = Rtu::BuildReadFrame(slave, reg, static_cast<std::uint16_t>(m_readQuantity));
    m_timeoutTicks = 2;
    return frame;
}

Rtu::Frame RtuMaster::BeginWrite(std::uint8_t slave, std::uint16_t reg, std::uint16_t value, bool bigEndian)
{
    m_timeoutTicks = 0;
    SetLamp(1, StatusGreen);
    SetLamp(2, StatusGreen);
    Start(slave, Rtu::FunctionWriteSingle);
    Rtu::Frame frame = Rtu::BuildWriteFrame(slave, reg, value, bigEndian);
    m_timeoutTicks = 2;
    return frame;
}

void RtuMaster::Receive(std::span<const std::uint8_t> bytes)
{
    // Snapshot of the counter: if Take's outputs start a new request, the rest of this batch is
    // dropped instead of being taken as that request's answer.
    const unsigned request = m_requests;
    for (const std::uint8_t b : bytes) {
        if (m_requests != request)
            return;
        Take(b);
    }
}

void RtuMaster::Take(std::uint8_t b)
{
    ++m_rxCount;
    if (!m_awaited)
        return; // bytes after the answer, or with none awaited
    // Stays within the array: Judge concludes at the latest when the expected length is reached,
    // and that length is 5, 7, 8 or 9.
    m_answer[static_cast<std::size_t>(m_answerLength++)] = b;
    if (const Verdict verdict = Judge(); verdict != Verdict::Incomplete)
        Conclude(verdict);
}

// The answer so far against the request, judged as early as it can be.
RtuMaster::Verdict RtuMaster::Judge() const
{
    const int have = m_answerLength;
    // The first byte alone decides a wrong slave, so one stray byte ends the request at once with
    // lamp 2 red.
    if (m_answer[0] != m_expectedSlave)
        return Verdict::Wrong;
    if (have < 2)
        return Verdict::Incomplete;

    const std::uint8_t function = m_answer[1];
    // For example, a read (3) answered with function 0x83 is an exception of 5 bytes: slave,
    // function, code, CRC low, CRC high.
    const bool exception = function == (m_expectedFunction | 0x80);
    int length = 8;
    if (exception) {
        length = 5;
    } else if (function != m_expectedFunction) {
        return Verdict::Wrong;
    } else if (m_expectedFunction == Rtu::FunctionReadHolding) {
        if (have < 3)
            return Verdict::Incomplete;
        const int dataBytes = 2 * m_readQuantity;
        if (m_answer[2] != dataBytes)
            return Verdict::Wrong; // not the quantity asked for
        // Worked: a two-register read expects byte count 4 and 9 bytes in all.
        length = 5 + dataBytes;
    }
    if (have < length)
        return Verdict::Incomplete;

    // The CRC covers all but the last two bytes, which must hold it low byte first, as AppendCrc
    // sends it.
    const auto body = std::span<const std::uint8_t>(m_answer.data(), static_cast<std::size_t>(length - 2));
    const std::uint16_t crc = Rtu::Crc16(body);
    if (m_answer[length - 2] != (crc & 0xFF) || m_answer[length - 1] != (crc >> 8))
        return Verdict::Wrong;
    return exception ? Verdict::Exception : Verdict::Good;
}

void RtuMaster::Conclude(Verdict verdict)
{
    // All state first: the lamps below may run a new request.
    m_awaited = false;
    m_timeoutTicks = 0;
    const bool read = m_expectedFunction == Rtu::FunctionReadHolding;
    if (verdict == Verdict::Good && read)
        std::copy_n(m_answer.begin() + 3, 2 * m_readQuantity, m_readValue.begin());
    const ReadValueBuffer value = m_readValue;

    switch (verdict) {
    case Verdict::Good:
        SetLamp(1, StatusGreen);
        SetLamp(2, StatusGreen);
        if (read && m_out.ShowValue)
            m_out.ShowValue(value);
        break;
    case Verdict::Exception:
        SetLamp(1, StatusRed);
        SetLamp(2, StatusGreen);
        break;
    case Verdict::Wrong:
        // Lamp 1 keeps the green the Begin call gave it.
        SetLamp(2, StatusRed);
        break;
    case Verdict::Incomplete:
        break;
    }
}

void RtuMaster::Tick()
{
    // Disarmed at zero, so only the tick that reaches zero turns lamp 2 red, once per request.
    if (m_timeoutTicks > 0) {
        --m_timeoutTicks;
        if (m_timeoutTicks == 0)
            SetLamp(2, StatusRed);
    }
}
