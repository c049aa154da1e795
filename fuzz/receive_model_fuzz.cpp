// libFuzzer target for the receive view's model and the capture file: any
// bytes in any chunking, text and hexadecimal mode, width changes between
// chunks. An input is
//   [0]  the width in characters at the start
//   then commands:
//   [0xFF] [w]   the width becomes w (the splitter moved)
//   [0xFE]       the view is cleared
//   [0xFD]       the screen refreshes the widget from the changes so far
//   [c] [n bytes] a chunk of n = c & 0x3F received bytes, shown in
//                hexadecimal when bit 7 is set, captured to the file instead
//                of shown when bit 6 is set
//
// Checks: the view never holds more than 31 lines; a line is never longer
// than the widest width in force while it was filled allows (the last byte
// may pass it by its display text, at most four characters); the text shown
// is exactly the end of the display texts of the bytes shown since the last
// clear, whole lines having gone at the front, each byte's text as a plain
// rule written here gives it (PlainDisplay), which the program's display
// function must give too; the changes the model reports,
// taken after every chunk or only now and then as the screen refreshes, bring
// a copy of its lines up to date; the capture file holds what it held before
// followed by every captured byte, in order.
#include "Cp437Reference.h"
#include "FuzzCheck.h"
#include "core/ReceiveModel.h"

#include <QFile>

#include <algorithm>
#include <deque>

namespace {

// The longest a line may grow while width w is in force.
int LineBound(int w)
{
    return std::max(w - 1, 0) + 4;
}

// A copy of the model's lines kept up to date from its reported changes, as
// the window's widget is.
void FollowChanges(const ReceiveModel& model, const ReceiveModel::Change& c, std::deque<QString>& copy)
{
    const std::deque<QString>& lines = model.lines();
    CHECK(c.droppedFront >= 0);
    // More lines gone than the copy holds: all of it is new.
    if (c.reset || std::size_t(c.droppedFront) >= copy.size()) {
        copy = lines;
        return;
    }
    copy.erase(copy.begin(), copy.begin() + c.droppedFront);
    const std::size_t keep = c.firstChanged >= 0 ? std::size_t(c.firstChanged) : lines.size();
    CHECK(keep <= lines.size() && keep <= copy.size());
    CHECK(std::equal(lines.begin(), lines.begin() + long(keep), copy.begin()));
    copy.resize(keep);
    copy.insert(copy.end(), lines.begin() + long(keep), lines.end());
}

// How one received byte shows, written plainly apart from the program: in
// hexadecimal a blank and two lower-case digits; as text a byte from 0x20 up
// is its own character (from 0x80 up the code page 437 glyph, the program's
// choice), CR and LF show nothing and end the line, 8, 9 and 12 are \b, \t
// and \f, any other control byte a backslash, "$" and two lower-case digits.
QString PlainDisplay(std::uint8_t b, bool hex, bool& lineEnd)
{
    static const char digits[] = "0123456789abcdef";
    const QString twoDigits = QString(QChar(digits[b >> 4])) + QChar(digits[b & 15]);
    lineEnd = false;
    if (hex)
        return " " + twoDigits;
    if (b >= 0x80)
        return QString::fromUcs4(&Cp437UpperHalf()[b - 0x80], 1);
    if (b >= 0x20)
        return QString(QChar(b));
    switch (b) {
    case 10:
    case 13:
        lineEnd = true;
        return QString();
    case 8:
        return "\\b";
    case 9:
        return "\\t";
    case 12:
        return "\\f";
    default:
        return "\\$" + twoDigits;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // Two models fed alike: one hands on its changes after every chunk, the
    // other only when the screen refreshes.
    ReceiveModel model, paced;
    std::deque<QString> copy = model.lines(), pacedCopy = paced.lines();
    model.takeChange();
    paced.takeChange();
    model.setWidthChars(data[0]);
    paced.setWidthChars(data[0]);

    // The file holds something already: a capture appends to it.
    const QString path = QString::fromStdString(FuzzScratchDir() + "/capture.bin");
    const QByteArray before = QByteArray(data[0] % 5, 'x');
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(before) != before.size())
            FuzzFail("cannot write the capture file");
    }
    QFile capture;
    qint64 captureCount = -1;
    CHECK(Capture::Open(capture, path, captureCount));
    CHECK(captureCount == before.size());
    QByteArray captured;

