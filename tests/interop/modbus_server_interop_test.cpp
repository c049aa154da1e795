// ModBusServer against real clients over loopback: pymodbus (Debian's
// python3-pymodbus, run with /usr/bin/python3) with all eight function codes,
// and the project's own ModBusClient.
#include "ModbusClient.h"
#include "ModbusServer.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <mutex>
#include <span>
#include <sstream>

using namespace modbus;

namespace {

// Four tables of 10000 entries each, numbered from 1, behind one lock.
class RegisterBank {
public:
    // Register numbers 1 to Size map to index reg - 1 in every table; the tests expect requests
    // that reach past Size to come back as exception 2.
    static constexpr int Size = 10000;

    // Input registers hold i * 7 and every third discrete input is on, so entry 3 holds 21 and
    // entries 0, 3, 6 are true, as the peer's read_input and read_discrete lines show; holding
    // registers and coils start at zero.
    RegisterBank()
    {
        for (int i = 0; i < Size; ++i) {
            input_[i] = uint16_t(i * 7);
            discrete_[i] = (i % 3) == 0;
        }
    }

    // The handlers capture this, so the bank must outlive the server; each one may run on a server
    // worker, hence the lock in every table access.
    void Attach(ModBusServer& server)
    {
        server.MinRegister = 1;
        server.MaxRegister = Size;
        server.OnReadHoldingRegisters = [this](const NetContext&, int32_t reg, int32_t count, ModRegisterData& data,
                                               const ModBusRequestBuffer&, uint8_t&) { read(holding_, reg, count, data); };
        server.OnReadInputRegisters = [this](const NetContext&, int32_t reg, int32_t count, ModRegisterData& data,
                                             const ModBusRequestBuffer&, uint8_t&) { read(input_, reg, count, data); };
        server.OnWriteRegisters = [this](const NetContext&, int32_t reg, int32_t count, const ModRegisterData& data,
                                         const ModBusRequestBuffer&, uint8_t&) {
            std::lock_guard g(lock_);
            // Bounded by both count and data.size(), so a short buffer is never overrun; the index
            // relies on the server keeping reg .. reg + count - 1 within MinRegister ..
            // MaxRegister.
            for (int32_t i = 0; i < count && i < int32_t(data.size()); ++i)
                holding_[reg - 1 + i] = data[i];
        };
        server.OnReadCoils = [this](const NetContext&, int32_t reg, int32_t count, ModCoilData& data,
                                    const ModBusRequestBuffer&, uint8_t&) { readBits(coils_, reg, count, data); };
        server.OnReadInputBits = [this](const NetContext&, int32_t reg, int32_t count, ModCoilData& data,
                                        const ModBusRequestBuffer&, uint8_t&) { readBits(discrete_, reg, count, data); };
        server.OnWriteCoils = [this](const NetContext&, int32_t reg, int32_t count, const ModCoilData& data,
                                     const ModBusRequestBuffer&, uint8_t&) {
            std::lock_guard g(lock_);
            // Any nonzero coil byte counts as on.
            for (int32_t i = 0; i < count && i < int32_t(data.size()); ++i)
                coils_[reg - 1 + i] = data[i] != 0;
        };
    }

    // Takes the 1-based register number: Holding(6) reads index 5.
    uint16_t Holding(int reg)
    {
        std::lock_guard g(lock_);
        return holding_[reg - 1];
    }
    bool Coil(int reg)
    {
        std::lock_guard g(lock_);
        return coils_[reg - 1];
    }

private:
    template <class Table>
    void read(const Table& table, int32_t reg, int32_t count, ModRegisterData& data)
    {
        std::lock_guard g(lock_);
        for (int32_t i = 0; i < count && i < int32_t(data.size()); ++i)
            data[i] = table[reg - 1 + i];
    }
    template <class Table>
    void readBits(const Table& table, int32_t reg, int32_t count, ModCoilData& data)
    {
        std::lock_guard g(lock_);
        // On bits are handed back as 0xFF, off bits as 0.
        for (int32_t i = 0; i < count && i < int32_t(data.size()); ++i)
            data[i] = table[reg - 1 + i] ? 0xFF : 0;
    }

