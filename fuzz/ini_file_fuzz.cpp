// libFuzzer target for the INI reader of the settings and custom-buttons
// files: any bytes, any encoding, long lines, NUL bytes. An input is
//   [0]  flags: bit 0 also write the value text below to one of the keys the
//        terminal uses, bits 1-7 pick that key
//   [1]  n, [n bytes] the value text (read as UTF-8, as typed text would be)
//   rest the file's bytes
// The file is read with the reading rules of the settings (every general key)
// and of the custom buttons, then saved the way the window saves it and read
// again. Checks: the re-read gives the very values read before (the written
// text reads back as written, its line breaks as blanks); keys the save did
// not write read as before, whatever their type; a second save of the same
// values leaves the file byte for byte as the first save wrote it.
#include "FuzzCheck.h"
#include "CustomButtons.h"
#include "IniFile.h"
#include "Settings.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <vector>

namespace {

// Every key the terminal reads from its two INI files, and a few near misses.
struct Key {
    const char* section;
    const char* key;
};
const Key Keys[] = {
    {"WINDOW", "Left"}, {"WINDOW", "Top"}, {"WINDOW", "Width"}, {"WINDOW", "Height"},
    {"WINDOW", "ReceiveWidth"}, {"WINDOW", "BottomHeight"}, {"WINDOW", "EditorFontName"},
    {"WINDOW", "EditorFontSize"}, {"Window", "SystemFontsize"}, {"USER", "User1"}, {"USER", "User2"},
    {"Receive", "HexaOrText"}, {"BUTTONS", "Config"}, {"SerialNumber", "Visible"}, {"PATH", "Original"},
    {"PATH", "LogName"}, {"Memo", "Memo1"}, {"Memo", "Memo2"}, {"Connection", "Interface"},
    {"Serial", "Device"}, {"Serial", "BaudIndex"}, {"Serial", "DataIndex"}, {"Serial", "StopIndex"},
    {"Serial", "ParityIndex"}, {"Serial", "ControlIndex"}, {"MBOverSerial", "Device"},
    {"MBOverSerial", "Slave"}, {"MBOverSerial", "RegSent"}, {"MBOverSerial", "RegAlt"},
    {"MBOverSerial", "Value"}, {"MBOverSerial", "BigEndian"}, {"DriverSpool", "Device"},
    {"MBOverIP", "Host"}, {"MBOverIP", "Port"}, {"TCPIP", "Host"}, {"TCPIP", "Port"},
    {"BTN1", "Caption"}, {"BTN1", "Message"}, {"BTN5", "Caption"}, {"BTN8", "Message"},
    {"", ""}, {"[", "="}, {"a", " "}, {"x", "y"},
};
constexpr int KeyCount = int(sizeof Keys / sizeof Keys[0]);
constexpr int GeneralKeys = 19; // the first ones
constexpr int RealKeys = 40;    // the near misses follow

// What a key reads as under each of the three reading rules (a missing key
// shows in the text).
struct Reading {
    QString text;
    int number = 0;
    bool flag = false;
    bool operator==(const Reading&) const = default;
};

Reading Read(const IniFile& ini, const Key& k)
{
    const QString s = QString::fromUtf8(k.section);
    const QString key = QString::fromUtf8(k.key);
    return {ini.ReadString(s, key, QStringLiteral("\x01missing")), ini.ReadInteger(s, key, 0x7E57AB1E),
            ini.ReadBool(s, key, false)};
}

bool Same(const Settings::GeneralSettings& a, const Settings::GeneralSettings& b)
{
    return a.Left == b.Left && a.Top == b.Top && a.Width == b.Width && a.Height == b.Height &&
           a.ReceiveWidth == b.ReceiveWidth && a.BottomHeight == b.BottomHeight &&
           a.EditorFontName == b.EditorFontName && a.EditorFontSize == b.EditorFontSize &&
           a.SystemFontSize == b.SystemFontSize && a.User1 == b.User1 && a.User2 == b.User2 &&
           a.HexaOrText == b.HexaOrText && a.ButtonsConfig == b.ButtonsConfig &&
           a.SerialNumberVisible == b.SerialNumberVisible && a.OriginalPath == b.OriginalPath &&
           a.LogName == b.LogName && a.Memo1 == b.Memo1 && a.Memo2 == b.Memo2 && a.Interface == b.Interface;
}

bool Same(const CustomButtons::Config& a, const CustomButtons::Config& b)
{
    return a.groupCaption == b.groupCaption && a.captions == b.captions && a.messages == b.messages;
}

QByteArray Contents(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        FuzzFail("cannot read the saved file back");
    return f.readAll();
}


} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const uint8_t flags = data[0];
    const std::size_t n = std::min<std::size_t>(data[1], size - 2);
    const QString value = QString::fromUtf8(reinterpret_cast<const char*>(data + 2), qsizetype(n));
    const QByteArray file(reinterpret_cast<const char*>(data + 2 + n), qsizetype(size - 2 - n));

    const QString path = QString::fromStdString(FuzzScratchDir() + "/settings.ini");
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(file) != file.size())
            FuzzFail("cannot write the input file");
    }

    const CustomButtons::Config buttons = CustomButtons::Read(path);
    Settings::GeneralSettings general;
    std::vector<Reading> before;
    const bool writeValue = flags & 1;
    const int written = (flags >> 1) % RealKeys;
    {
        IniFile ini(path);
        general.Read(ini);
        for (const Key& k : Keys)
            before.push_back(Read(ini, k));
        // The save of the window: every general key with what was read, and
        // with the flag one more value as the user typed it.
        general.Write(ini);
        if (writeValue)
            ini.WriteString(QString::fromUtf8(Keys[written].section), QString::fromUtf8(Keys[written].key), value);
        ini.UpdateFile();
    }
    const QByteArray saved = Contents(path);
    const bool buttonWritten = writeValue && QByteArray(Keys[written].section).startsWith("BTN");
    if (!buttonWritten)
        CHECK(Same(CustomButtons::Read(path), buttons));

    // The file as saved reads back the same values.
    {
        IniFile ini(path);
        Settings::GeneralSettings again;
        again.Read(ini);
        if (!(writeValue && written < GeneralKeys))
            CHECK(Same(general, again));
        for (int i = 0; i < KeyCount; ++i) {
            const Reading now = Read(ini, Keys[i]);
            if (writeValue && i == written) {
                QString expected = value;
                for (QChar& c : expected)
                    if (c == u'\r' || c == u'\n')
                        c = u' ';
                CHECK(now.text == expected);
            } else if (i >= GeneralKeys) {
                // Not a general key: the save left it alone.
                CHECK(now == before[std::size_t(i)]);
            }
        }
        // Saving the same values again changes nothing.
        again.Write(ini);
        if (writeValue)
            ini.WriteString(QString::fromUtf8(Keys[written].section), QString::fromUtf8(Keys[written].key), value);
        ini.UpdateFile();
    }
    CHECK(Contents(path) == saved);
    FuzzCounted();
    return 0;
}
