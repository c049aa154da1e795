// ModBusServer over loopback, driven by raw sockets: framing, checks, dispatch,
// responses, and the connection rules. Concurrency and faults have a file of
// their own.
#include "modbus/modbus_server_fixture.h"

#include <thread>

using namespace modbus;
using namespace pelux_test;

namespace {

// Builds the 9-byte exception answer: transaction id big-endian, protocol 0, Length 3 (unit,
// function and code), then the function with bit 7 set and the code. For example, tid 0x0102, unit
// 1, function 3 and code 4 give 01 02 00 00 00 03 01 83 04. Callers that expect a nonzero protocol
// to be echoed patch bytes 2 and 3 themselves.
Bytes ExceptionFrame(uint16_t tid, uint8_t unit, uint8_t function, uint8_t code)
{
    return {uint8_t(tid >> 8), uint8_t(tid), 0, 0, 0, 3, unit, uint8_t(function | 0x80), code};
}

TEST_F(ModBusServerTest, DefaultsAndVersion)
{
    EXPECT_EQ(server.BaseRegister, 1);
    EXPECT_EQ(server.DefaultPort(), 502);
    EXPECT_FALSE(server.LogEnabled);
    EXPECT_EQ(server.LogFile, "");
    EXPECT_EQ(server.LogTimeFormat, "yyyy-mm-dd hh:nn:ss.zzz");
    EXPECT_FALSE(server.OneShotConnection);
    EXPECT_EQ(server.MaxRegister, 65535);
    EXPECT_EQ(server.MinRegister, 1);
    EXPECT_EQ(server.UnitID, 255);
    EXPECT_FALSE(server.Paused);
    EXPECT_FALSE(server.Active());
    EXPECT_EQ(server.MaxConnections, 10000u); // bounded: a descriptor each
    // The stored version does not follow SetVersion: Version() keeps reporting the fixed string.
    server.SetVersion("9.9");
    EXPECT_EQ(server.Version(), "1.7.0");
    // The time format counts as stored only when it differs from the default, and the comparison
    // is case-sensitive, so changing "yyyy" to "YYYY" is enough.
    EXPECT_FALSE(server.IsLogTimeFormatStored());
    server.LogTimeFormat = "YYYY-mm-dd hh:nn:ss.zzz"; // case counts
    EXPECT_TRUE(server.IsLogTimeFormatStored());
}

TEST_F(ModBusServerTest, UnitAndProtocolChecks)
{
    RecordEverything();
    struct Case {
        uint8_t serverUnit;
        uint8_t requestUnit;
        uint16_t protocol;
        bool served;
    } cases[] = {
        {255, 3, 0, true},   {255, 0, 0, true},  {255, 255, 0, true},
        {7, 7, 0, true},     {7, 3, 0, false},   {7, 255, 0, false},
        {7, 7, 1, false},    {255, 3, 1, false}, {255, 3, 0x0100, false},
    };
    Start();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "server unit " << int(c.serverUnit) << " request unit "
                                        << int(c.requestUnit) << " protocol " << c.protocol);
        server.UnitID = c.serverUnit;
        RawClient client(port);
        // Address 4 with BaseRegister 1 is register 5, so the served answer carries bank[5].
        // Length 5 counts the unit, function, byte count and two data bytes.
        Bytes answer = client.Exchange(MbFrame(0x0102, c.requestUnit, 3, AddrCount(4, 1), c.protocol));
        if (c.served) {
            EXPECT_EQ(Hex(answer), Hex(Cat({{0x01, 0x02, 0, 0, 0, 5, c.requestUnit, 3, 2}, Be16(bank[5])})));
        } else {
            // A refused answer echoes the request's protocol bytes, so they are written over the
            // zeros that ExceptionFrame puts in.
            Bytes expected = ExceptionFrame(0x0102, c.requestUnit, 3, 4);
            expected[2] = uint8_t(c.protocol >> 8);
            expected[3] = uint8_t(c.protocol);
            EXPECT_EQ(Hex(answer), Hex(expected));
        }
    }
    // Refused requests raise no event.
    EXPECT_EQ(Calls().size(), 4u);
}

