// The receive view of the real main window: the widget follows the per-byte
// rules at the screen's pace, the width follows the receive side, and capture
// appends to its file.
#include "settings_fixture.h"

#include "core/ReceiveModel.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QFontMetrics>
#include <QMessageBox>
#include <QScrollBar>
#include <QTextBlock>
#include <QTimer>
#include <csignal>
#include <random>
#include <sys/resource.h>

static void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

class ReceiveWindow : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        open();
        w->FormActivate(w.get());
    }
    void TearDown() override
    {
        if (w->Receive().capturing())
            w->CheckBoxCaptureChange(w->form()->CheckBoxCapture);
        WindowTest::TearDown();
    }
    // The view's lines as stored (toPlainText() would turn a no-break space
    // into a blank), once it has caught up with the bytes delivered.
    QString view() const
    {
        w->FlushReceiveView();
        return shown();
    }
    // What the widget shows right now.
    QString shown() const
    {
        QStringList lines;
        const QTextDocument* doc = w->form()->ReceiveMemo->document();
        for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
            lines << b.text();
        return lines.join('\n');
    }
    // A file in the home folder holding `content`; gives its path.
    QString existingFile(const QString& name, const QByteArray& content) const
    {
        const QString path = home.filePath(name);
        writeFile(path, content);
        return path;
    }
};

} // namespace

TEST_F(ReceiveWindow, WidgetFollowsThePerByteRulesChunkByChunk)
{
    // A model fed one byte at a time is the reference; the window gets the
    // same bytes in chunks of every size, across hex toggles, clears, width
    // changes and the 31-line bound.
    std::mt19937 rng(3);
    ReceiveModel reference;
    for (int step = 0; step < 400; ++step) {
        const unsigned action = rng() % 20;
        if (action == 0) {
            w->ButtonReceiveClearClick(w->form()->ButtonReceiveClear);
            reference.clear();
            continue;
        }
        if (action == 1)
            w->form()->HexaMode->setChecked(!w->form()->HexaMode->isChecked());
        if (action == 2)
            w->Receive().setWidthChars(std::uint8_t(rng() % 30));
        const int size = rng() % 8 == 0 ? 4096 : int(rng() % 80);
        QByteArray chunk;
        for (int i = 0; i < size; ++i) {
            const unsigned r = rng() % 12;
            chunk.append(r == 0 ? '\r' : r == 1 ? '\n' : char(rng() % 256));
        }
        w->ReceiveMemoAdd(chunk);
        reference.setWidthChars(w->Receive().widthChars());
        for (char c : chunk)
            reference.addByte(std::uint8_t(c), w->form()->HexaMode->isChecked());
        ASSERT_EQ(view(), reference.text()) << "step " << step;
        ASSERT_EQ(w->Receive().lastWasNewLine(), reference.lastWasNewLine());
        ASSERT_LE(w->form()->ReceiveMemo->document()->blockCount(), 31);
        ASSERT_EQ(w->form()->ReceiveMemo->textCursor().position(), view().size()) << "caret at the end";
    }
}

TEST_F(ReceiveWindow, OneByteEntryAndUserEdits)
{
    w->Receive().setWidthChars(24);
    for (char c : QByteArray("AB\r\nC"))
        w->ReceiveMemoAdd(std::uint8_t(c));
    EXPECT_EQ(view(), "AB\nC");

    // Whatever stands in the view (typed by the user) is where bytes go on.
    w->form()->ReceiveMemo->setPlainText("typed");
    w->ReceiveMemoAdd(QByteArray("!\r"));
    EXPECT_EQ(view(), "typed!\n");

    // Clearing right after a single CR: the following LF makes no break.
    w->ReceiveMemoAdd(QByteArray("x\r"));
    w->ButtonReceiveClearClick(w->form()->ButtonReceiveClear);
    EXPECT_EQ(view(), "");
    w->ReceiveMemoAdd(QByteArray("\n"));
    EXPECT_EQ(view(), "");
}

