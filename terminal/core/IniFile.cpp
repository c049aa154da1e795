#include "core/IniFile.h"

#include "core/AtomicFile.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace {

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

QStringView trimBlanks(QStringView s)
{
    while (!s.isEmpty() && isBlank(s.front()))
        s = s.sliced(1);
    while (!s.isEmpty() && isBlank(s.back()))
        s.chop(1);
    return s;
}

bool sameName(QStringView a, QStringView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// What one line of the file says. Anything that is neither a section header
// nor a key=value line (comments, blank lines, a header without its closing
// bracket, text without "=") says nothing and is kept as it is.
struct ParsedLine {
    enum Kind { Other, Section, Key };
    Kind kind = Other;
    QStringView name;            // section or key name
    QStringView value;           // Key: the value as written, blanks around it dropped
    qsizetype valueStart = 0;    // Key: where the value starts in the line
};

ParsedLine parseLine(QStringView line)
{
    ParsedLine p;
    const QStringView t = trimBlanks(line);
    if (t.isEmpty() || t.front() == u';' || t.front() == u'#')
        return p;
    if (t.front() == u'[') {
        const qsizetype close = t.indexOf(u']');
        if (close > 0) {
            p.kind = ParsedLine::Section;
            p.name = trimBlanks(t.sliced(1, close - 1));
        }
        return p;
    }
    const qsizetype eq = line.indexOf(u'=');
    if (eq < 0)
        return p;
    p.name = trimBlanks(line.first(eq));
    if (p.name.isEmpty())
        return p;
    p.kind = ParsedLine::Key;
    p.valueStart = eq + 1;
    while (p.valueStart < line.size() && isBlank(line[p.valueStart]))
        ++p.valueStart;
    p.value = trimBlanks(line.sliced(p.valueStart));
    return p;
}

// One matching pair of quotes around the whole value.
bool quoted(QStringView v)
{
    return v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front();
}

// A value as the readers see it: one matching pair of quotes around it is dropped.
QString unquoted(QStringView v)
{
    return quoted(v) ? v.sliced(1, v.size() - 2).toString() : v.toString();
}

// A value is one line of the file: a line break inside it would start a new
// key or section of its own when the file is read back.
QString singleLine(QString value)
{
    for (QChar& c : value)
        if (c == u'\r' || c == u'\n')
            c = u' ';
    return value;
}

// The text of `data` when it is UTF-8 that reads back to the very same bytes.
bool decodeUtf8(const QByteArray& data, QString& text)
{
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    text = utf8.decode(data);
    return !utf8.hasError() && text.toUtf8() == data;
}

int hexDigit(QChar c)
{
    if (c >= u'0' && c <= u'9')
        return c.unicode() - '0';
    if (c >= u'a' && c <= u'f')
        return c.unicode() - 'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c.unicode() - 'A' + 10;
    return -1;
}

} // namespace

bool ParseIniInteger(const QString& text, int& value)
{
    const QString t = text.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == u'-' || t[i] == u'+')) {
        negative = t[i] == u'-';
        ++i;
    }
    if (i >= t.size())
        return false;

    if (t[i] == u'$') {
        ++i;
        if (i >= t.size())
            return false;
        quint64 bits = 0;
        for (; i < t.size(); ++i) {
            const int d = hexDigit(t[i]);
            if (d < 0)
                return false;
            bits = bits * 16 + quint64(d);
            if (bits > 0xFFFFFFFFull)
                return false;
        }
        const qint32 pattern = qint32(quint32(bits));
        // Negating the most negative value would overflow; wrap like the
        // 32-bit pattern it is.
        value = negative ? qint32(0u - quint32(pattern)) : pattern;
        return true;
    }

    qint64 magnitude = 0;
    for (; i < t.size(); ++i) {
        const QChar c = t[i];
        if (c < u'0' || c > u'9')
            return false;
        magnitude = magnitude * 10 + (c.unicode() - '0');
        if (magnitude > qint64(std::numeric_limits<qint32>::max()) + 1)
            return false;
    }
    const qint64 v = negative ? -magnitude : magnitude;
    if (v > std::numeric_limits<qint32>::max() || v < std::numeric_limits<qint32>::min())
        return false;
    value = int(v);
    return true;
}

IniFile::IniFile(const QString& path)
    : m_path(path)
{
    if (path.isEmpty() || !QFileInfo::exists(path))
        return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        m_readError = file.errorString();
        return;
    }
    QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        m_readError = file.errorString();
        return;
    }
    if (data.startsWith("\xEF\xBB\xBF")) {
        m_bom = data.first(3);
        data.remove(0, 3);
    }
    // A file from an 8-bit editor is taken byte for byte, so that its text
    // comes back as the same bytes when it is saved.
    QString text;
    if (!decodeUtf8(data, text)) {
        m_latin1 = true;
        text = QString::fromLatin1(data);
    }

    bool newlineSeen = false;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'\r' && text[i] != u'\n')
            continue;
        const qsizetype breakLength = text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n' ? 2 : 1;
        Line line{text.mid(start, i - start), text.mid(i, breakLength)};
        if (!newlineSeen) {
            m_newline = line.end;
            newlineSeen = true;
        }
        m_lines.push_back(std::move(line));
        i += breakLength - 1;
        start = i + 1;
    }
    if (start < text.size())
        m_lines.push_back({text.mid(start), QString()});
}

