#include "core/SendTextFile.h"

#include "core/AtomicFile.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace SendTextFile {

namespace {

// A byte order mark opens the file; the decoder keeps it as a character so
// that exactly one is dropped: a second one belongs to the text.
QString decode(const QByteArray& data)
{
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = utf8.decode(data);
    if (utf8.hasError())
        return QString::fromLatin1(data);
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    return text;
}

} // namespace

ReadResult ReadLines(const QString& path)
{
    ReadResult r;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        r.error = file.errorString();
        return r;
    }
    r.opened = true;
    const QByteArray data = file.readAll();
    r.ok = file.error() == QFileDevice::NoError;
    if (!r.ok)
        r.error = file.errorString();
    const QString text = decode(data);

    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'\r' && text[i] != u'\n')
            continue;
        r.lines.append(text.mid(start, i - start));
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        r.lines.append(text.mid(start));
    return r;
}

void WriteLines(const QString& path, const QStringList& lines)
{
    QByteArray data;
    // A text that starts with U+FEFF would read back without it: the mark
    // put before it is the one the reader drops.
    if (!lines.isEmpty() && lines.first().startsWith(QChar(0xFEFF)))
        data = "\xEF\xBB\xBF";
    for (const QString& line : lines) {
        data += line.toUtf8();
        data += "\r\n";
    }
    WriteFileAtomically(path, data);
}

QString TabCaption(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot > 0 ? name.left(dot) : name;
}

} // namespace SendTextFile