TEST_F(ModBusServerTest, ReadHoldingRegistersAnswerAndHandlerArguments)
{
    RecordEverything();
    Start();
    RawClient client(port);
    // Address 0 becomes register 1 through BaseRegister. Length 7 counts the unit, function and
    // byte count plus 4 data bytes.
    Bytes answer = client.Exchange(MbFrame(0xABCD, 9, 3, AddrCount(0, 2)));
    // Transaction bytes as received, Length 7, byte count 4, values big-endian.
    EXPECT_EQ(Hex(answer), Hex(Cat({{0xAB, 0xCD, 0, 0, 0, 7, 9, 3, 4}, Be16(bank[1]), Be16(bank[2])})));
    auto calls = Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Event, "holding");
    EXPECT_EQ(calls[0].RegNr, 1);
    EXPECT_EQ(calls[0].Count, 2);
    EXPECT_EQ(calls[0].PeerIP, "127.0.0.1");
}

TEST_F(ModBusServerTest, EachReadCodeReachesItsOwnEvent)
{
    RecordEverything();
    Start();
    RawClient client(port);
    // Odd bank values are "on" coils: bank[i] = 3i + 1 is odd for even i.
    EXPECT_EQ(Hex(client.Exchange(MbFrame(1, 1, 4, AddrCount(9, 1)))),
              Hex(Cat({{0, 1, 0, 0, 0, 5, 1, 4, 2}, Be16(bank[10])})));
    // Registers 1..4 hold 4, 7, 10 and 13. Only 7 and 13 are odd, so bits 1 and 3 are set, giving
    // 0x0A. Length 4 leaves room for a single packed byte.
    EXPECT_EQ(Hex(client.Exchange(MbFrame(2, 1, 1, AddrCount(0, 4)))), Hex({0, 2, 0, 0, 0, 4, 1, 1, 1, 0x0A}));
    // Registers 2..4 hold 7, 10 and 13, which are on, off and on, so bits 0 and 2 give 0x05.
    EXPECT_EQ(Hex(client.Exchange(MbFrame(3, 1, 2, AddrCount(1, 3)))), Hex({0, 3, 0, 0, 0, 4, 1, 2, 1, 0x05}));
    auto calls = Calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].Event, "input");
    EXPECT_EQ(calls[1].Event, "coils");
    EXPECT_EQ(calls[1].RegNr, 1);
    EXPECT_EQ(calls[2].Event, "bits");
    EXPECT_EQ(calls[2].Count, 3);
}

TEST_F(ModBusServerTest, RegisterRangeTest)
{
    RecordEverything();
    struct Case {
        uint16_t base, min, max;
        uint8_t function;
        uint16_t address, count;
        bool inRange;
    } cases[] = {
        {0, 1, 65535, 3, 0, 1, false},     // register 0 below MinRegister
        {1, 1, 65535, 3, 65535, 1, false}, // 65536: no 16-bit wrap
        {1, 1, 65535, 3, 65534, 1, true},  // register 65535 itself
        {1, 1, 100, 3, 98, 2, true},       // 99..100 ends on MaxRegister
        {1, 1, 100, 3, 99, 2, false},      // 100..101 crosses MaxRegister
        {1, 10, 100, 16, 8, 2, false},     // 9 below 10
        {1, 10, 100, 6, 9, 0, true},       // single write counts 1
        {1, 1, 100, 5, 100, 0, false},     // coil 101
        {1, 1, 2000, 1, 0, 2000, true},
        {1, 1, 1999, 1, 0, 2000, false},
    };
    Start();
    RawClient client(port);
    uint16_t tid = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "base " << c.base << " min " << c.min << " max " << c.max << " fc "
                                        << int(c.function) << " address " << c.address << " count " << c.count);
        server.BaseRegister = c.base;
        server.MinRegister = c.min;
        server.MaxRegister = c.max;
        ClearCalls();
        Bytes data = AddrCount(c.address, c.count);
        // Function 16 needs its byte count and data present, so that only the range check can
        // refuse these cases.
        if (c.function == 16)
            data = Cat({data, {uint8_t(2 * c.count)}, Bytes(2 * c.count, 0x11)});
        Bytes answer = client.Exchange(MbFrame(++tid, 1, c.function, data));
        ASSERT_GE(answer.size(), 9u);
        if (c.inRange) {
            // A normal answer keeps the plain function code at byte 7. An exception would have bit
            // 7 set.
            EXPECT_EQ(answer[7], c.function);
            EXPECT_EQ(Calls().size(), 1u);
        } else {
            EXPECT_EQ(Hex(answer), Hex(ExceptionFrame(tid, 1, c.function, 2)));
            EXPECT_TRUE(Calls().empty());
        }
    }
}

