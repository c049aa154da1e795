// The receive view and capture: received bytes either go to the capture file
// or are shown, as text or hexadecimal, in lines that follow the receive
// side's width. The rules live in ReceiveModel, which takes every byte as it
// arrives; the widget is a view of it, brought up to date at the screen's
// pace: a device streaming thousands of chunks a second costs some forty
// refreshes, not one per chunk.
#include "window/ReceivePane.h"

#include "platform/FileDialog.h"
#include "widgets/ExceptionGuard.h"
#include "widgets/MessageDialog.h"

#include <QCheckBox>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <cmath>
#include <functional>
#include <memory>

namespace {
// Time from the first byte not yet shown to the refresh that shows it: about
// one frame of the screen, never per byte, and the last bytes of a burst show
// this soon after it ends.
constexpr int RefreshIntervalMs = 25;

// The user's typing, pasting and dropping edit the widget, which may be a
// little behind the model: it is brought up to date first, so that the edit
// lands where the user sees it and no received byte is lost. The context
// menu is run here: while it is open every delivery is shown at once, since
// its Paste edits the widget without an input event of its own.
class FlushBeforeInput : public QObject
{
public:
    FlushBeforeInput(QPlainTextEdit* view, std::function<void()> flush, bool& showAtOnce)
        : QObject(view), View(view), Flush(std::move(flush)), ShowAtOnce(showAtOnce) {}

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        switch (e->type()) {
        case QEvent::ContextMenu: {
            Flush();
            const QPoint at = static_cast<QContextMenuEvent*>(e)->globalPos();
            std::unique_ptr<QMenu> menu(View->createStandardContextMenu(View->viewport()->mapFromGlobal(at)));
            ShowAtOnce = true;
            menu->exec(at);
            ShowAtOnce = false;
            return true;
        }
        case QEvent::KeyPress:
        case QEvent::InputMethod:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::DragEnter:
        case QEvent::Drop:
            Flush();
            break;
        default:
            break;
        }
        return false;
    }

private:
    QPlainTextEdit* View;
    std::function<void()> Flush;
    bool& ShowAtOnce;
};

// The view's text as stored; toPlainText() would turn the no-break space
// that shows byte 0xFF into a blank.
QString StoredText(const QTextDocument* doc)
{
    QString text;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        if (b != doc->begin())
            text += u'\n';
        text += b.text();
    }
    return text;
}
} // namespace

ReceivePane::ReceivePane(const Widgets& widgets, FileDialog& saveDialog, QWidget* dialogParent)
    : w_(widgets), saveDialog_(saveDialog), dialogParent_(dialogParent)
{
}

void ReceivePane::BindView()
{
    if (viewBound_)
        return;
    viewBound_ = true;
    QTextDocument* doc = w_.view->document();
    // The view can hold thousands of short edits a second; nobody undoes them.
    doc->setUndoRedoEnabled(false);
    model_.setText(StoredText(w_.view->document()));
    model_.takeChange();
    connect(doc, &QTextDocument::contentsChanged, this, [this] {
        if (!viewSyncing_)
            viewEdited_ = true;
    });
    refresh_ = new QTimer(this);
    refresh_->setSingleShot(true);
    refresh_->setInterval(RefreshIntervalMs);
    connect(refresh_, &QTimer::timeout, this, ExceptionGuard::Guarded([this] { ShowView(); }));
    auto* filter = new FlushBeforeInput(w_.view, ExceptionGuard::Guarded([this] { Flush(); }), menuOpen_);
    w_.view->installEventFilter(filter);
    w_.view->viewport()->installEventFilter(filter);
}

void ReceivePane::Flush()
{
    if (refresh_ && refresh_->isActive())
        ShowView();
}

