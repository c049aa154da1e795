#include "window/MemoPelux.h"

#include "widgets/PasteGuard.h"

#include <QTextBlock>

MemoPelux::MemoPelux(QWidget* owner) : QPlainTextEdit(owner)
{
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFont(QFont(QStringLiteral("MS Sans Serif")));
    // Tab moves the focus, as in any plain memo; the notation writes a TAB byte as \t.
    setTabChangesFocus(true);
}

namespace {
// Each paragraph is a line; a soft line break (Shift+Enter) inside one is a
// line break too, as the user sees it.
template <class Add>
void ForEachLine(const QTextDocument* doc, Add add)
{
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        const QString text = b.text();
        if (!text.contains(QChar::LineSeparator))
            add(text);
        else
            for (const QString& part : text.split(QChar::LineSeparator))
                add(part);
    }
}
} // namespace

QStringList MemoPelux::Lines() const
{
    QStringList lines;
    ForEachLine(document(), [&](const QString& l) { lines.append(l); });
    return lines;
}

MemoLines MemoPelux::Utf8Lines() const
{
    MemoLines lines;
    lines.reserve(document()->blockCount());
    ForEachLine(document(), [&](const QString& l) { lines.append(l.toUtf8()); });
    return lines;
}

void MemoPelux::AddLine(const QString& line)
{
    appendPlainText(line);
}

bool MemoPelux::canInsertFromMimeData(const QMimeData* source) const
{
    return PasteGuard::HasData(source) && QPlainTextEdit::canInsertFromMimeData(source);
}

void MemoPelux::insertFromMimeData(const QMimeData* source)
{
    if (PasteGuard::HasData(source))
        QPlainTextEdit::insertFromMimeData(source);
}

void EncodeMemoText(const MemoPelux& memo, std::int32_t& count, const QString& userText1,
                    const QString& userText2, std::span<std::uint8_t, SendBufferSize> buffer,
                    const MemoClock& clock)
{
    EncodeMemoText(memo.Utf8Lines(), count, userText1, userText2, buffer, clock);
}

std::int32_t MemoByteCount(const MemoPelux& memo, const QString& userText1,
                           const QString& userText2, const MemoClock& clock)
{
    return MemoByteCount(memo.Utf8Lines(), userText1, userText2, clock);
}