TEST_F(ReceiveWindow, WidthFollowsTheReceiveSide)
{
    w->resize(1200, 600);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    auto measure = [&](int panelWidth) {
        QList<int> sizes = w->form()->SplitterLfRg->sizes();
        const int total = sizes[0] + sizes[1];
        w->form()->SplitterLfRg->setSizes({total - panelWidth, panelWidth});
        w->SplitterLfRgMoved(w->form()->SplitterLfRg);
        return int(w->Receive().widthChars());
    };
    const int letter = QFontMetrics(w->form()->PanelRight->font()).horizontalAdvance(QLatin1Char('M'));
    ASSERT_GT(letter, 0);

    // As many characters as the view shows beside its vertical scroll bar
    // (less one, as the side's width has always been counted).
    const int narrow = measure(200);
    const int inside = w->form()->ReceiveMemo->viewport()->width()
                       - (w->form()->ReceiveMemo->verticalScrollBar()->isVisible()
                              ? 0 : w->form()->ReceiveMemo->verticalScrollBar()->sizeHint().width());
    EXPECT_LE((narrow + 1) * letter, inside);
    EXPECT_GT((narrow + 4) * letter, inside) << "far fewer than fit";
    EXPECT_EQ(w->form()->LabelReceiveWidth->text(), QString::number(narrow) + " Chars");
    const int wide = measure(400);
    EXPECT_GT(wide, narrow);

    // Ticking "Hexa" changes nothing until the splitter moves again.
    w->form()->HexaMode->setChecked(true);
    EXPECT_EQ(w->form()->LabelReceiveWidth->text(), QString::number(wide) + " Chars");
    const int hex = measure(400);
    EXPECT_EQ(hex, wide / 3 * 3);

    // The computed width is where lines break: hex lines hold width / 3 bytes.
    w->ReceiveMemoAdd(QByteArray(hex / 3 + 1, 'A'));
    const QStringList lines = view().split('\n');
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].size(), hex);
    EXPECT_EQ(lines[1], " 41");
}

TEST_F(ReceiveWindow, CaptureAppendsToAnExistingFile)
{
    const QString path = existingFile("capture.bin", QByteArray(1000, 'o'));
    w->Receive().setWidthChars(24);
    w->ReceiveMemoAdd(QByteArray("shown"));
    answerDialog(path);
    w->form()->CheckBoxCapture->setChecked(true);
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(dialogSeen.filter, "All|*.*|Binary|*.bin|Print|*.prn|Text|*.txt");
    EXPECT_EQ(dialogSeen.defaultExt, ".bin");
    ASSERT_TRUE(w->Receive().capturing());
    EXPECT_EQ(w->Receive().captureFileName(), path);
    EXPECT_FALSE(w->form()->CaptureLabel->isHidden());
    EXPECT_EQ(w->form()->CaptureLabel->text(), "  1000 bytes");

    w->ReceiveMemoAdd(QByteArray("\x00\r\n", 3));
    w->ReceiveMemoAdd(std::uint8_t(0xFF));
    EXPECT_EQ(w->form()->CaptureLabel->text(), "  1004 bytes");
    EXPECT_EQ(view(), "shown") << "the view stands still while capturing";

    w->form()->CheckBoxCapture->setChecked(false);
    EXPECT_FALSE(w->Receive().capturing());
    EXPECT_TRUE(w->form()->CaptureLabel->isHidden());
    EXPECT_EQ(dialogs, 1);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray(1000, 'o') + QByteArray("\x00\r\n\xFF", 4));

    // Bytes after the capture show again.
    w->ReceiveMemoAdd(QByteArray("!"));
    EXPECT_EQ(view(), "shown!");
}

