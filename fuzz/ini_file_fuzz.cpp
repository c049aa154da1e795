// libFuzzer target for the INI reader of the settings and custom-buttons
// files: any bytes, any encoding, long lines, NUL bytes. An input is
//   [0]  flags: bit 0 also write the value text below to one of the keys the
//        terminal uses, bits 1-7 pick that key
//   [1]  n, [n bytes] the value text (read as UTF-8, as typed text would be)
//   rest the file's bytes
// The file is read with the reading rules of the settings (every general key)
// and of the custom buttons, then saved the way the window saves it and read
// again. Checks: apart from the lines of the keys the save writes (and the
// section headers and blank lines it adds for missing ones at the end), the
// saved file is the input byte for byte: comments, blank lines, unknown keys
// and lines that are no INI at all stay; the re-read gives the very values
// read before (the written text reads back as written, its line breaks as
// blanks); keys the save did not write read as before, whatever their type;
// a second save of the same values leaves the file byte for byte as the first
// save wrote it.
#include "FuzzCheck.h"
#include "core/CustomButtons.h"
#include "core/IniFile.h"
#include "core/Settings.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <algorithm>
#include <set>
#include <utility>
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
constexpr int OriginalKey = 14;  // PATH/Original: read, never written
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

// One line of a file as bytes: its text and its line break (CR LF, LF or
// CR; none for a last line without one).
struct FileLine {
    QByteArray text, end;
};

std::vector<FileLine> SplitLines(const QByteArray& bytes)
{
    std::vector<FileLine> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '\r' && bytes[i] != '\n')
            continue;
        const qsizetype length = bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n' ? 2 : 1;
        lines.push_back({bytes.sliced(start, i - start), bytes.sliced(i, length)});
        i += length - 1;
        start = i + 1;
    }
    if (start < bytes.size())
        lines.push_back({bytes.sliced(start), {}});
    return lines;
}

// A line a save may write: "name = value" of a written key, or the header of
// a written section, in whichever section, read as UTF-8 or as Latin-1. It
// errs on the side of taking a line for written (both files lose it alike).
bool MayBeWritten(const QByteArray& line, const QStringList& keys, const QStringList& sections)
{
    for (const QString& text : {QString::fromUtf8(line), QString::fromLatin1(line)}) {
        const QString t = text.trimmed();
        if (t.startsWith(u'[')) {
            const qsizetype close = t.indexOf(u']');
            if (close > 0 && sections.contains(t.sliced(1, close - 1).trimmed(), Qt::CaseInsensitive))
                return true;
            continue;
        }
        const qsizetype eq = text.indexOf(u'=');
        if (eq > 0 && keys.contains(text.first(eq).trimmed(), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// The saved file against the input: the input's lines that a save may not
// write, every byte of them in order; between them and after them only lines
// a save may write (each with its line break) and, at the end, line breaks
// (one for an input whose last line had none, blank lines before appended
// sections). A break of a written line may be a lone CR that a following LF
// of the input joins into CR LF, so where a written line ends in CR LF both
// readings are tried.
class SavedFileMatcher
{
public:
    SavedFileMatcher(const QByteArray& kept, const QByteArray& saved, const QStringList& keys,
                     const QStringList& sections)
        : a(kept), b(saved), keys(keys), sections(sections)
    {
    }
    bool Match(qsizetype p = 0, qsizetype q = 0)
    {
        for (;;) {
            const bool lineStart = q == 0 || b[q - 1] == '\r' || b[q - 1] == '\n';
            qsizetype end = q;
            while (end < b.size() && b[end] != '\r' && b[end] != '\n')
                ++end;
            if (lineStart && end > q && MayBeWritten(b.sliced(q, end - q), keys, sections)) {
                if (!failed.insert({p, q}).second)
                    return false;
                if (end + 1 < b.size() && b[end] == '\r' && b[end + 1] == '\n' && Match(p, end + 2))
                    return true;
                q = end < b.size() ? end + 1 : end;
                continue;
            }
            if (p == a.size())
                return std::all_of(b.begin() + q, b.end(), [](char c) { return c == '\r' || c == '\n'; }) ||
                       (q < b.size() && (b[q] == '\r' || b[q] == '\n') && Match(p, q + 1));
            if (q == b.size() || a[p] != b[q])
                return false;
            ++p;
            ++q;
        }
    }

private:
    const QByteArray& a;
    const QByteArray& b;
    const QStringList& keys;
    const QStringList& sections;
    std::set<std::pair<qsizetype, qsizetype>> failed;
};

bool SameApartFromWrittenLines(const std::vector<FileLine>& in, const QByteArray& saved, const QStringList& keys,
                               const QStringList& sections)
{
    QByteArray kept;
    for (const FileLine& l : in)
        if (!MayBeWritten(l.text, keys, sections))
            kept += l.text + l.end;
    return SavedFileMatcher(kept, saved, keys, sections).Match();
}

// The check of the first save: byte for byte, or, for an input that is no
// UTF-8 and a value that made the save write UTF-8, the same text in UTF-8.
void CheckOnlyWrittenLinesChanged(QByteArray input, QByteArray saved, const QStringList& keys,
                                  const QStringList& sections)
{
    const QByteArray bom("\xEF\xBB\xBF");
    CHECK(input.startsWith(bom) == saved.startsWith(bom));
    if (input.startsWith(bom)) {
        input.remove(0, 3);
        saved.remove(0, 3);
    }
    std::vector<FileLine> in = SplitLines(input);
    const bool utf8 = QString::fromUtf8(input).toUtf8() == input;
    if (!utf8 && !SameApartFromWrittenLines(in, saved, keys, sections)) {
        // Only an input that is no UTF-8 may come back in UTF-8, all of it.
        for (FileLine& l : in)
            l.text = QString::fromLatin1(l.text).toUtf8();
    }
    const bool savedKeepsTheInput = SameApartFromWrittenLines(in, saved, keys, sections);
    CHECK(savedKeepsTheInput);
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
    {
        QStringList keys, sections;
        for (int i = 0; i < GeneralKeys; ++i) {
            if (i == OriginalKey)
                continue;
            keys << QString::fromUtf8(Keys[i].key);
            sections << QString::fromUtf8(Keys[i].section);
        }
        if (writeValue) {
            keys << QString::fromUtf8(Keys[written].key);
            sections << QString::fromUtf8(Keys[written].section);
        }
        CheckOnlyWrittenLinesChanged(file, saved, keys, sections);
    }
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