TEST_F(ModBusServerTest, ReadCountLimits)
{
    RecordEverything();
    struct Case {
        uint8_t function;
        uint16_t count;
        std::size_t answerSize; // 9 = exception code 4
    } cases[] = {
        {3, 0, 9},    {3, 1, 11},   {3, 125, 259}, {3, 126, 9},  {4, 126, 9},   {4, 125, 259},
        {1, 0, 9},    {1, 1, 10},   {1, 2000, 259}, {1, 2001, 9}, {2, 2000, 259}, {2, 2001, 9},
    };
    Start();
    RawClient client(port);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "fc " << int(c.function) << " count " << c.count);
        ClearCalls();
        Bytes answer = client.Exchange(MbFrame(5, 1, c.function, AddrCount(0, c.count)));
        ASSERT_EQ(answer.size(), c.answerSize);
        // The handler runs first in every case, also when code 4 follows.
        ASSERT_EQ(Calls().size(), 1u);
        EXPECT_EQ(Calls()[0].Count, c.count);
        if (c.answerSize == 9) {
            EXPECT_EQ(Hex(answer), Hex(ExceptionFrame(5, 1, c.function, 4)));
            continue;
        }
        // Bits pack eight to a byte, rounded up, and registers take two bytes each. Length adds 3
        // for the unit, function and byte count. For example, 1 coil gives 1 byte and Length 4.
        const std::size_t dataBytes = (c.function <= 2) ? (c.count + 7) / 8 : 2 * c.count;
        EXPECT_EQ(answer[8], dataBytes);
        EXPECT_EQ(answer[4] << 8 | answer[5], int(dataBytes + 3));
        if (c.function >= 3) {
            for (uint16_t i = 0; i < c.count; ++i)
                ASSERT_EQ(answer[9 + 2 * i] << 8 | answer[10 + 2 * i], bank[1 + i]) << i;
        } else {
            for (uint16_t i = 0; i < c.count; ++i)
                ASSERT_EQ((answer[9 + i / 8] >> (i % 8)) & 1, bank[1 + i] & 1) << i;
            if (c.count % 8) {
                // With 10 coils, for instance, the last byte uses bits 0 and 1, and bits 2..7 must
                // be zero.
                EXPECT_EQ(answer.back() >> (c.count % 8), 0); // unused high bits clear
            }
        }
    }
}

TEST_F(ModBusServerTest, CoilReadPacksWhatTheHandlerSet)
{
    server.OnReadCoils = [](const NetContext&, int32_t, int32_t, ModCoilData& data, const ModBusRequestBuffer&,
                            uint8_t&) {
        // Only bit 0 of the packed bytes is taken from the first byte's value, so 0xFF yields coil
        // 0 on. Coil 9 lands in byte 1 at bit 1, which gives 0x01, 0x02.
        data[0] = 0xFF;
        data[9] = 1; // any nonzero value is on
        data[10] = 0xFF; // beyond the count: not answered
    };
    Start();
    RawClient client(port);
    EXPECT_EQ(Hex(client.Exchange(MbFrame(1, 1, 1, AddrCount(0, 10)))), Hex({0, 1, 0, 0, 0, 5, 1, 1, 2, 0x01, 0x02}));
}

TEST_F(ModBusServerTest, WriteSingleCoilStateIsBitZeroOfFirstValueByte)
{
    RecordEverything();
    struct Case {
        uint8_t hi, lo;
        int state;
    } cases[] = {{0xFF, 0x00, 0xFF}, {0x00, 0x00, 0}, {0x01, 0x00, 0xFF}, {0x00, 0xFF, 0}, {0xFE, 0x00, 0}};
    Start();
    RawClient client(port);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.hi) << " " << int(c.lo));
        ClearCalls();
        Bytes request = MbFrame(0x1234, 1, 5, {0x00, 0x07, c.hi, c.lo});
        // A single-coil write is answered by echoing the whole request. Address 7 reaches the
        // handler as register 8.
        EXPECT_EQ(Hex(client.Exchange(request)), Hex(request)); // the 12-byte echo
        auto calls = Calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].Event, "writeCoils");
        EXPECT_EQ(calls[0].RegNr, 8);
        EXPECT_EQ(calls[0].Count, 1);
        EXPECT_EQ(calls[0].Data, std::vector<int>{c.state});
    }
}