    QString shown;     // display texts of the bytes shown since the last clear
    int openBound = LineBound(model.widthChars()); // for the line being filled
    std::size_t at = 1;
    while (at < size) {
        const std::uint8_t c = data[at++];
        if (c == 0xFF) {
            model.setWidthChars(at < size ? data[at++] : 0);
            paced.setWidthChars(model.widthChars());
            openBound = std::max(openBound, LineBound(model.widthChars()));
            continue;
        }
        if (c == 0xFD) {
            FollowChanges(paced, paced.takeChange(), pacedCopy);
            continue;
        }
        if (c == 0xFE) {
            model.clear();
            paced.clear();
            shown.clear();
            openBound = LineBound(model.widthChars());
            FollowChanges(model, model.takeChange(), copy);
            continue;
        }
        const std::size_t n = std::min<std::size_t>(c & 0x3F, size - at);
        const QByteArrayView chunk(data + at, qsizetype(n));
        at += n;
        if (c & 0x40) {
            try {
                Capture::Write(capture, chunk);
            } catch (const std::runtime_error&) {
                FuzzFail("capture write failed");
            }
            captured += chunk.toByteArray();
            continue;
        }
        const bool hex = c & 0x80;
        const std::size_t linesBefore = model.lines().size();
        model.add(chunk, hex);
        paced.add(chunk, hex);
        CHECK(paced.lines() == model.lines());
        for (char b : chunk) {
            bool plainLineEnd = false;
            const QString plain = PlainDisplay(std::uint8_t(b), hex, plainLineEnd);
            bool lineEnd = !plainLineEnd;
            QString text = QStringLiteral("stale");
            FormateCharToDisplay(std::uint8_t(b), hex, lineEnd, text);
            CHECK(text == plain && lineEnd == plainLineEnd);
            shown += plain;
        }

        const std::deque<QString>& lines = model.lines();
        CHECK(lines.size() >= 1 && lines.size() <= std::size_t(ReceiveModel::MaxLines) + 1);
        // Lines begun in this chunk were filled under its width alone; the
        // one that was open before may have started under a wider one.
        const ReceiveModel::Change change = model.takeChange();
        const std::size_t begunHere = lines.size() + std::size_t(change.droppedFront) - linesBefore;
        const int width = LineBound(model.widthChars());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const bool openBefore = i + begunHere + 1 == lines.size();
            const bool olderStill = i + begunHere + 1 < lines.size();
            if (olderStill)
                continue; // checked when its chunk ended
            CHECK(lines[i].size() <= (openBefore ? std::max(openBound, width) : width));
        }
        openBound = begunHere > 0 ? width : std::max(openBound, width);
        FollowChanges(model, change, copy);
    }
    CHECK(copy == model.lines());
    FollowChanges(paced, paced.takeChange(), pacedCopy);
    CHECK(pacedCopy == paced.lines());

    // Nothing lost or changed in what is shown: the lines, joined, are the
    // end of the display texts.
    QString joined;
    for (const QString& l : model.lines())
        joined += l;
    CHECK(joined.size() <= shown.size() && QStringView(shown).last(joined.size()) == joined);

    try {
        Capture::Close(capture);
    } catch (const std::runtime_error&) {
        FuzzFail("capture close failed");
    }
    QFile f(path);
    CHECK(f.open(QIODevice::ReadOnly));
    CHECK(f.readAll() == before + captured);
    FuzzCounted();
    return 0;
}
