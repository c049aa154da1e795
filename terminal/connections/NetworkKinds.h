#pragma once
// Helpers shared by the two network kinds (Modbus over IP and TCP/IP).
#include "connections/ConnectionHost.h"

#include <QString>

#include <cstdint>
#include <optional>

class EthernetBox;

namespace NetworkKinds {

inline constexpr std::uint16_t DefaultModbusPort = 502;
inline constexpr std::uint16_t DefaultTcpPort = 9100;

// A number field's value, strictly: decimal or "$"-prefixed hexadecimal,
// optionally signed. Anything else, the empty text included, throws
// std::runtime_error ("\"abc\" is an invalid integer").
std::int32_t StrToInt(const QString& text);

// Fills the host/port dialog, shows it modally and gives the host and port
// texts when it was closed with OK. Without a dialog (nullptr) it throws.
std::optional<HostPort> RunHostPortDialog(EthernetBox* box, const QString& caption, const QString& host,
                                          std::uint16_t port, std::uint16_t defaultPort);

} // namespace NetworkKinds
