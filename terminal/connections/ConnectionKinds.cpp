/*
 * Builds the table of connection kinds, one row per kind. Each row pairs an interface number, menu
 * item name, caption and icon path with a factory that makes the kind against a ConnectionHost.
 * The rows sit in one constexpr array, and a compile-time check proves that each row's number
 * equals its place. This lets ConnectionKinds() be indexed by interface number.
 */
#include "connections/ConnectionKinds.h"

#include "connections/DriverSpoolConnection.h"
#include "connections/GenericConnection.h"
#include "connections/MBOverIPConnection.h"
#include "connections/MBOverSerialConnection.h"
#include "connections/SerialConnection.h"
#include "connections/TcpIpConnection.h"

#include <array>

namespace {

// One instantiation per kind gives each row a plain function pointer for its make field.
template <class Kind>
std::unique_ptr<Connection> Make(ConnectionHost& host)
{
    return std::make_unique<Kind>(host);
}

constexpr std::array Rows{
    ConnectionKind{GenericKind, "GenericMenu", "Generic", ":/icons/generic.png", Make<GenericConnection>},
    ConnectionKind{SerialKind, "SerialMenu", "Serial", ":/icons/serial.png", Make<SerialConnection>},
    ConnectionKind{DriverSpoolKind, "DriverSpoolMenu", "Driver Spool", ":/icons/spool.png",
                   Make<DriverSpoolConnection>},
    ConnectionKind{MBOverSerialKind, "MBOverSerialMenu", "Modbus Over Serial", ":/icons/mbserial.png",
                   Make<MBOverSerialConnection>},
    ConnectionKind{MBOverIPKind, "MBOverIPMenu", "Modbus Over IP (dev)", ":/icons/mbip.png",
                   Make<MBOverIPConnection>},
    ConnectionKind{TcpIpKind, "TcpIpMenu", "TCP/IP", ":/icons/tcpip.png", Make<TcpIpConnection>},
};

constexpr bool NumberedByPlace()
{
    for (std::size_t i = 0; i < Rows.size(); ++i)
        if (Rows[i].number != int(i))
            return false;
    return true;
}
// A misnumbered or misplaced row fails the build.
static_assert(NumberedByPlace(), "a kind's number is its row's place in the table");

} // namespace

std::span<const ConnectionKind> ConnectionKinds()
{
    return Rows;
}