TEST_F(ModBusServerTest, WritesReachTheirEventsAndAreEchoed)
{
    RecordEverything();
    Start();
    RawClient client(port);

    Bytes single = MbFrame(1, 1, 6, {0x00, 0x09, 0xBE, 0xEF});
    // Writing register 9 reaches the handler as register 10, and the value goes through as 0xBEEF.
    EXPECT_EQ(Hex(client.Exchange(single)), Hex(single));

    Bytes regs = MbFrame(2, 1, 16, Cat({AddrCount(0x10, 3), {6}, {0x12, 0x34, 0xAB, 0xCD, 0x00, 0x01}}));
    // A multiple write is answered with the address and count only, which makes Length 6.
    EXPECT_EQ(Hex(client.Exchange(regs)), Hex({0, 2, 0, 0, 0, 6, 1, 16, 0x00, 0x10, 0x00, 0x03}));

    // Ten coils 1,0,0,0,0,0,0,1,1,0 packed least significant bit first.
    Bytes coils = MbFrame(3, 1, 15, Cat({AddrCount(0x20, 10), {2}, {0x81, 0x01}}));
    EXPECT_EQ(Hex(client.Exchange(coils)), Hex({0, 3, 0, 0, 0, 6, 1, 15, 0x00, 0x20, 0x00, 0x0A}));

    // The largest write of registers that a frame can carry.
    Bytes big = MbFrame(4, 1, 16, Cat({AddrCount(0, 123), {246}, Bytes(246, 0x5A)}));
    EXPECT_EQ(Hex(client.Exchange(big)), Hex({0, 4, 0, 0, 0, 6, 1, 16, 0, 0, 0, 123}));

    auto calls = Calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].Event, "writeRegs");
    EXPECT_EQ(calls[0].RegNr, 10);
    EXPECT_EQ(calls[0].Count, 1);
    EXPECT_EQ(calls[0].Data, std::vector<int>{0xBEEF});
    EXPECT_EQ(calls[1].RegNr, 0x11);
    EXPECT_EQ(calls[1].Data, (std::vector<int>{0x1234, 0xABCD, 0x0001}));
    EXPECT_EQ(calls[2].Event, "writeCoils");
    EXPECT_EQ(calls[2].RegNr, 0x21);
    // Each coil reaches the handler as 0xFF when on and 0 when off, in the same
    // least-significant-first order as in the frame.
    EXPECT_EQ(calls[2].Data, (std::vector<int>{0xFF, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0}));
    EXPECT_EQ(calls[3].Count, 123);
    EXPECT_EQ(calls[3].Data, std::vector<int>(123, 0x5A5A));
}

TEST_F(ModBusServerTest, LargestCoilWriteReachesTheHandlerWhole)
{
    RecordEverything();
    Start();
    RawClient client(port);
    // 247 data bytes are all a frame can carry: 1976 coils.
    Bytes bits(247);
    for (std::size_t i = 0; i < bits.size(); ++i)
        bits[i] = uint8_t(i * 37 + 11);
    // 247 bytes times 8 is 1976 coils, and Length comes to 1 + 1 + 4 + 1 + 247 = 254, the most a
    // frame may declare. 1976 is 0x07B8 in the echo.
    Bytes request = MbFrame(1, 1, 15, Cat({AddrCount(0, 1976), {247}, bits}));
    EXPECT_EQ(Hex(client.Exchange(request)), Hex({0, 1, 0, 0, 0, 6, 1, 15, 0, 0, 0x07, 0xB8}));
    auto calls = Calls();
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].Data.size(), 1976u);
    for (std::size_t i = 0; i < 1976; ++i)
        ASSERT_EQ(calls[0].Data[i], ((bits[i / 8] >> (i % 8)) & 1) ? 0xFF : 0) << i;
}

TEST_F(ModBusServerTest, FunctionCodesWithoutNormalDispatch)
{
    RecordEverything();
    Start();
    RawClient client(port);

    // 7: exception code 1 goes out first, then the event.
    EXPECT_EQ(Hex(client.Exchange(MbFrame(1, 1, 7, {}))), Hex(ExceptionFrame(1, 1, 7, 1)));
    // 131 (3 with bit 7): OnError with 3 and the first data byte; no answer.
    client.Send(MbFrame(2, 1, 131, {0x0B, 0x00, 0x01}));
    // 0: no event and no answer.
    client.Send(MbFrame(3, 1, 0, {0x00, 0x00, 0x00, 0x01}));
    // Neither got an answer: the next bytes are the probe's answer.
    Bytes answer = client.Exchange(Probe());
    // The probe's own transaction id, 0x7777, comes first here. This shows that neither the bit-7
    // frame nor the code 0 frame produced any bytes.
    EXPECT_EQ(answer.at(0) << 8 | answer.at(1), 0x7777);

    auto calls = Calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].Event, "invalid");
    EXPECT_EQ(calls[0].FunctionCode, 7);
    EXPECT_EQ(calls[1].Event, "error");
    EXPECT_EQ(calls[1].FunctionCode, 3);
    // For a bit-7 code, OnError receives the function without bit 7 and the first data byte as the
    // error code.
    EXPECT_EQ(calls[1].ErrorCode, 0x0B);
    EXPECT_EQ(calls[2].Event, "holding");

    // Unsupported codes across the byte: all get code 1.
    for (uint8_t code : {7, 8, 17, 22, 23, 43, 127}) {
        SCOPED_TRACE(int(code));
        // Each unsupported code is also used as the transaction id, so every answer can be matched
        // to its request.
        EXPECT_EQ(Hex(client.Exchange(MbFrame(code, 1, code, AddrCount(0, 1)))), Hex(ExceptionFrame(code, 1, code, 1)));
    }
}