    std::mutex lock_;
    std::array<uint16_t, Size> holding_{};
    std::array<uint16_t, Size> input_{};
    std::array<bool, Size> coils_{};
    std::array<bool, Size> discrete_{};
};

// Port 0 lets the system choose a free port; the server must be active before ListeningPorts()
// reports it, and at(0) throws if nothing listens.
uint16_t StartServer(ModBusServer& server)
{
    server.Bindings = {{"127.0.0.1", 0}};
    server.SetActive(true);
    return server.ListeningPorts().at(0);
}

// Stderr is merged into the output, so a failing peer's messages land in the text the test
// compares; a nonzero exit status is appended for the same reason.
std::string RunPeer(uint16_t port)
{
    const std::string cmd = "/usr/bin/python3 " PELUX_SOURCE_DIR "/tests/interop/modbus_server_peer.py " +
                            std::to_string(port) + " 2>&1";
    std::FILE* p = ::popen(cmd.c_str(), "r");
    if (!p)
        return "popen failed";
    std::string out;
    char buf[4096];
    std::size_t n;
    // fread gives 0 once the peer has exited and the pipe is drained.
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    const int status = ::pclose(p);
    if (status != 0)
        out += "exit status " + std::to_string(status) + "\n";
    return out;
}

TEST(ModBusServerInterop, PymodbusClientAllEightFunctionCodes)
{
    // Declared before the server, so it is destroyed after it.
    RegisterBank bank; // outlives the server and its workers
    ModBusServer server;
    bank.Attach(server);
    // Atomic because OnException may fire on a worker thread.
    std::atomic<int> exceptions{0};
    server.OnException = [&](NetContext&, const std::exception_ptr&) { ++exceptions; };
    const uint16_t port = StartServer(server);

    const std::string out = RunPeer(port);

    // Wire address a is register a + 1 (BaseRegister 1).
    std::ostringstream expected;
    // Each line is what the peer prints after one request; read_input is input_[0..7] = i * 7 and
    // read_discrete follows i % 3 == 0.
    expected << "write_registers ok\n"
             << "write_register ok\n"
             << "read_holding 48879 0 0 0 0 1 2 3 65535 32768\n"
             << "read_input 0 7 14 21 28 35 42 49\n"
             << "write_coils ok\n"
             << "write_coil ok\n"
             << "read_coils 1 0 1 1 0 0 0 0 0 0 0 1 0 0 0 0\n" // 12 coils, then the clear padding
             << "read_coil3 1 0 0 0 0 0 0 0\n"
             << "read_discrete 1 0 0 1 0 0 1 0 0 1 0 0 1 0 0 1\n"
             << "read_beyond exception 2\n"
             << "write_many ok\n"
             << "read_many";
    // 123 values, the most one Write Multiple Registers request may carry; i = 1 gives 257, i =
    // 255 gives 65535, i = 256 wraps to 256.
    for (int i = 0; i < 123; ++i)
        expected << ' ' << ((i * 257) & 0xFFFF);
    expected << "\n";
    EXPECT_EQ(out, expected.str());

    // The writes landed in the bank where the numbering says.
    EXPECT_EQ(bank.Holding(6), 0xBEEF);
    // Wire address 10 is register 11, index 10.
    EXPECT_EQ(bank.Holding(11), 1);
    EXPECT_EQ(bank.Holding(15), 0x8000);
    EXPECT_TRUE(bank.Coil(4));
    EXPECT_TRUE(bank.Coil(101));
    EXPECT_FALSE(bank.Coil(102));
    EXPECT_TRUE(bank.Coil(112));
    EXPECT_EQ(exceptions, 0);
}

TEST(ModBusServerInterop, ProjectClientReadsAndWrites)
{
    RegisterBank bank; // outlives the server and its workers
    ModBusServer server;
    bank.Attach(server);
    const uint16_t port = StartServer(server);

    ModBusClient client;
    client.Host = "127.0.0.1";
    client.Port = port;
    client.TimeOut = 10000;
    std::vector<std::string> events;
    client.OnResponseError = [&](uint8_t fc, uint8_t code, const ModBusResponseBuffer&) {
        events.push_back("error " + std::to_string(fc) + " " + std::to_string(code));
    };
    client.OnResponseMismatch = [&](uint8_t fc, uint8_t got, const ModBusResponseBuffer&) {
        events.push_back("mismatch " + std::to_string(fc) + " " + std::to_string(got));
    };

    // Register 1 is index 0 of the bank; the project client numbers registers from 1 like the
    // server.
    ASSERT_TRUE(client.WriteSingleRegister(1, 0x1234));
    const uint16_t values[] = {10, 20, 30, 40};
    // Registers 2 to 5 get 10 to 40; the later read of 5 into an 8-entry vector leaves the last
    // three at their initial zero.
    ASSERT_TRUE(client.WriteMultipleRegisters(2, values, false));
    // The odd byte count that the client announces for odd texts is accepted.
    const uint8_t text[] = {'A', 'B', 'C', 'D', 'E'};
    // Five bytes with the odd flag, high byte first: AB gives 0x4142, CD gives 0x4344, and the
    // lone E fills the high byte of register 22, giving 0x4500.
    ASSERT_TRUE(client.WriteBytesAsRegisters(20, text, 5, true, false));

    std::vector<uint16_t> read(8);
    ASSERT_TRUE(client.ReadHoldingRegisters(1, 5, read));
    EXPECT_EQ(read, (std::vector<uint16_t>{0x1234, 10, 20, 30, 40, 0, 0, 0}));
    ASSERT_TRUE(client.ReadHoldingRegisters(20, 3, read));
    EXPECT_EQ(std::vector<uint16_t>(read.begin(), read.begin() + 3), (std::vector<uint16_t>{0x4142, 0x4344, 0x4500}));
    EXPECT_EQ(bank.Holding(22), 0x4500);

    // Beyond the bank: the exception answer reaches the client's event.
    EXPECT_FALSE(client.ReadHoldingRegisters(RegisterBank::Size, 2, read));
    EXPECT_FALSE(client.WriteSingleRegister(RegisterBank::Size + 1, 1));
    EXPECT_EQ(events, (std::vector<std::string>{"error 3 2", "error 6 2"}));

    // A connection kept open across calls: identifiers run on, the server echoes them.
    client.AutoConnect = false;
    client.Connect();
    // Registers 100 to 149 get 0 to 49.
    for (uint16_t i = 0; i < 50; ++i)
        ASSERT_TRUE(client.WriteSingleRegister(uint16_t(100 + i), i));
    // The caller's array bounds what comes back: its entries get the first
    // registers, and nothing is written past its end.
    std::vector<uint16_t> guarded(9, 0xAAAA);
    // Asks for 50 registers into an 8-entry view, so only 0 to 7 arrive and the ninth entry keeps
    // 0xAAAA.
    ASSERT_TRUE(client.ReadHoldingRegisters(100, 50, std::span(guarded).first(8)));
    EXPECT_EQ(guarded, (std::vector<uint16_t>{0, 1, 2, 3, 4, 5, 6, 7, 0xAAAA}));
    client.Disconnect();
    // Register 149 is the last write of the loop, i = 49.
    EXPECT_EQ(bank.Holding(149), 49);
}

} // namespace
