#include "core/ReceiveModel.h"

#include "core/Cp437.h"

#include <QFileInfo>
#include <stdexcept>

namespace {

constexpr char HexDigitChars[] = "0123456789abcdef";

// Appends `lead` and the two hexadecimal digits of the byte, in one go.
void AppendHex(QString& out, QChar lead, std::uint8_t byte)
{
    const QChar text[3] = {lead, QLatin1Char(HexDigitChars[byte / 16]), QLatin1Char(HexDigitChars[byte % 16])};
    out.append(text, 3);
}

// Appends the display text of one byte (at most four characters, so no
// temporary string is needed); true for CR and LF in text mode, which show
// nothing.
bool AppendDisplay(QString& out, std::uint8_t byte, bool hexMode)
{
    if (hexMode) {
        AppendHex(out, u' ', byte);
    } else if (byte >= 0x20) {
        // One character per byte; the upper half shows its code page 437 glyph.
        out.append(Cp437::ToChar(byte));
    } else if (byte == 10 || byte == 13) {
        return true;
    } else if (byte == 8) {
        out.append(QLatin1String("\\b"));
    } else if (byte == 9) {
        out.append(QLatin1String("\\t"));
    } else if (byte == 12) {
        out.append(QLatin1String("\\f"));
    } else {
        out.append(u'\\');
        AppendHex(out, u'$', byte);
    }
    return false;
}

} // namespace

void FormateCharToDisplay(std::uint8_t byte, bool hexMode, bool& lineEnd, QString& text)
{
    text.clear();
    lineEnd = AppendDisplay(text, byte, hexMode);
}

QString CaptureCountText(qint64 count)
{
    return QStringLiteral("%1 bytes").arg(count, 6);
}

std::uint8_t ReceiveWidthFor(int panelWidth, std::uint8_t letterWidth, bool hexMode)
{
    std::uint8_t width = 24;
    if (letterWidth != 0)
        width = std::uint8_t((panelWidth - letterWidth) / letterWidth);
    if (hexMode)
        width = std::uint8_t((width / 3) * 3);
    return width;
}

// ---- model

void ReceiveModel::add(QByteArrayView chunk, bool hexMode)
{
    for (char c : chunk)
        addByte(std::uint8_t(c), hexMode);
}

void ReceiveModel::addByte(std::uint8_t byte, bool hexMode)
{
    const bool lineEnd = AppendDisplay(Lines.back(), byte, hexMode);
    if (!lineEnd)
        touch(int(Lines.size()) - 1);

    // Two line ends in a row make one break; any other byte starts afresh.
    LastWasNewLine = (lineEnd && LastWasNewLine) ? false : lineEnd;

    // The last line; right after a break, the line that break ended.
    qsizetype length = Lines.back().size();
    if (length == 0 && Lines.size() > 1)
        length = Lines[Lines.size() - 2].size();

    if (length >= Width || LastWasNewLine) {
        Lines.emplace_back();
        touch(int(Lines.size()) - 1);
        // The empty line after the final break does not count.
        if (int(Lines.size()) - 1 > MaxLines) {
            Lines.pop_front();
            ++Dropped;
            if (FirstChanged > 0)
                --FirstChanged;
        }
    }
}

void ReceiveModel::clear()
{
    setText(QString());
}

void ReceiveModel::setText(const QString& text)
{
    Lines.clear();
    for (const QString& l : text.split(u'\n'))
        Lines.push_back(l.endsWith(u'\r') ? l.chopped(1) : l);
    Reset = true;
}

QString ReceiveModel::text() const
{
    QString out;
    for (std::size_t i = 0; i < Lines.size(); ++i) {
        if (i)
            out.append(u'\n');
        out.append(Lines[i]);
    }
    return out;
}

ReceiveModel::Change ReceiveModel::takeChange()
{
    Change c{Dropped, FirstChanged, Reset};
    Dropped = 0;
    FirstChanged = -1;
    Reset = false;
    return c;
}

// ---- capture file

namespace Capture {

bool Open(QFile& file, const QString& name, qint64& count)
{
    if (file.isOpen())
        file.close();
    file.setFileName(name);
    // Append mode: bytes go after whatever the file holds, also if it grows
    // meanwhile, and nothing is ever cut off.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return false;
    const qint64 size = file.size();
    if (size < 0) {
        file.close();
        return false;
    }
    count = size;
    return true;
}

void Write(QFile& file, QByteArrayView bytes)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        const qint64 n = file.write(bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            throw std::runtime_error(QStringLiteral("Cannot write to the capture file %1: %2")
                                         .arg(file.fileName(), file.errorString())
                                         .toStdString());
        done += n;
    }
}

void Close(QFile& file)
{
    if (!file.isOpen())
        return;
    file.unsetError();
    file.close();
    if (file.error() != QFileDevice::NoError)
        throw std::runtime_error(QStringLiteral("Cannot close the capture file %1: %2")
                                     .arg(file.fileName(), file.errorString())
                                     .toStdString());
}

} // namespace Capture