TEST_F(ModBusServerTest, HandlerErrorCodeBecomesTheExceptionCode)
{
    RecordEverything();
    // The fixture's handlers put this value into their error byte. A nonzero error replaces the
    // normal answer with that exception code, for reads and writes alike.
    handlerError = 6;
    Start();
    RawClient client(port);
    for (uint8_t fc : {1, 2, 3, 4, 5, 6}) {
        SCOPED_TRACE(int(fc));
        EXPECT_EQ(Hex(client.Exchange(MbFrame(fc, 1, fc, AddrCount(0, 1)))), Hex(ExceptionFrame(fc, 1, fc, 6)));
    }
    EXPECT_EQ(Hex(client.Exchange(MbFrame(16, 1, 16, Cat({AddrCount(0, 1), {2, 0, 1}})))),
              Hex(ExceptionFrame(16, 1, 16, 6)));
}

TEST_F(ModBusServerTest, NoHandlersAnswersZerosAndEchoes)
{
    Start();
    RawClient client(port);
    // Without handlers the register data stays zero. For example, 3 registers give 6 zero bytes
    // and Length 9.
    EXPECT_EQ(Hex(client.Exchange(MbFrame(1, 1, 3, AddrCount(0, 3)))), Hex({0, 1, 0, 0, 0, 9, 1, 3, 6, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Hex(client.Exchange(MbFrame(2, 1, 4, AddrCount(0, 1)))), Hex({0, 2, 0, 0, 0, 5, 1, 4, 2, 0, 0}));
    // Nine coils need two packed bytes, and both are zero.
    EXPECT_EQ(Hex(client.Exchange(MbFrame(3, 1, 1, AddrCount(0, 9)))), Hex({0, 3, 0, 0, 0, 5, 1, 1, 2, 0, 0}));
    EXPECT_EQ(Hex(client.Exchange(MbFrame(4, 1, 2, AddrCount(0, 1)))), Hex({0, 4, 0, 0, 0, 4, 1, 2, 1, 0}));
    Bytes write = MbFrame(5, 1, 6, AddrCount(3, 0x4142));
    EXPECT_EQ(Hex(client.Exchange(write)), Hex(write));
    // Nothing was stored anywhere: a read still answers zeros.
    EXPECT_EQ(Hex(client.Exchange(MbFrame(6, 1, 3, AddrCount(3, 1)))), Hex({0, 6, 0, 0, 0, 5, 1, 3, 2, 0, 0}));
    Bytes invalid = client.Exchange(MbFrame(7, 1, 9, {}));
    EXPECT_EQ(Hex(invalid), Hex(ExceptionFrame(7, 1, 9, 1)));
}

TEST_F(ModBusServerTest, WriteOfZeroRegistersClosesTheConnectionUnanswered)
{
    RecordEverything();
    Start();
    for (uint8_t fc : {15, 16}) {
        SCOPED_TRACE(int(fc));
        RawClient client(port);
        // A count of 0 with a zero byte count closes the connection without an answer or an event.
        // This differs from a read of count 0, which gets code 4.
        client.Send(MbFrame(1, 1, fc, Cat({AddrCount(0, 0), {0}})));
        Bytes pending;
        EXPECT_TRUE(client.WaitClosed(&pending));
        EXPECT_TRUE(pending.empty());
    }
    EXPECT_TRUE(Calls().empty());
    // The server itself goes on serving.
    RawClient other(port);
    // Only the offending connection is dropped, and new clients are still served.
    EXPECT_EQ(other.Exchange(Probe()).size(), 11u);
}

TEST_F(ModBusServerTest, OneShotConnectionClosesAfterEveryKindOfRequest)
{
    RecordEverything();
    server.OneShotConnection = true;
    server.UnitID = 5;
    Start();
    struct Case {
        const char* what;
        Bytes request;
        std::size_t answerSize;
    } cases[] = {
        {"normal", MbFrame(1, 5, 3, AddrCount(0, 1)), 11},
        {"exception", MbFrame(1, 4, 3, AddrCount(0, 1)), 9},
        {"bit 7", MbFrame(1, 5, 0x83, {2}), 0},
        {"code 0", MbFrame(1, 5, 0, {}), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RawClient client(port);
        client.Send(c.request);
        Bytes pending;
        EXPECT_TRUE(client.WaitClosed(&pending));
        EXPECT_EQ(pending.size(), c.answerSize);
    }
    // A pipelined second request is not served either.
    RawClient client(port);
    client.Send(Cat({MbFrame(1, 5, 3, AddrCount(0, 1)), MbFrame(2, 5, 3, AddrCount(0, 1))}));
    Bytes pending;
    EXPECT_TRUE(client.WaitClosed(&pending));
    // Only the first of the two pipelined frames is answered before the close, which accounts for
    // the 11 pending bytes.
    EXPECT_EQ(pending.size(), 11u);

    // An idle connection is not closed: the step that finds it without a
    // request leaves it waiting, and its request is served later.
    RawClient idle(port);
    // The wait succeeds once the server holds this peer's connection with 0 bytes buffered,
    // meaning it has not closed it for lack of a request.
    ASSERT_TRUE(server.WaitUntilWaiting(LocalPort(idle.Fd()), 0));
    EXPECT_EQ(idle.Exchange(MbFrame(3, 5, 3, AddrCount(0, 1))).size(), 11u);
}

TEST_F(ModBusServerTest, InactiveServerRunsTheEventButSendsNothing)
{
    std::atomic<int> events{0};
    server.OnWriteRegisters = [&](const NetContext&, int32_t, int32_t, const ModRegisterData&,
                                  const ModBusRequestBuffer&, uint8_t&) {
        ++events;
        // Turning the server off from inside a handler still lets the event run. The answer is
        // then dropped and the connection closed.
        server.SetActive(false); // from inside the connection's own step
    };
    Start();
    RawClient client(port);
    client.Send(MbFrame(1, 1, 6, AddrCount(0, 1)));
    Bytes pending;
    EXPECT_TRUE(client.WaitClosed(&pending));
    EXPECT_TRUE(pending.empty());
    EXPECT_EQ(events, 1);
    EXPECT_FALSE(server.Active());
    // It can listen again.
    server.SetActive(true);
    // A restart may listen on a different port, so the port is read back rather than reused.
    RawClient again(server.ListeningPorts().at(0));
    EXPECT_EQ(again.Exchange(Probe()).size(), 11u);
}

TEST_F(ModBusServerTest, PausedEndsConnectionsWithoutReading)
{
    RecordEverything();
    Start();
    // While Paused is set, new connections are closed before any byte is read, so no event runs.
    server.Paused = true;
    RawClient client(port);
    client.Send(Probe());
    Bytes pending;
    EXPECT_TRUE(client.WaitClosed(&pending));
    EXPECT_TRUE(pending.empty());
    EXPECT_TRUE(Calls().empty());
    server.Paused = false;
    RawClient again(port);
    EXPECT_EQ(again.Exchange(Probe()).size(), 11u);
}

TEST_F(ModBusServerTest, IdleConnectionTakesNoSteps)
{
    // An idle connection waits on its socket: no step ends until something arrives.
    WatchedModBusServer counting;
    const uint16_t at = StartOnLoopback(counting);
    RawClient client(at);
    const uint16_t from = LocalPort(client.Fd());
    EXPECT_EQ(client.Exchange(Probe()).size(), 11u);
    // The peer's local port identifies its connection in the counting server.
    ASSERT_TRUE(counting.WaitUntilWaiting(from, 0));
    // The one that answered and the one now waiting, and one more that found
    // nothing when the connection came in before its request.
    const int settled = counting.StepsOf(from).ended;
    // At most three steps may have ended: one that found nothing before the request, one that
    // answered, and the one now waiting.
    EXPECT_LE(settled, 3);
    // Idle is a stretch of time with nothing arriving: a step on a timer of
    // its own would end within it. (Nothing else may end a step here, so a
    // busy machine can only make the stretch show less.)
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    // Any timer-driven step would have ended during the 800 ms of silence and raised the count.
    EXPECT_EQ(counting.StepsOf(from).ended, settled);
    EXPECT_EQ(client.Exchange(Probe()).size(), 11u);
}

// --- Framing by the header ---------------------------------------------------

TEST_F(ModBusServerTest, PipelinedRequestsAreAnsweredInOrder)
{
    RecordEverything();
    Start();
    RawClient client(port);
    Bytes burst;
    for (uint16_t i = 0; i < 40; ++i)
        burst = Cat({burst, (i % 2) ? MbFrame(i, 1, 6, AddrCount(i, uint16_t(1000 + i))) : MbFrame(i, 1, 3, AddrCount(i, 2))});
    client.Send(burst); // one write: the server finds many frames in one read
    for (uint16_t i = 0; i < 40; ++i) {
        SCOPED_TRACE(i);
        Bytes answer = client.ReadFrame();
        ASSERT_GE(answer.size(), 9u);
        EXPECT_EQ(answer[0] << 8 | answer[1], i);
        EXPECT_EQ(answer[7], (i % 2) ? 6 : 3);
    }
    auto calls = Calls();
    ASSERT_EQ(calls.size(), 40u);
    EXPECT_EQ(calls[39].Data, std::vector<int>{1039});
}

TEST_F(ModBusServerTest, SplitRequestIsHandledOnlyWhenWhole)
{
    RecordEverything();
    Start();
    // The whole frame is 19 bytes: a 7-byte header, then function, address, count, byte count and
    // 6 data bytes. The cuts fall inside the header (1, 5, 6), right after it (7), inside the body
    // (12) and one byte short of the end (18).
    Bytes request = MbFrame(0x0101, 1, 16, Cat({AddrCount(0, 3), {6}, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66}}));
    for (std::size_t cut : {1, 5, 6, 7, 12, 18}) {
        SCOPED_TRACE(cut);
        ClearCalls();
        RawClient client(port);
        client.Send(Bytes(request.begin(), request.begin() + cut));
        // The server has taken the first piece and waits for the rest.
        ASSERT_TRUE(server.WaitUntilWaiting(LocalPort(client.Fd()), cut));
        EXPECT_TRUE(Calls().empty());
        client.Send(Bytes(request.begin() + cut, request.end()));
        EXPECT_EQ(Hex(client.ReadFrame()), Hex({0x01, 0x01, 0, 0, 0, 6, 1, 16, 0, 0, 0, 3}));
        auto calls = Calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].Data, (std::vector<int>{0x1122, 0x3344, 0x5566}));
    }
}