void ReceivePane::ShowView()
{
    refresh_->stop();
    const ReceiveModel::Change change = model_.takeChange();
    QPlainTextEdit* edit = w_.view;
    QTextDocument* doc = edit->document();
    const auto& lines = model_.lines();
    auto joinFrom = [&lines](std::size_t first) {
        QString text;
        for (std::size_t i = first; i < lines.size(); ++i) {
            if (i > first)
                text += u'\n';
            text += lines[i];
        }
        return text;
    };

    viewSyncing_ = true;
    if (change.reset || change.droppedFront >= doc->blockCount()) {
        // Everything is new: replaced in place, which keeps the document
        // and its layout (setPlainText would build both afresh).
        QTextCursor cursor(doc);
        cursor.beginEditBlock();
        cursor.setPosition(0);
        cursor.setPosition(doc->characterCount() - 1, QTextCursor::KeepAnchor);
        cursor.insertText(joinFrom(0));
        cursor.endEditBlock();
    } else if (change.droppedFront > 0 || change.firstChanged >= 0) {
        QTextCursor cursor(doc);
        cursor.beginEditBlock();
        // Positions are set, not moved to: a cursor move lays out its
        // line, which costs more than the whole edit.
        if (change.droppedFront > 0) {
            cursor.setPosition(0);
            cursor.setPosition(doc->findBlockByNumber(change.droppedFront).position(), QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
        }
        if (change.firstChanged >= 0) {
            // The model only ever appends: to its last shown line, and new
            // lines after it. Appending at the end is the cheap edit for
            // the widget; a line that differs otherwise is replaced.
            const int shown = doc->blockCount();
            const int end = doc->characterCount() - 1;
            cursor.setPosition(end);
            std::size_t next = std::size_t(std::min(change.firstChanged, shown));
            QString tail;
            if (int(next) < shown) {
                const QTextBlock block = doc->findBlockByNumber(int(next));
                const QString& line = lines[next];
                const QString old = block.text();
                if (int(next) == shown - 1 && line.startsWith(old)) {
                    tail = line.mid(old.size());
                } else {
                    cursor.setPosition(block.position());
                    cursor.setPosition(end, QTextCursor::KeepAnchor);
                    tail = line;
                }
                ++next;
            }
            for (; next < lines.size(); ++next) {
                tail += u'\n';
                tail += lines[next];
            }
            cursor.insertText(tail);
        }
        cursor.endEditBlock();
    }
    // The caret follows the newest byte. Text added at the end carries a
    // caret that stood there already along; only a moved caret is set again,
    // since placing it makes the widget lay out and scroll at some cost.
    if (edit->textCursor().position() != doc->characterCount() - 1) {
        edit->moveCursor(QTextCursor::End);
    } else if (QScrollBar* bar = edit->verticalScrollBar(); bar->value() != bar->maximum()) {
        bar->setValue(bar->maximum());
    }
    viewSyncing_ = false;
    viewEdited_ = false;
}

void ReceivePane::ShowText(const QString& text)
{
    BindView();
    model_.setText(text);
    ShowView();
}

void ReceivePane::Add(const QByteArray& chunk)
{
    if (chunk.isEmpty())
        return;
    ++chunks_;
    if (capturing_) {
        captureCount_ += chunk.size();
        w_.captureCount->setText(CaptureCountText(captureCount_));
        try {
            Capture::Write(captureFile_, chunk);
        } catch (const std::exception& e) {
            // A full disk fails every write that follows: capture ends here,
            // the file keeps what reached it, and the user hears of it once.
            // Reported once the delivering kind's handler has returned: a
            // dialog opened inside it would hold up receiving (the serial
            // port announces no new bytes while its handler runs).
            const QString message = QString::fromUtf8(e.what())
                                    + QStringLiteral("\nCapture has stopped; the file keeps what was written before.");
            try {
                EndCapture();
            } catch (const std::exception&) {
                // The write's failure is the one to report.
            }
            QTimer::singleShot(0, this, [message] { ExceptionGuard::Report(message); });
        }
        return;
    }

    BindView();
    if (viewEdited_) // the user typed into the view: go on from the text as it stands
        model_.setText(StoredText(w_.view->document()));
    viewEdited_ = false;
    model_.setWidthChars(widthChars_);
    model_.setLastWasNewLine(lastWasNewLine_);
    model_.add(chunk, w_.hexa->isChecked());
    lastWasNewLine_ = model_.lastWasNewLine();
    if (menuOpen_)
        ShowView();
    else if (!refresh_->isActive())
        refresh_->start();
}

namespace {
// The pixels a line of the receive view can take without a horizontal scroll
// bar: the view's inside, less the vertical scroll bar (it appears once the
// view holds more lines than it shows) and the document's margins.
int TextWidthOf(const QPlainTextEdit* view)
{
    int width = view->viewport()->width();
    if (!view->verticalScrollBar()->isVisible())
        width -= view->verticalScrollBar()->sizeHint().width();
    return width - 2 * int(std::ceil(view->document()->documentMargin())) - view->cursorWidth();
}
} // namespace

void ReceivePane::MeasureWidth()
{
    // Let the new layout settle before measuring.
    QCoreApplication::processEvents();
    const auto letter = std::uint8_t(QFontMetrics(w_.panel->font()).horizontalAdvance(QLatin1Char('M')));
    widthChars_ = ReceiveWidthFor(TextWidthOf(w_.view), letter, w_.hexa->isChecked());
    w_.width->setText(QString::number(widthChars_) + QStringLiteral(" Chars"));
}

void ReceivePane::Clear()
{
    BindView();
    model_.clear();
    ShowView();
}

namespace {
// The box is ticked exactly while a capture file is open. Set from here its
// change handler stays quiet: it would start or end a capture once more.
void ShowCaptureState(QCheckBox* box, bool capturing)
{
    const QSignalBlocker quiet(box);
    box->setChecked(capturing);
}
} // namespace

void ReceivePane::EndCapture()
{
    // Capture ends even when closing fails, so that no later byte is written
    // to a file that is no longer open.
    capturing_ = false;
    w_.captureCount->hide();
    ShowCaptureState(w_.capture, false);
    Capture::Close(captureFile_);
}

void ReceivePane::ResetCapture()
{
    capturing_ = false;
    captureFileName_.clear();
    captureCount_ = 0;
    w_.captureCount->hide();
}

void ReceivePane::StopCapture()
{
    if (capturing_)
        EndCapture();
}

void ReceivePane::CaptureChange()
{
    // Goes by the capture state: the box has already changed when this runs.
    if (capturing_) {
        EndCapture();
        return;
    }
    // Unticked until a file is open: a cancelled dialog or a file that will
    // not open leaves nothing being captured.
    ShowCaptureState(w_.capture, false);
    saveDialog_.Filter = QStringLiteral("All|*.*|Binary|*.bin|Print|*.prn|Text|*.txt");
    saveDialog_.DefaultExt = QStringLiteral(".bin");
    // Capture appends to an existing file: there is nothing to replace.
    saveDialog_.ConfirmOverwrite = false;
    const bool chosen = saveDialog_.Execute(dialogParent_);
    saveDialog_.ConfirmOverwrite = true;
    if (!chosen)
        return;
    captureFileName_ = saveDialog_.FileName;
    captureCount_ = 0;
    if (!Capture::Open(captureFile_, captureFileName_, captureCount_)) {
        MessageDialog::Show(QStringLiteral("Cannot open the capture file %1: %2\nNothing is captured.")
                                .arg(QDir::toNativeSeparators(captureFileName_), captureFile_.errorString()),
                            MessageDialog::Kind::Error);
        return;
    }
    capturing_ = true;
    ShowCaptureState(w_.capture, true);
    w_.captureCount->setText(CaptureCountText(captureCount_));
    w_.captureCount->show();
}
