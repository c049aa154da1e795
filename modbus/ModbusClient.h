// Modbus TCP client: one blocking request/answer transaction per call, on the
// connection of its TcpClient base.
//
// Every operation returns true when the answer carried the request's function
// code and the data that code announces. An exception answer fires
// OnResponseError, any other function code (0 for an empty answer)
// OnResponseMismatch; both then return false. A malformed answer also fires
// OnResponseMismatch, with the answer's own function code, gives false and
// closes the connection: one whose Length is not the one its byte count (or
// a write's 4-byte echo, or an exception code) owes, one with a Length no
// answer carries (below 2, above 254), and a register read with an odd byte
// count. Closing is the only way to be sure the rest of such a frame is never
// read as the next request's answer; AutoConnect opens a new connection for
// the next call. Fewer registers than asked, another unit identifier or
// protocol identifier are taken as they come. Only an answer that carries the
// request's transaction identifier counts; whole answers of earlier requests
// are dropped. No whole answer within TimeOut gives false without an event.
// Connection failures raise TcpError; a read answer that carries no
// registers, or more than were asked, raises the unpacking routine's
// ModBusError, as does a call asking for more registers than one request
// carries. Without a time-out (TimeOut 0), part of an answer is judged as
// it is: cut short, it is malformed too.
//
// Two departures from the published framing are kept because devices and
// tools in the field rely on them: the transaction identifier goes out low
// byte first, and a register write may announce an odd byte count.
#pragma once

#include "ModbusTypes.h"
#include "TcpClient.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace modbus {

class ModBusClient : public TcpClient {
public:
    using ModBusClientErrorEvent = std::function<void(uint8_t FunctionCode, uint8_t ErrorCode,
                                                      const ModBusResponseBuffer& ResponseBuffer)>;
    using ModBusClientResponseMismatchEvent = std::function<void(
        uint8_t RequestFunctionCode, uint8_t ResponseFunctionCode, const ModBusResponseBuffer& ResponseBuffer)>;

    ModBusClient();

    // An operation called while no connection is open connects first and
    // disconnects when it ends.
    bool AutoConnect = true;
    // Subtracted (modulo 65536) from every register number to form the wire address.
    uint16_t BaseRegister = 1;
    // When above 0, the longest single wait for answer bytes in milliseconds;
    // 0 waits for the whole remaining time-out in one go.
    int32_t ReadTimeout = 0;
    // Milliseconds to wait for a whole answer; 0 does not wait at all.
    uint32_t TimeOut = 15000;
    uint8_t UnitID = 255;

    ModBusClientErrorEvent OnResponseError;
    ModBusClientResponseMismatchEvent OnResponseMismatch;

    std::string Version() const { return "1.7.0"; }
    void SetVersion(const std::string&) { }

    // One request carries at most this much; a call asking for more raises
    // ModBusError before connecting or sending anything, rather than moving
    // part of the data and reporting the rest as done.
    static constexpr uint16_t MaxReadRegisters = MaxReadRegistersQuantity;
    static constexpr uint16_t MaxWriteRegisters = 120;
    // The most coils one write request carries; a larger count is cut to this.
    static constexpr uint16_t MaxWriteCoils = 1968;
    // Length field limits of any answer: unit identifier and function code at
    // least, a 260-byte frame at most.
    static constexpr uint16_t MinAnswerLength = 2;
    static constexpr uint16_t MaxAnswerLength = 254;

    // Function 3: fills values[0 .. count-1] (as far as values reaches);
    // registers the answer did not carry come back 0, as do all of them when
    // the result is false.
    bool ReadHoldingRegisters(uint16_t registerNumber, uint16_t count, std::span<uint16_t> values);
    // Function 6.
    bool WriteSingleRegister(uint16_t registerNumber, uint16_t value);
    // Function 16; with odd the byte count field says one byte less than the
    // data carries.
    bool WriteMultipleRegisters(uint16_t registerNumber, std::span<const uint16_t> values, bool odd);
    // The first count bytes of text, two to a register (first byte high unless
    // lowByteFirst); an odd count with allowOdd announces the odd byte count.
    // Empty text returns false without connecting.
    bool WriteBytesAsRegisters(uint16_t registerNumber, std::span<const uint8_t> text, int32_t count,
                               bool allowOdd, bool lowByteFirst);

protected:
    void OpenConnection() override;

private:
    class ConnectionScope;

    bool ExecuteTransaction(ModBusFunction function, uint16_t registerNumber, uint16_t count,
                            std::span<uint16_t> values, bool odd);
    // Reads answer frames (header, then Length bytes) into response until one
    // carries the request's transaction identifier; frames of earlier requests
    // are dropped. Malformed: a frame whose Length no answer carries, or
    // (this request's answer) one that disagrees with its function code and
    // byte count, or is cut short where nothing is waited for. TimedOut: no
    // whole answer by the deadline.
    enum class Answer { Taken, TimedOut, Malformed };
    Answer ReadAnswer(ModBusResponseBuffer& response, const uint8_t (&id)[2], uint8_t functionCode);
    uint16_t NextTransactionID();
    void FireResponseError(uint8_t functionCode, uint8_t errorCode, const ModBusResponseBuffer& response);
    void FireResponseMismatch(uint8_t requestCode, uint8_t responseCode, const ModBusResponseBuffer& response);

    uint16_t LastTransactionID = 0;
};

} // namespace modbus
