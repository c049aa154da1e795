#pragma once
// The memo that holds a send text. It is a plain text editor whose lines
// (paragraphs) are the lines of the escape notation; the encoder reads it
// only through those lines.
#include "core/EscapeEncoder.h"

#include <QPlainTextEdit>
#include <QStringList>

class MemoPelux : public QPlainTextEdit
{
    Q_OBJECT
public:
    explicit MemoPelux(QWidget* owner = nullptr);

    // The lines as the user sees them (one per paragraph; an empty memo has
    // one empty line, which encodes to nothing like no line at all).
    QStringList Lines() const;
    MemoLines Utf8Lines() const;
    // Appends one line at the end (the first line of an empty memo).
    void AddLine(const QString& line);

protected:
    // Data without any format (the clipboard when nothing was ever copied)
    // pastes nothing, by whatever way it comes: key, menu, middle click, drop.
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;
};

void EncodeMemoText(const MemoPelux& memo, std::int32_t& count, const QString& userText1,
                    const QString& userText2, std::span<std::uint8_t, SendBufferSize> buffer,
                    const MemoClock& clock = {});
std::int32_t MemoByteCount(const MemoPelux& memo, const QString& userText1,
                           const QString& userText2, const MemoClock& clock = {});