TEST_F(ModBusServerTest, BadLengthClosesTheConnection)
{
    RecordEverything();
    Start();
    // Only Lengths 2..254 are accepted. 0 and 1 cannot hold a unit and a function, and 255 or more
    // lie beyond the largest frame. Any of these closes the connection without an answer.
    for (uint16_t length : {0, 1, 255, 256, 0xFFFF}) {
        SCOPED_TRACE(length);
        RawClient client(port);
        Bytes frame = MbFrame(1, 1, 3, AddrCount(0, 1));
        frame[4] = uint8_t(length >> 8);
        frame[5] = uint8_t(length);
        // Padding to 300 bytes ensures the close comes from the Length check and not from waiting
        // for bytes that never arrive.
        frame.resize(300, 0); // enough bytes for any frame the server might cut
        client.Send(frame);
        Bytes pending;
        EXPECT_TRUE(client.WaitClosed(&pending));
        EXPECT_TRUE(pending.empty());
    }
    EXPECT_TRUE(Calls().empty());
    // The extreme lengths that are allowed.
    RawClient client(port);
    client.Send(MbFrame(1, 1, 0x81, {}));                                  // Length 2: bit-7 code, no answer
    // Length is 1 + 1 + 4 + 248 = 254. The padding after the count is ignored, and the read of one
    // register is answered normally.
    Bytes full = MbFrame(2, 1, 3, Cat({AddrCount(0, 1), Bytes(248, 0)})); // Length 254, padded
    Bytes answer = client.Exchange(full);
    EXPECT_EQ(answer.size(), 11u);
    EXPECT_EQ(answer.at(1), 2);
    ASSERT_EQ(Calls().size(), 2u);
    // The Length-2 frame has no data byte, yet it still raises OnError before the read is handled.
    EXPECT_EQ(Calls()[0].Event, "error");
}

