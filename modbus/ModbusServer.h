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
#include <optional>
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
    // One request as the function handlers read it: the record (zero beyond
    // what arrived), how many data bytes arrived (from DataBuffer[0] on) and
    // the connection it came on.
    struct Request {
        NetContext& Context;
        const ModBusRequestBuffer& Record;
        std::size_t DataBytes;

        // The big-endian 16-bit field at DataBuffer[at].
        uint16_t Word(std::size_t at) const
        {
            return static_cast<uint16_t>(Record.DataBuffer[at] << 8 | Record.DataBuffer[at + 1]);
        }
        const uint8_t* Data(std::size_t at) const { return Record.DataBuffer.data() + at; }
        // A write must carry what it stores, never zeros in place of missing bytes.
        bool Carries(std::size_t bytes) const { return DataBytes >= bytes; }
    };
    // What a function handler answers: a normal response whose data the
    // handler wrote into the response record, Length bytes after byte 5, or
    // the exception code.
    struct Reply {
        uint8_t Exception = 0;
        uint16_t Length = 0;
    };
    static constexpr Reply Refuse(ModBusException code) { return {CodeOf(code), 0}; }
    // One value per coil (1 on, 0 off), as many as a coil record holds.
    using CoilValues = std::array<uint16_t, std::tuple_size_v<ModCoilData>>;

    bool ServeConnectionStep(NetContext& context) override;
    // Takes one request and answers it. The checks every request meets (unit
    // and protocol identifier, bit 7, a code served at all) are made here; the
    // rest belongs to the function's handler below.
    void HandleRequest(NetContext& context);
    // Moves the next whole request off the connection into request; false when
    // none is complete yet (or the connection was closed for a bad header or a
    // request left incomplete too long).
    bool TakeRequest(NetContext& context, ModBusRequestBuffer& request, std::size_t& size);
    // Closes a connection whose buffered bytes cannot become a request, logging
    // them as received first.
    void CloseUnframed(NetContext& context);
    // Hands the request to the handler of its function code and sends what it
    // answers.
    void Dispatch(NetContext& context, const ModBusRequestBuffer& request, std::size_t size);

    // The function handlers, one per function code: each tests the request's
    // register range and data, decodes it, raises its event and writes its
    // answer. Reads of coils and input bits share one reading, as do reads of
    // holding and input registers; they differ in the event alone.
    Reply ServeReadCoils(const Request& request, ModBusResponseBuffer& response); // 1
    Reply ServeReadInputBits(const Request& request, ModBusResponseBuffer& response); // 2
    Reply ServeReadHoldingRegisters(const Request& request, ModBusResponseBuffer& response); // 3
    Reply ServeReadInputRegisters(const Request& request, ModBusResponseBuffer& response); // 4
    Reply ServeWriteSingleCoil(const Request& request, ModBusResponseBuffer& response); // 5
    Reply ServeWriteSingleRegister(const Request& request, ModBusResponseBuffer& response); // 6
    Reply ServeWriteMultipleCoils(const Request& request, ModBusResponseBuffer& response); // 15
    Reply ServeWriteMultipleRegisters(const Request& request, ModBusResponseBuffer& response); // 16

    using CoilReadFire = void (ModBusServer::*)(const NetContext&, int32_t, int32_t, ModCoilData&,
                                                const ModBusRequestBuffer&, uint8_t&);
    using RegisterReadFire = void (ModBusServer::*)(const NetContext&, int32_t, int32_t, ModRegisterData&,
                                                    const ModBusRequestBuffer&, uint8_t&);
    // The reading both kinds share; the event is a template argument, so that
    // its call costs no more than a direct one.
    template <CoilReadFire Fire>
    Reply ServeBitRead(const Request& request, ModBusResponseBuffer& response);
    template <RegisterReadFire Fire>
    Reply ServeRegisterRead(const Request& request, ModBusResponseBuffer& response);
    // Fills a zeroed coil record from values (1 on) and raises OnWriteCoils with it.
    void ServeWriteCoils(const Request& request, int32_t RegNr, int32_t Count, const CoilValues& values,
                         uint8_t& ErrorCode);
    // The register number that the request's address names, when Count
    // registers from it lie within MinRegister .. MaxRegister.
    std::optional<int32_t> RegisterRange(const Request& request, int32_t Count) const;
    // The normal answer of every write: address and value or quantity as received.
    static Reply Echo(const Request& request, ModBusResponseBuffer& response);

    // The answers: a normal response whose data a handler wrote (header and
    // transaction echo added here), or the 9-byte exception response. Neither
    // sends anything while the server is inactive.
    void SendNormalResponse(NetContext& context, const ModBusRequestBuffer& request, ModBusResponseBuffer& response,
                            uint16_t length);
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
