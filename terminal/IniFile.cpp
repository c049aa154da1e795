/*
 * Holds one INI file as a SimpleIni document of UTF-8 bytes and converts names and values from and
 * to QString on every call. The constructor loads the file once and keeps the reason a present
 * file could not be read or parsed. Readers fetch a raw value, then drop quotes, parse an integer
 * or test its first character; writers flatten line breaks and add quotes. UpdateFile refuses an
 * unreadable file and otherwise formats the whole document and replaces the file.
 */
#include "IniFile.h"

#include "AtomicFile.h"

#include <QFile>
#include <QFileInfo>

// Values are kept as the file's UTF-8 bytes; Qt does the decoding.
#define SI_NO_CONVERSION
// Debian ships the template bodies behind this switch; instantiate them here.
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

#include <limits>
#include <stdexcept>
#include <string>

// With multiKey off, SetValue replaces a key's value instead of adding a second entry under the
// same key.
struct IniFileData {
    CSimpleIniA ini{/*isUtf8=*/true, /*multiKey=*/false, /*multiLine=*/false};
};

namespace {

std::string utf8(const QString& s)
{
    return s.toUtf8().toStdString();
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
    // A sign alone, or a sign and "$" with no digits after them, is rejected.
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
            // Checked after each digit, so more than eight significant hex digits fail while
            // leading zeros pass.
            if (bits > 0xFFFFFFFFull)
                return false;
        }
        // "$FFFFFFFF" gives bits 4294967295 and pattern -1; "-$1" gives 0u - 1, the pattern
        // $FFFFFFFF, so -1 as well.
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
        // The bound lets 2147483648 through so that "-2147483648" parses; it also keeps a long
        // digit string from overflowing qint64.
        if (magnitude > qint64(std::numeric_limits<qint32>::max()) + 1)
            return false;
    }
    const qint64 v = negative ? -magnitude : magnitude;
    // Rejects +2147483648, which the digit loop let through.
    if (v > std::numeric_limits<qint32>::max() || v < std::numeric_limits<qint32>::min())
        return false;
    value = int(v);
    return true;
}

IniFile::IniFile(const QString& path)
    : m_path(path), m_ini(std::make_unique<IniFileData>())
{
    // Saved lines are written as key=value, with no blanks around the equals sign.
    m_ini->ini.SetSpaces(false);
    // An empty path or a missing file leaves the document empty and m_readError unset, so
    // UpdateFile may create the file.
    if (path.isEmpty() || !QFileInfo::exists(path))
        return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        m_readError = file.errorString();
        return;
    }
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        m_readError = file.errorString();
        return;
    }
    // Reset drops whatever was parsed before the failure, and the recorded error keeps UpdateFile
    // from overwriting the file with that partial view.
    if (m_ini->ini.LoadData(data.constData(), size_t(data.size())) < 0) {
        m_ini->ini.Reset();
        m_readError = QStringLiteral("the contents cannot be parsed");
    }
}

IniFile::~IniFile() = default;

QString IniFile::FileName() const
{
    return m_path;
}

bool IniFile::rawValue(const QString& section, const QString& key, QString& out) const
{
    // The nullptr default tells a missing key apart from a key whose value is empty.
    const char* v = m_ini->ini.GetValue(utf8(section).c_str(), utf8(key).c_str(), nullptr);
    if (!v)
        return false;
    out = QString::fromUtf8(v);
    return true;
}

QString IniFile::ReadString(const QString& section, const QString& key, const QString& def) const
{
    QString v;
    if (!rawValue(section, key, v))
        return def;
    // A lone quote character, or mismatched quotes such as "a', is returned as stored.
    if (v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front())
        return v.mid(1, v.size() - 2);
    return v;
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
    // Any other first character, as in "true", reads as false.
    return v.front() == u'1';
}

void IniFile::WriteString(const QString& section, const QString& key, const QString& value)
{
    QString v = singleLine(value);
    // Readers trim the blanks around a value and drop one pair of quotes
    // around it; quoting such a value makes it read back as it was written.
    const bool quotePair = v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front();
    // For example, 'x' with its single quotes is stored inside double quotes, so ReadString strips
    // only the outer pair and returns 'x'.
    if (!v.isEmpty() && (v.front().isSpace() || v.back().isSpace() || quotePair))
        v = u'"' + v + u'"';
    m_ini->ini.SetValue(utf8(section).c_str(), utf8(key).c_str(), utf8(v).c_str());
}

void IniFile::WriteInteger(const QString& section, const QString& key, int value)
{
    WriteString(section, key, QString::number(value));
}

void IniFile::WriteBool(const QString& section, const QString& key, bool value)
{
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void IniFile::UpdateFile()
{
    auto fail = [this](const QString& why) {
        throw std::runtime_error(
            QStringLiteral("Cannot write the file \"%1\": %2").arg(m_path, why).toStdString());
    };
    if (!m_readError.isEmpty())
        fail(QStringLiteral("it exists but could not be read (%1), so it is left as it is")
                 .arg(m_readError));

    std::string text;
    // Without the signature, no byte-order mark is written ahead of the text.
    if (m_ini->ini.Save(text, /*addSignature=*/false) < 0)
        fail(QStringLiteral("the settings could not be formatted"));

    WriteFileAtomically(m_path, QByteArray::fromStdString(text));
}
