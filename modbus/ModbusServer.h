// Modbus TCP server component. Serves every accepted connection (TcpServer):
// each request is framed by its header, tested against the unit identifier and
// register range, handed to the event of its function code (1 to 6, 15, 16) and
// answered with a normal or an exception response. The component keeps no coil
// or register values itself: handlers supply and store them, on the worker
// thread that serves the connection. Optionally one log line is written per frame.
#pragma once

#include "ModbusLog.h"
#include "ModbusTypes.h"
#include "TcpServer.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>

namespace modbus {

// Events. ErrorCode is 0 on entry; a handler that sets it makes the server answer
// with that exception code. Handlers run on a worker thread, one at a time for a
// connection and several at once when several connections are served. A
// handler may turn the server off or on (SetActive); it must never destroy it.
using ModBusCoilReadEvent = std::function<void(const NetContext& Sender, int32_t RegNr, int32_t Count,
                                               ModCoilData& Data, const ModBusRequestBuffer& RequestBuffer,
                                               uint8_t& ErrorCode)>;
using ModBusRegisterReadEvent = std::function<void(const NetContext& Sender, int32_t RegNr, int32_t Count,
                                                   ModRegisterData& Data,
                                                   const ModBusRequestBuffer& RequestBuffer, uint8_t& ErrorCode)>;
using ModBusCoilWriteEvent = std::function<void(const NetContext& Sender, int32_t RegNr, int32_t Count,
                                                const ModCoilData& Data, const ModBusRequestBuffer& RequestBuffer,
                                                uint8_t& ErrorCode)>;
using ModBusRegisterWriteEvent = std::function<void(const NetContext& Sender, int32_t RegNr, int32_t Count,
                                                    const ModRegisterData& Data,
                                                    const ModBusRequestBuffer& RequestBuffer, uint8_t& ErrorCode)>;
using ModBusErrorEvent = std::function<void(const NetContext& Sender, uint8_t FunctionCode, uint8_t ErrorCode,
                                            const ModBusRequestBuffer& RequestBuffer)>;
using ModBusInvalidFunctionEvent =
    std::function<void(const NetContext& Sender, uint8_t FunctionCode, const ModBusRequestBuffer& RequestBuffer)>;

class ModBusServer : public TcpServer {
public:
    static constexpr const char* VersionText = "1.7.0";
    // Header length field limits: unit identifier and function code at least,
    // a 260-byte frame at most.
    static constexpr uint16_t MinFrameLength = 2;
    static constexpr uint16_t MaxFrameLength = 254;

    ModBusServer();
    ~ModBusServer() override;

    // Published properties.
    uint16_t BaseRegister = 1;  // added to the wire address to give the register number
    bool LogEnabled = false;
    std::string LogFile;
    std::string LogTimeFormat = DefaultLogTimeFormat;
    bool OneShotConnection = false; // close the connection after each request
    uint16_t MaxRegister = 65535;
    uint16_t MinRegister = 1;
    uint8_t UnitID = 255;           // 255 serves every unit identifier
    std::string Version() const { return VersionText; }
    void SetVersion(const std::string&) {}
    bool IsLogTimeFormatStored() const { return LogTimeFormat != DefaultLogTimeFormat; }

    ModBusErrorEvent OnError;                   // a request whose function code has bit 7 set
    ModBusInvalidFunctionEvent OnInvalidFunction;
    ModBusCoilReadEvent OnReadCoils;            // 1
    ModBusRegisterReadEvent OnReadHoldingRegisters; // 3
    ModBusCoilReadEvent OnReadInputBits;        // 2
    ModBusRegisterReadEvent OnReadInputRegisters;   // 4
    ModBusCoilWriteEvent OnWriteCoils;          // 5, 15
    ModBusRegisterWriteEvent OnWriteRegisters;  // 6, 16

    // While true, every connection step ends its connection without handling a
    // request (an idle connection ends when its next request arrives).
    std::atomic<bool> Paused{false};

