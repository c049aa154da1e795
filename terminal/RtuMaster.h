// The request and answer bookkeeping of the Modbus RTU master, free of widgets
// and of the serial port: it builds the request frames, follows the answer
// byte by byte and runs the two-tick answer time-out. What it observes leaves
// through its outputs: lamp changes and the value bytes to show.
//
// The answer is followed as the terminal always did: the slave byte and then
// the function byte are looked for, and the data bytes of a read are taken by
// their position since the request. On top of that an answer is judged by its
// CRC once its full length has arrived (5 + 2 x quantity bytes for a read,
// 8 bytes for a write): a read value is shown only when the CRC checks, and a
// bad CRC turns the answer lamp red, so a corrupted or shifted answer can no
// longer pass for a good one.
#pragma once

#include "RtuFrames.h"
#include "ValueFormats.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

class RtuMaster {
public:
    static constexpr std::uint8_t StatusRed = 0;
    static constexpr std::uint8_t StatusGreen = 1;

    struct Outputs {
        // Lamp 1 ("Answer") or 2 ("Timeout OR Data-Qty") takes a state. The
        // window lets its event loop run in here, so any operation of this
        // class may be re-entered from it.
        std::function<void(int lamp, std::uint8_t state)> Lamp;
        // A read answer's value is complete and checked: show `bytes` in the
        // format selected now.
        std::function<void(const ReadValueBuffer& bytes)> ShowValue;
    };

    // `readValue` receives the 4th to 7th byte after each read request.
    RtuMaster(ReadValueBuffer& readValue, Outputs outputs);

    // Forget any pending request; both lamps green.
    void Connected();

    // The three requests, run once the port can take a frame. Each sets both
    // lamps green, notes the awaited slave and function, and arms the
    // time-out. The send returns nothing when `data` exceeds the send limit:
    // lamp 2 then turns red and no time-out runs.
    std::optional<Rtu::Frame> BeginSend(std::uint8_t slave, std::uint16_t startRegister,
                                        std::span<const std::uint8_t> data, bool bigEndian);
    // `quantity` is the register count of the selected format (1 or 2); a read
    // without a valid format asks for one register.
    Rtu::Frame BeginRead(std::uint8_t slave, std::uint16_t reg, std::optional<int> quantity);
    Rtu::Frame BeginWrite(std::uint8_t slave, std::uint16_t reg, std::uint16_t value, bool bigEndian);

    // One received byte, in arrival order.
    void Receive(std::uint8_t b);

    // One tick of the one-second status timer.
    void Tick();

    // State, for the window and for tests.
    std::uint8_t ModbusFunction() const { return m_modbusFunction; }
    std::uint8_t ExpectedFunction() const { return m_expectedFunction; }
    std::uint8_t ExpectedSlave() const { return m_expectedSlave; }
    std::uint16_t RxCount() const { return m_rxCount; }
    std::int16_t DataBytesLeft() const { return m_dataBytesLeft; }
    bool SlaveMatched() const { return m_slaveMatched; }
    bool ReplyIsException() const { return m_replyIsException; }
    int TimeoutTicks() const { return m_timeoutTicks; }

private:
    void Start(std::uint8_t slave, std::uint8_t function);
    void Judge();
    bool AnswerCrcChecks(int length) const;
    void SetLamp(int lamp, std::uint8_t state);

    ReadValueBuffer& m_readValue;
    Outputs m_out;

    std::uint8_t m_modbusFunction = 0;
    std::uint8_t m_expectedFunction = 0;
    std::uint8_t m_expectedSlave = 0;
    std::uint16_t m_rxCount = 0;
    std::int16_t m_dataBytesLeft = 0;
    bool m_slaveMatched = false;
    bool m_replyIsException = false;
    int m_timeoutTicks = 0;

    // The answer's first bytes since the request, for its CRC judgement.
    static constexpr int AnswerKeep = 9;
    std::array<std::uint8_t, AnswerKeep> m_answer{};
    int m_readQuantity = 1;
    bool m_answerJudged = false;
    // The value bytes as they stood when the last awaited data byte arrived;
    // shown only once the answer's CRC has checked.
    std::optional<ReadValueBuffer> m_pendingValue;
};