TEST_F(ReceiveWindow, CaptureBoxIsTickedExactlyWhileACaptureFileIsOpen)
{
    // The user ticks the box and answers the dialog; some captures do not
    // start, one ends by itself when its file takes no more bytes.
    struct Case {
        const char* name;
        std::optional<QString> answer;   // nothing: Cancel
        bool starts;                      // a capture file opens
        QString said;                     // what the user is told, in part
    };
    // Names that keep their extension: the dialog adds ".bin" to one without.
    const QString folder = home.filePath("folder.bin");
    ASSERT_TRUE(QDir().mkdir(folder));
    // Opens as any file does and fails every write, as a full disk does.
    const QString full = home.filePath("full.bin");
    ASSERT_TRUE(QFile::link("/dev/full", full));
    const Case cases[] = {
        {"cancelled", std::nullopt, false, {}},
        {"a folder", folder, false, "Cannot open the capture file " + folder},
        {"under a missing folder", home.filePath("no/such/folder/x.bin"), false,
         "Cannot open the capture file " + home.filePath("no/such/folder/x.bin")},
        {"a file", home.filePath("new"), true, {}},
        {"a file that takes no bytes", full, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        messages.clear();
        Recorders::Clear();
        dialogs = 0;
        answerDialog(c.answer);
        w->form()->CheckBoxCapture->click();
        EXPECT_EQ(dialogs, 1) << "one dialog for one click";
        EXPECT_EQ(w->Receive().capturing(), c.starts);
        EXPECT_EQ(w->form()->CheckBoxCapture->isChecked(), c.starts);
        EXPECT_EQ(w->form()->CaptureLabel->isHidden(), !c.starts);
        if (c.said.isEmpty()) {
            EXPECT_TRUE(messages.empty()) << messages.front().text.toStdString();
        } else {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_TRUE(messages[0].text.startsWith(c.said)) << messages[0].text.toStdString();
        }
        if (!c.starts)
            continue;
        EXPECT_TRUE(w->Receive().captureFile().isOpen());

        w->ReceiveMemoAdd(QByteArray("captured"));
        QCoreApplication::processEvents(); // a write failure is reported from the event loop
        const bool failed = c.answer == full;
        EXPECT_EQ(w->Receive().capturing(), !failed);
        EXPECT_EQ(w->form()->CheckBoxCapture->isChecked(), !failed) << "ticked exactly while capturing";
        EXPECT_EQ(w->Receive().captureFile().isOpen(), !failed);
        if (failed) {
            ASSERT_EQ(Recorders::Exceptions().size(), 1);
            EXPECT_TRUE(Recorders::Exceptions()[0].startsWith("Cannot write to the capture file " + full))
                << Recorders::Exceptions()[0].toStdString();
            EXPECT_TRUE(Recorders::Exceptions()[0].endsWith("Capture has stopped; the file keeps what was written before."));
            continue;
        }
        // The user ends the capture: the file keeps what came.
        w->form()->CheckBoxCapture->click();
        EXPECT_EQ(dialogs, 1) << "ending asks nothing";
        EXPECT_FALSE(w->Receive().capturing());
        EXPECT_FALSE(w->form()->CheckBoxCapture->isChecked());
        EXPECT_TRUE(w->form()->CaptureLabel->isHidden());
        EXPECT_EQ(readFile(home.filePath("new.bin")), "captured") << "a name without extension gets .bin";
        EXPECT_TRUE(Recorders::Exceptions().isEmpty());
    }
    // Capture set going from code (as the window's tests and its close do)
    // ticks and unticks the box the same way, without a second dialog.
    dialogs = 0;
    answerDialog(home.filePath("again.bin"));
    w->CheckBoxCaptureChange(w->form()->CheckBoxCapture);
    EXPECT_TRUE(w->form()->CheckBoxCapture->isChecked());
    w->CheckBoxCaptureChange(w->form()->CheckBoxCapture);
    EXPECT_FALSE(w->form()->CheckBoxCapture->isChecked());
    EXPECT_EQ(dialogs, 1);
}

namespace {
// Files this process writes may not grow past `bytes`: a write beyond fails
// as on a full disk (EFBIG, the signal ignored), and whatever fitted stays.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        ok_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }
    bool ok() const { return ok_; }

private:
    rlimit old_{};
    void (*oldHandler_)(int) = nullptr;
    bool ok_ = false;
};
} // namespace

TEST_F(ReceiveWindow, FailedCaptureWriteIsReportedOnceAndEndsTheCapture)
{
    const QString path = existingFile("capture.bin", QByteArray(1000, 'o'));
    w->Receive().setWidthChars(24);
    answerDialog(path);
    w->CheckBoxCaptureChange(w->form()->CheckBoxCapture);
    ASSERT_TRUE(w->Receive().capturing());
    {
        FileSizeLimit full(1010);
        ASSERT_TRUE(full.ok());
        // The disk fills up in the middle of the second chunk.
        EXPECT_NO_THROW(w->ReceiveMemoAdd(QByteArray("01234")));
        EXPECT_NO_THROW(w->ReceiveMemoAdd(QByteArray("56789abc")));
        EXPECT_NO_THROW(w->ReceiveMemoAdd(QByteArray("de")));
        EXPECT_NO_THROW(w->ReceiveMemoAdd(QByteArray("fg")));
    }
    EXPECT_TRUE(Recorders::Exceptions().isEmpty()) << "not reported inside the delivery, which would hold it up";
    QCoreApplication::processEvents();
    ASSERT_EQ(Recorders::Exceptions().size(), 1) << "reported once";
    EXPECT_TRUE(Recorders::Exceptions()[0].contains("capture.bin"));
    EXPECT_FALSE(w->Receive().capturing()) << "capture has ended";
    EXPECT_TRUE(w->form()->CaptureLabel->isHidden());
    EXPECT_FALSE(w->Receive().captureFile().isOpen());
    EXPECT_EQ(view(), "defg") << "bytes after the failure show in the view";

    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray(1000, 'o') + "0123456789") << "what was written stays";

    // Ticking the box again starts a new capture.
    answerDialog(path);
    w->CheckBoxCaptureChange(w->form()->CheckBoxCapture);
    EXPECT_TRUE(w->Receive().capturing());
    EXPECT_EQ(w->Receive().captureCount(), 1010);
}