QString IniFile::FileName() const
{
    return m_path;
}

qsizetype IniFile::findKey(const QString& section, const QString& key) const
{
    bool inSection = false;
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        const ParsedLine p = parseLine(m_lines[i].text);
        if (p.kind == ParsedLine::Section)
            inSection = sameName(p.name, section);
        else if (p.kind == ParsedLine::Key && inSection && sameName(p.name, key))
            return qsizetype(i);
    }
    return -1;
}

bool IniFile::rawValue(const QString& section, const QString& key, QString& out) const
{
    const qsizetype i = findKey(section, key);
    if (i < 0)
        return false;
    out = parseLine(m_lines[std::size_t(i)].text).value.toString();
    return true;
}

QString IniFile::ReadString(const QString& section, const QString& key, const QString& def) const
{
    QString v;
    if (!rawValue(section, key, v))
        return def;
    return unquoted(v);
}

int IniFile::ReadInteger(const QString& section, const QString& key, int def) const
{
    QString v;
    int result = 0;
    if (!rawValue(section, key, v) || !ParseIniInteger(v, result))
        return def;
    return result;
}

bool IniFile::ReadBool(const QString& section, const QString& key, bool def) const
{
    QString v;
    if (!rawValue(section, key, v) || v.isEmpty())
        return def;
    return v.front() == u'1';
}

void IniFile::insertLine(qsizetype at, const QString& text)
{
    // The line before may be the file's last one, written without a break.
    if (at > 0 && m_lines[std::size_t(at - 1)].end.isEmpty())
        m_lines[std::size_t(at - 1)].end = m_newline;
    m_lines.insert(m_lines.begin() + at, Line{text, m_newline});
}

void IniFile::WriteString(const QString& section, const QString& key, const QString& value)
{
    const QString wanted = singleLine(value);
    QString v = wanted;
    // Readers trim the blanks around a value and drop one pair of quotes
    // around it; quoting such a value makes it read back as it was written.
    if (!v.isEmpty() && (v.front().isSpace() || v.back().isSpace() || quoted(v)))
        v = u'"' + v + u'"';

    if (const qsizetype i = findKey(section, key); i >= 0) {
        Line& line = m_lines[std::size_t(i)];
        const ParsedLine p = parseLine(line.text);
        // A line that already reads as this value stays as the user wrote it.
        if (unquoted(p.value) != wanted)
            line.text = line.text.left(p.valueStart) + v;
        return;
    }

    // A new key goes after the last key of the section (the first section
    // of that name), so blank lines and comments before the next header stay there.
    qsizetype at = -1;
    bool inSection = false;
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        const ParsedLine p = parseLine(m_lines[i].text);
        if (p.kind == ParsedLine::Section) {
            if (at >= 0)
                break;
            inSection = sameName(p.name, section);
            if (inSection)
                at = qsizetype(i) + 1;
        } else if (p.kind == ParsedLine::Key && inSection) {
            at = qsizetype(i) + 1;
        }
    }
    const QString keyLine = key + u'=' + v;
    if (at >= 0) {
        insertLine(at, keyLine);
        return;
    }
    if (!m_lines.empty() && !trimBlanks(m_lines.back().text).isEmpty())
        insertLine(qsizetype(m_lines.size()), QString());
    insertLine(qsizetype(m_lines.size()), u'[' + section + u']');
    insertLine(qsizetype(m_lines.size()), keyLine);
}

void IniFile::WriteInteger(const QString& section, const QString& key, int value)
{
    WriteString(section, key, QString::number(value));
}

void IniFile::WriteBool(const QString& section, const QString& key, bool value)
{
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

QByteArray IniFile::encoded() const
{
    QString text;
    for (const Line& line : m_lines)
        text += line.text + line.end;
    if (m_latin1) {
        const bool fits = std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() <= 0xFF; });
        if (fits) {
            const QByteArray bytes = text.toLatin1();
            // Latin-1 bytes that happen to form UTF-8 would read back as
            // other characters; UTF-8 reads back as this text.
            QString asUtf8;
            if (!decodeUtf8(bytes, asUtf8))
                return m_bom + bytes;
        }
    }
    return m_bom + text.toUtf8();
}

void IniFile::UpdateFile()
{
    if (!m_readError.isEmpty())
        throw std::runtime_error(QStringLiteral("Cannot write the file \"%1\": it exists but could not be read "
                                                "(%2), so it is left as it is")
                                     .arg(m_path, m_readError)
                                     .toStdString());
    WriteFileAtomically(m_path, encoded());
}