TEST_F(ModBusServerTest, StalledRequestClosesTheConnection)
{
    RecordEverything();
    server.IncompleteRequestTimeout = std::chrono::milliseconds(300);
    Start();
    RawClient client(port);
    Bytes request = MbFrame(1, 1, 6, AddrCount(0, 0x1234));
    // Nine of the twelve bytes arrive. After IncompleteRequestTimeout the connection closes
    // without a handler call.
    client.Send(Bytes(request.begin(), request.begin() + 9));
    Bytes pending;
    EXPECT_TRUE(client.WaitClosed(&pending));
    EXPECT_TRUE(pending.empty());
    EXPECT_TRUE(Calls().empty());
}

TEST_F(ModBusServerTest, RequestTricklingInEndsAtItsTimeLimit)
{
    // A byte now and then must not keep a request open for ever: its time
    // counts from its first byte, not from the last one.
    RecordEverything();
    server.IncompleteRequestTimeout = std::chrono::milliseconds(300);
    Start();
    RawClient client(port);
    const Bytes request = MbFrame(1, 1, 6, AddrCount(0, 0x1234));
    const auto start = std::chrono::steady_clock::now();
    bool closed = false;
    // Sending all but the last byte takes 1.1 s, far past the limit.
    for (std::size_t i = 0; i + 1 < request.size() && !closed; ++i) {
        try {
            client.Send({request[i]});
        } catch (const std::runtime_error&) {
            break; // already closed
        }
        closed = client.WaitClosed(nullptr, 100);
    }
    closed = closed || client.WaitClosed(nullptr, 2000);
    EXPECT_TRUE(closed);
    // A close within 1 s with a 300 ms limit shows the timer was not restarted by each new byte.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    EXPECT_TRUE(Calls().empty());
}

