#pragma once
// The rules of the receive view without a widget: how each received byte is
// shown (text with escapes for control bytes, or hexadecimal), where lines
// break (line ends, paired; the width in characters) and how many lines the
// view keeps. The window's view shows the model's lines; the model tells it
// which part changed since it last looked, so the widget is refreshed once per
// chunk and only where needed.
#include <QByteArrayView>
#include <QFile>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <deque>

// Display text of one byte; lineEnd is set for CR and LF in text mode, which
// show nothing.
void FormateCharToDisplay(std::uint8_t byte, bool hexMode, bool& lineEnd, QString& text);

// "%6d bytes": the capture counter's caption.
QString CaptureCountText(qint64 count);

// Width in characters from the receive side's width and the width of "M"
// in its font: 24 when the letter measures 0; kept in 8 bits like the
// field it goes to; a multiple of 3 in hexadecimal mode.
std::uint8_t ReceiveWidthFor(int panelWidth, std::uint8_t letterWidth, bool hexMode);

class ReceiveModel
{
public:
    // After a break, more than this many lines make the view drop its first.
    static constexpr int MaxLines = 30;

    // Shows a chunk of received bytes, each exactly as if it came alone.
    void add(QByteArrayView chunk, bool hexMode);
    void addByte(std::uint8_t byte, bool hexMode);

    // Empties the text; the pairing flag and the width stay.
    void clear();
    // Replaces the whole text (the user's edits, the hexadecimal preview).
    void setText(const QString& text);
    QString text() const; // lines joined by '\n'

    // The lines of the text: the last one is the line being filled, empty
    // right after a break. An empty view is one empty line.
    const std::deque<QString>& lines() const { return Lines; }

    std::uint8_t widthChars() const { return Width; }
    void setWidthChars(std::uint8_t width) { Width = width; }
    bool lastWasNewLine() const { return LastWasNewLine; }
    void setLastWasNewLine(bool v) { LastWasNewLine = v; }

    // What changed since the last call: the number of lines dropped at the
    // front, and the index (in the present lines) of the first line that
    // changed or was added; every line from there on must be shown afresh.
    // reset: the whole text was replaced.
    struct Change
    {
        int droppedFront = 0;
        int firstChanged = 0;
        bool reset = false;
        bool any() const { return reset || droppedFront > 0 || firstChanged >= 0; }
    };
    Change takeChange();

private:
    void touch(int line)
    {
        if (FirstChanged < 0 || line < FirstChanged)
            FirstChanged = line;
    }

    std::deque<QString> Lines{QString()};
    std::uint8_t Width = 24;
    bool LastWasNewLine = false;
    int Dropped = 0;
    int FirstChanged = -1;
    bool Reset = false;
};

// The capture file: received bytes are appended as they arrive.
namespace Capture {
// Opens name for appending, creating it when missing; an existing file is
// never truncated. count becomes the file's size. False, with the file
// closed, when it cannot be opened or measured.
bool Open(QFile& file, const QString& name, qint64& count);
// Appends the bytes in one unbuffered write; throws std::runtime_error
// naming the file and the cause when not all of them reach it.
void Write(QFile& file, QByteArrayView bytes);
// Closes the file; throws std::runtime_error when that fails.
void Close(QFile& file);
} // namespace Capture