    // A request whose bytes stop arriving for this long closes its connection.
    std::chrono::milliseconds IncompleteRequestTimeout{5000};

protected:
    // The values of one request: the registers that the register events work on
    // directly, and one value per coil (1 on, 0 off) for coil requests, as many
    // as a coil record holds.
    struct ValueBuffer {
        ModRegisterData Registers;
        std::array<uint16_t, std::tuple_size_v<ModCoilData>> Coils;
    };

    bool ServeConnectionStep(NetContext& context) override;
    void HandleRequest(NetContext& context);
    // Moves the next whole request off the connection into request; false when
    // none is complete yet (or the connection was closed for a bad header or a
    // request left incomplete too long).
    bool TakeRequest(NetContext& context, ModBusRequestBuffer& request, std::size_t& size);
    // Closes a connection whose buffered bytes cannot become a request, logging
    // them as received first.
    void CloseUnframed(NetContext& context);
    void Dispatch(NetContext& context, const ModBusRequestBuffer& request, std::size_t size, ValueBuffer& values);


    void ServeReadCoils(NetContext& context, int32_t RegNr, int32_t Count, ValueBuffer& values,
                        const ModBusRequestBuffer& request, uint8_t& ErrorCode);
    void ServeReadInputBits(NetContext& context, int32_t RegNr, int32_t Count, ValueBuffer& values,
                            const ModBusRequestBuffer& request, uint8_t& ErrorCode);
    void ServeWriteCoils(NetContext& context, int32_t RegNr, int32_t Count, ValueBuffer& values,
                         const ModBusRequestBuffer& request, uint8_t& ErrorCode);
    void SendNormalResponse(NetContext& context, const ModBusRequestBuffer& request, const ValueBuffer& values);
    void SendExceptionResponse(NetContext& context, uint8_t code, const ModBusRequestBuffer& request);

    virtual void FireError(const NetContext& Sender, uint8_t FunctionCode, uint8_t ErrorCode,
                           const ModBusRequestBuffer& RequestBuffer);
    virtual void FireInvalidFunction(const NetContext& Sender, uint8_t FunctionCode,
                                     const ModBusRequestBuffer& RequestBuffer);
    virtual void FireReadHoldingRegisters(const NetContext& Sender, int32_t RegNr, int32_t Count,
                                          ModRegisterData& Data, const ModBusRequestBuffer& RequestBuffer,
                                          uint8_t& ErrorCode);
    virtual void FireReadInputRegisters(const NetContext& Sender, int32_t RegNr, int32_t Count,
                                        ModRegisterData& Data, const ModBusRequestBuffer& RequestBuffer,
                                        uint8_t& ErrorCode);
    virtual void FireReadCoils(const NetContext& Sender, int32_t RegNr, int32_t Count, ModCoilData& Data,
                               const ModBusRequestBuffer& RequestBuffer, uint8_t& ErrorCode);
    virtual void FireReadInputBits(const NetContext& Sender, int32_t RegNr, int32_t Count, ModCoilData& Data,
                                   const ModBusRequestBuffer& RequestBuffer, uint8_t& ErrorCode);
    virtual void FireWriteCoils(const NetContext& Sender, int32_t RegNr, int32_t Count, const ModCoilData& Data,
                                const ModBusRequestBuffer& RequestBuffer, uint8_t& ErrorCode);
    virtual void FireWriteRegisters(const NetContext& Sender, int32_t RegNr, int32_t Count,
                                    const ModRegisterData& Data, const ModBusRequestBuffer& RequestBuffer,
                                    uint8_t& ErrorCode);

    // Frame log: one line per request taken, response sent, exception sent.
    void AppendLogLine(const std::string& kind, const std::string& peer, std::span<const uint8_t> bytes,
                       int32_t count);
    void LogReceived(const NetContext& context, const ModBusRequestBuffer& request, int32_t count);
    void LogSent(const NetContext& context, const ModBusResponseBuffer& response, int32_t count);
    void LogExceptionResponse(const NetContext& context, std::span<const uint8_t, 9> frame);

    std::mutex LogLock; // keeps the log lines of all connections whole
};

} // namespace modbus
