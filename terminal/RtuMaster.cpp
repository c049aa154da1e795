/*
 * Follows one Modbus RTU request and its answer, byte by byte. Each Begin method resets the lamps,
 * records the awaited slave and function through Start, builds the frame and arms the two-tick
 * time-out. Receive keeps the answer's first bytes and matches the slave byte, then the function
 * byte. It collects read data by position and calls Judge, which checks the CRC once the full
 * length is in; only then is a read value passed to ShowValue.
 */
#include "RtuMaster.h"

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
    // Slave 0 and function 0 match no byte, so bytes that arrive later only advance the count.
    m_expectedSlave = 0;
    m_expectedFunction = 0;
    m_rxCount = 0;
    m_slaveMatched = false;
    m_replyIsException = false;
    m_answerJudged = true; // nothing awaited, nothing to judge
    m_pendingValue.reset();
    SetLamp(1, StatusGreen);
    SetLamp(2, StatusGreen);
    m_timeoutTicks = 0;
}

// The part every request shares once its lamps are green. SlaveMatched and
// ReplyIsException are left as the last answer set them.
void RtuMaster::Start(std::uint8_t slave, std::uint8_t function)
{
    m_expectedSlave = slave;
    m_modbusFunction = function;
    m_expectedFunction = m_modbusFunction;
    m_rxCount = 0;
    // Clearing the pending value keeps a value from the previous read from being shown for this
    // one.
    m_answerJudged = false;
    m_pendingValue.reset();
}

std::optional<Rtu::Frame> RtuMaster::BeginSend(std::uint8_t slave, std::uint16_t startRegister,
                                               std::span<const std::uint8_t> data, bool bigEndian)
{
    // Disarmed before the lamp calls, since the window runs its event loop in them and a Tick
    // there must not count down the old request.
    m_timeoutTicks = 0;
    SetLamp(1, StatusGreen);
    SetLamp(2, StatusGreen);
    Start(slave, Rtu::FunctionWriteMultiple);
    // An oversized send keeps Start's state, but no frame goes out and the time-out stays 0.
    if (data.size() > Rtu::MaxSendBytes) {
        SetLamp(2, StatusRed);
        return std::nullopt;
    }
    Rtu::Frame frame = Rtu::BuildSendFrame(slave, startRegister, data, bigEndian);
    // Two ticks of the one-second timer: lamp 2 turns red one to two seconds later unless a
    // function byte arrives.
    m_timeoutTicks = 2;
    return frame;
}

Rtu::Frame RtuMaster::BeginRead(std::uint8_t slave, std::uint16_t reg, std::optional<int> quantity)
{
    m_timeoutTicks = 0;
    SetLamp(1, StatusGreen);
    SetLamp(2, StatusGreen);
    Start(slave, Rtu::FunctionReadHolding);
    // Any quantity but 2, including none, asks for one register, e.g. 3 gives quantity 1 and 2
    // data bytes.
    m_readQuantity = quantity.value_or(1) == 2 ? 2 : 1;
    m_dataBytesLeft = static_cast<std::int16_t>(2 * m_readQuantity);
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

void RtuMaster::Receive(std::uint8_t b)
{
    ++m_rxCount;
    if (m_rxCount >= 1 && m_rxCount <= AnswerKeep)
        m_answer[m_rxCount - 1] = b;

    // The function byte is looked for before the slave byte, so it is only
    // found from the byte after the slave byte on.
    if (m_slaveMatched && (b & 0x7F) == m_expectedFunction) {
        m_expectedSlave = 0;
        m_timeoutTicks = 0;
        // E.g. 0x83 answering a read is function 3 with the exception bit set, so lamp 1 turns red
        // and Judge skips this answer.
        m_replyIsException = (b & 0x80) != 0;
        SetLamp(1, m_replyIsException ? StatusRed : StatusGreen);
        SetLamp(2, StatusGreen);
        m_slaveMatched = false;
    }
    if (m_expectedSlave != 0 && b == m_expectedSlave)
        m_slaveMatched = true;

    // For one register, bytes 4 and 5 bring m_dataBytesLeft from 2 to 0 and the value is copied.
    // The CRC bytes 6 and 7 still reach m_readValue, but the copy is already taken.
    if (!m_replyIsException && m_expectedFunction == Rtu::FunctionReadHolding) {
        if (m_rxCount >= 4 && m_rxCount <= 7)
            m_readValue[m_rxCount - 4] = b;
        if (m_rxCount > 3) {
            --m_dataBytesLeft;
            if (m_dataBytesLeft == 0)
                m_pendingValue = m_readValue;
        }
    }
    Judge();
}

bool RtuMaster::AnswerCrcChecks(int length) const
{
    // Modbus sends the CRC low byte first, e.g. a 7-byte read answer has its CRC over bytes 0 to
    // 4.
    const auto body = std::span<const std::uint8_t>(m_answer.data(), static_cast<std::size_t>(length - 2));
    const std::uint16_t crc = Rtu::Crc16(body);
    return m_answer[length - 2] == (crc & 0xFF) && m_answer[length - 1] == (crc >> 8);
}

void RtuMaster::Judge()
{
    if (m_answerJudged || m_replyIsException)
        return;
    if (m_expectedFunction == Rtu::FunctionReadHolding) {
        // Slave, function, byte count, 2 bytes per register and 2 CRC bytes: 7 bytes for one
        // register, 9 for two.
        const int length = 5 + 2 * m_readQuantity;
        if (m_rxCount != length)
            return;
        // Set before the check, so later bytes of the same answer are never judged again.
        m_answerJudged = true;
        if (!AnswerCrcChecks(length)) {
            SetLamp(1, StatusRed);
            return;
        }
        if (m_pendingValue && m_out.ShowValue) {
            // A copy, so the callback keeps the checked bytes even if it re-enters and starts a
            // new read.
            const ReadValueBuffer value = *m_pendingValue;
            m_out.ShowValue(value);
        }
    } else if (m_expectedFunction == Rtu::FunctionWriteSingle
               || m_expectedFunction == Rtu::FunctionWriteMultiple) {
        if (m_rxCount != 8)
            return;
        m_answerJudged = true;
        if (!AnswerCrcChecks(8))
            SetLamp(1, StatusRed);
    }
}

void RtuMaster::Tick()
{
    // Counts only while armed; reaching zero turns lamp 2 red once.
    if (m_timeoutTicks > 0) {
        --m_timeoutTicks;
        if (m_timeoutTicks == 0)
            SetLamp(2, StatusRed);
    }
}