// The save dialog as the user sees it: choosing the existing capture file,
// which capture appends to, asks nothing.
TEST_F(ReceiveWindow, CaptureDialogDoesNotOfferToReplaceAnExistingFile)
{
    const QString path = existingFile("log.bin", "kept");
    FileDialog::SetChooser(nullptr); // the real dialog
    int asked = 0;
    bool answered = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            ++asked; // old behaviour: "Do you want to replace it?"
            box->button(QMessageBox::Yes) ? box->button(QMessageBox::Yes)->click() : box->accept();
            return;
        }
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog || answered)
            return;
        answered = true;
        // Typed into the name field, as a user does: selectFile() leaves the
        // field alone once it has the focus, which it may or may not have by
        // now.
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        name->setText(path);
        // Later, so that this poll can see what the acceptance opens.
        QTimer::singleShot(0, dialog, [dialog] { static_cast<QDialog*>(dialog)->accept(); }); // as Save does
    });
    poll.start(10);
    w->CheckBoxCaptureChange(w->form()->CheckBoxCapture);
    poll.stop();
    EXPECT_TRUE(answered);
    EXPECT_EQ(asked, 0);
    ASSERT_TRUE(w->Receive().capturing());
    EXPECT_EQ(w->Receive().captureFileName(), path);
    EXPECT_EQ(w->form()->CaptureLabel->text(), "     4 bytes");
    EXPECT_TRUE(w->saveDialog1().ConfirmOverwrite) << "the send-text files still ask";
}

TEST_F(ReceiveWindow, WidgetCatchesUpAtTheScreensPaceNotPerChunk)
{
    w->Receive().setWidthChars(40);
    ReceiveModel reference;
    reference.setWidthChars(40);
    int edits = 0;
    QObject::connect(w->form()->ReceiveMemo->document(), &QTextDocument::contentsChanged, [&] { ++edits; });

    // A flood of small chunks between two turns of the event loop costs the
    // widget nothing; the model keeps every byte and its pairing state.
    for (int i = 0; i < 1000; ++i) {
        const QByteArray chunk = QByteArray::number(i) + (i % 7 == 0 ? "\r\n" : " ");
        w->ReceiveMemoAdd(chunk);
        reference.add(chunk, false);
    }
    EXPECT_EQ(edits, 0);
    EXPECT_EQ(w->Receive().lastWasNewLine(), reference.lastWasNewLine());

    // When the bytes stop, one refresh shows them all, without being asked.
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown() == reference.text(); }, 5000));
    EXPECT_EQ(edits, 1);
    EXPECT_EQ(w->form()->ReceiveMemo->textCursor().position(), shown().size()) << "caret at the end";
}

TEST_F(ReceiveWindow, TypingLandsAfterBytesNotYetShown)
{
    w->Receive().setWidthChars(24);
    w->ReceiveMemoAdd(QByteArray("abc"));
    QTest::keyClick(w->form()->ReceiveMemo, Qt::Key_X);
    w->ReceiveMemoAdd(QByteArray("d"));
    EXPECT_EQ(view(), "abcxd");
}

// The context menu's Paste edits the widget without an input event of its
// own: bytes delivered while the menu is open must reach the widget before
// the paste, or the next delivery would go on from a text that lacks them.
TEST_F(ReceiveWindow, PasteFromTheContextMenuLandsAfterBytesDeliveredMeanwhile)
{
    w->Receive().setWidthChars(24);
    w->show();
    QApplication::clipboard()->setText("XY");
    w->ReceiveMemoAdd(QByteArray("abc"));
    bool pasted = false;
    QTimer::singleShot(0, w.get(), [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        w->ReceiveMemoAdd(QByteArray("def"));
        for (QAction* a : menu->actions())
            if (a->text().remove('&').startsWith("Paste")) {
                a->trigger();
                pasted = true;
            }
        menu->close();
    });
    QWidget* viewport = w->form()->ReceiveMemo->viewport();
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(5, 5), viewport->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(viewport, &menuEvent);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pasted; }, 2000));
    w->ReceiveMemoAdd(QByteArray("g"));
    EXPECT_EQ(view(), "abcdefXYg");
}
