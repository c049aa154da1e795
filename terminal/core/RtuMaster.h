// The request and answer bookkeeping of the Modbus RTU master, free of widgets
// and of the serial port: it builds the request frames, collects the answer
// byte by byte and runs the two-tick answer time-out. What it observes leaves
// through its outputs: lamp changes and the value bytes to show.
//
// The answer is the run of bytes received since the request was written. It
// counts only as a whole: its slave byte, its function byte (or the function
// with bit 7 set, for an exception), its length (5 + the byte count for a
// read, the byte count being 2 x the quantity asked; 8 for a write; 5 for an
// exception) and its CRC must all fit the request. Until then nothing is
// shown and the time-out keeps running, so a half answer ends in a red
// time-out lamp like no answer at all. An answer that cannot fit any more is
// judged at once: lamp 2 turns red and no value is shown.
#pragma once

#include "core/RtuFrames.h"
#include "core/ValueFormats.h"

#include <array>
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
        // A good read answer has arrived: show `bytes` in the format selected
        // now.
        std::function<void(const ReadValueBuffer& bytes)> ShowValue;
    };

    // A good read answer's data bytes are copied to the front of `readValue`
    // (2 or 4 bytes); the rest of it keeps the earlier read's bytes.
    RtuMaster(ReadValueBuffer& readValue, Outputs outputs);

    // Forget any pending request; both lamps green.
    void Connected();

    // The three requests, run once the port can take a frame. Each sets both
    // lamps green, starts awaiting its answer afresh and arms the time-out.
    // The send returns nothing when `data` exceeds the send limit: lamp 2 then
    // turns red, no time-out runs and no answer is awaited.
    std::optional<Rtu::Frame> BeginSend(std::uint8_t slave, std::uint16_t startRegister,
                                        std::span<const std::uint8_t> data, bool bigEndian);
    // `quantity` is the register count of the selected format (1 or 2); a read
    // without a valid format asks for one register.
    Rtu::Frame BeginRead(std::uint8_t slave, std::uint16_t reg, std::optional<int> quantity);
    Rtu::Frame BeginWrite(std::uint8_t slave, std::uint16_t reg, std::uint16_t value, bool bigEndian);

    // Received bytes, in arrival order. When a new request starts while these
    // are taken (from an output), the rest of them came before it and is left
    // out of its answer.
    void Receive(std::span<const std::uint8_t> bytes);

    // One tick of the one-second status timer.
    void Tick();

    // State, for the window and for tests.
    std::uint8_t ModbusFunction() const { return m_modbusFunction; }
    std::uint8_t ExpectedFunction() const { return m_expectedFunction; }
    std::uint8_t ExpectedSlave() const { return m_expectedSlave; }
    std::uint16_t RxCount() const { return m_rxCount; }
    bool AnswerAwaited() const { return m_awaited; }
    int TimeoutTicks() const { return m_timeoutTicks; }

private:
    enum class Verdict { Incomplete, Good, Exception, Wrong };

    void Start(std::uint8_t slave, std::uint8_t function);
    void Take(std::uint8_t b);
    Verdict Judge() const;
    void Conclude(Verdict verdict);
    void SetLamp(int lamp, std::uint8_t state);

    ReadValueBuffer& m_readValue;
    Outputs m_out;

    std::uint8_t m_modbusFunction = 0;
    std::uint8_t m_expectedFunction = 0;
    std::uint8_t m_expectedSlave = 0;
    std::uint16_t m_rxCount = 0; // bytes since the last request; wraps
    int m_readQuantity = 1;
    int m_timeoutTicks = 0;
    // Counts requests, so that bytes taken in one batch stop at a new one.
    unsigned m_requests = 0;

    // The answer so far. It is judged as each byte arrives, so it never grows
    // past the longest answer: a two-register read.
    bool m_awaited = false;
    static constexpr int LongestAnswer = 9;
    std::array<std::uint8_t, LongestAnswer> m_answer{};
    int m_answerLength = 0;
};