TEST_F(ModBusServerTest, PeerClosingMidRequestStoresNothing)
{
    RecordEverything();
    Start();
    {
        RawClient client(port);
        Bytes request = MbFrame(1, 1, 16, Cat({AddrCount(0, 2), {4}, {1, 2, 3, 4}}));
        // The write's last two data bytes never arrive, so OnWriteRegisters must not run.
        client.Send(Bytes(request.begin(), request.end() - 2));
    }
    // The connection is gone without its last two bytes; the next client is served normally.
    RawClient next(port);
    EXPECT_EQ(next.Exchange(Probe()).size(), 11u);
    auto calls = Calls();
    ASSERT_EQ(calls.size(), 1u);
    // The one recorded call is the probe's holding read from the next client.
    EXPECT_EQ(calls[0].Event, "holding");
}

TEST_F(ModBusServerTest, WriteWithoutItsDataGetsCodeThree)
{
    RecordEverything();
    struct Case {
        const char* what;
        uint8_t function;
        Bytes data;
        bool accepted;
    } cases[] = {
        {"16: 3 registers, 4 data bytes", 16, Cat({AddrCount(0, 3), {6}, {1, 2, 3, 4}}), false},
        {"16: no byte count", 16, AddrCount(0, 1), false},
        {"16: 5 of 6 bytes", 16, Cat({AddrCount(0, 3), {6}, {1, 2, 3, 4, 5}}), false},
        {"16: odd byte count, data whole", 16, Cat({AddrCount(0, 3), {5}, {1, 2, 3, 4, 5, 6}}), true},
        {"16: byte count larger than data, data whole", 16, Cat({AddrCount(0, 1), {200}, {1, 2}}), true},
        {"15: 20 coils in 2 bytes", 15, Cat({AddrCount(0, 20), {3}, {0xFF, 0xFF}}), false},
        {"15: 17 coils in 3 bytes", 15, Cat({AddrCount(0, 17), {3}, {0xFF, 0xFF, 0x01}}), true},
        {"15: 9 coils, no data", 15, Cat({AddrCount(0, 9), {2}}), false},
        {"16: count 200 in a full frame", 16, Cat({AddrCount(0, 200), {0}, Bytes(247, 1)}), false},
        {"15: count 1977 in a full frame", 15, Cat({AddrCount(0, 1977), {0}, Bytes(247, 1)}), false},
        {"6: no value", 6, Be16(0), false},
        {"6: half a value", 6, {0, 0, 0x12}, false},
        {"5: no value", 5, Be16(0), false},
        {"6: whole", 6, AddrCount(0, 0x1234), true},
    };
    Start();
    RawClient client(port);
    uint16_t tid = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ClearCalls();
        Bytes answer = client.Exchange(MbFrame(++tid, 1, c.function, c.data));
        if (c.accepted) {
            // An accepted write echoes the first four data bytes, address and count or value, with
            // Length 6.
            EXPECT_EQ(Hex(answer), Hex(Cat({{uint8_t(tid >> 8), uint8_t(tid), 0, 0, 0, 6, 1, c.function},
                                            Bytes(c.data.begin(), c.data.begin() + 4)})));
            EXPECT_EQ(Calls().size(), 1u);
        } else {
            EXPECT_EQ(Hex(answer), Hex(ExceptionFrame(tid, 1, c.function, 3)));
            EXPECT_TRUE(Calls().empty());
        }
    }
}

} // namespace
