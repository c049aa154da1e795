#pragma once
// Helpers shared by the two network kinds (Modbus over IP and TCP/IP).
#include <QString>

#include <cstdint>

class EthernetBox;
class IniFile;
class MainWindow;
class QObject;

namespace NetworkKinds {

// A number field's value, strictly: decimal or "$"-prefixed hexadecimal,
// optionally signed. Anything else, the empty text included, throws
// std::runtime_error ("\"abc\" is an invalid integer").
std::int32_t StrToInt(const QString& text);

// Fills the host/port dialog, shows it modally and returns true when it was
// closed with OK; host and port texts are then in hostText and portText.
bool RunHostPortDialog(MainWindow& w, const QString& caption, const QString& host, std::uint16_t port,
                       std::uint16_t defaultPort, QString& hostText, QString& portText);

// The end of a network kind's parameter load: the configuration dialog when
// a parameter is missing, else a connect; a connect that fails is dropped
// silently and the dialog opens instead.
void ConnectOrConfig(MainWindow& w, QObject* sender, bool parameterMissing);

// The settings file of the window, read as it stands now.
QString SettingsPath(const MainWindow& w);

} // namespace NetworkKinds
