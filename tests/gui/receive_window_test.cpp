// The receive view of the real main window: the widget follows the per-byte
// rules after every chunk, the width follows the receive side, and capture
// appends to its file.
#include "settings_fixture.h"

#include "ReceiveModel.h"

#include <QFontMetrics>
#include <QTextBlock>
#include <random>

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
        if (w->Capturing)
            w->CheckBoxCaptureChange(w->ui->CheckBoxCapture);
        WindowTest::TearDown();
    }
    // The view's lines as stored (toPlainText() would turn a no-break space
    // into a blank).
    QString view() const
    {
        QStringList lines;
        const QTextDocument* doc = w->ui->ReceiveMemo->document();
        for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
            lines << b.text();
        return lines.join('\n');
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
            w->ButtonReceiveClearClick(w->ui->ButtonReceiveClear);
            reference.clear();
            continue;
        }
        if (action == 1)
            w->ui->HexaMode->setChecked(!w->ui->HexaMode->isChecked());
        if (action == 2)
            w->ReceiveWidthChars = std::uint8_t(rng() % 30);
        const int size = rng() % 8 == 0 ? 4096 : int(rng() % 80);
        QByteArray chunk;
        for (int i = 0; i < size; ++i) {
            const unsigned r = rng() % 12;
            chunk.append(r == 0 ? '\r' : r == 1 ? '\n' : char(rng() % 256));
        }
        w->ReceiveMemoAdd(chunk);
        reference.setWidthChars(w->ReceiveWidthChars);
        for (char c : chunk)
            reference.addByte(std::uint8_t(c), w->ui->HexaMode->isChecked());
        ASSERT_EQ(view(), reference.text()) << "step " << step;
        ASSERT_EQ(w->LastWasNewLine, reference.lastWasNewLine());
        ASSERT_LE(w->ui->ReceiveMemo->document()->blockCount(), 31);
        ASSERT_EQ(w->ui->ReceiveMemo->textCursor().position(), view().size()) << "caret at the end";
    }
}

TEST_F(ReceiveWindow, OneByteEntryAndUserEdits)
{
    w->ReceiveWidthChars = 24;
    for (char c : QByteArray("AB\r\nC"))
        w->ReceiveMemoAdd(std::uint8_t(c));
    EXPECT_EQ(view(), "AB\nC");

    // Whatever stands in the view (typed by the user) is where bytes go on.
    w->ui->ReceiveMemo->setPlainText("typed");
    w->ReceiveMemoAdd(QByteArray("!\r"));
    EXPECT_EQ(view(), "typed!\n");

    // Clearing right after a single CR: the following LF makes no break.
    w->ReceiveMemoAdd(QByteArray("x\r"));
    w->ButtonReceiveClearClick(w->ui->ButtonReceiveClear);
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
        QList<int> sizes = w->ui->SplitterLfRg->sizes();
        const int total = sizes[0] + sizes[1];
        w->ui->SplitterLfRg->setSizes({total - panelWidth, panelWidth});
        w->SplitterLfRgMoved(w->ui->SplitterLfRg);
        return int(w->ReceiveWidthChars);
    };
    const int letter = QFontMetrics(w->ui->PanelRight->font()).horizontalAdvance(QLatin1Char('M'));
    ASSERT_GT(letter, 0);

    const int narrow = measure(200);
    EXPECT_EQ(narrow, (w->ui->PanelRight->width() - letter) / letter);
    EXPECT_EQ(w->ui->LabelReceiveWidth->text(), QString::number(narrow) + " Chars");
    const int wide = measure(400);
    EXPECT_GT(wide, narrow);

    // Ticking "Hexa" changes nothing until the splitter moves again.
    w->ui->HexaMode->setChecked(true);
    EXPECT_EQ(w->ui->LabelReceiveWidth->text(), QString::number(wide) + " Chars");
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
    const QString path = home.filePath("capture.bin");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(1000, 'o'));
    }
    w->ReceiveWidthChars = 24;
    w->ReceiveMemoAdd(QByteArray("shown"));
    answerDialog(path);
    w->ui->CheckBoxCapture->setChecked(true);
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(dialogSeen.filter, "All|*.*|Binary|*.bin|Print|*.prn|Text|*.txt");
    EXPECT_EQ(dialogSeen.defaultExt, ".bin");
    ASSERT_TRUE(w->Capturing);
    EXPECT_EQ(w->CaptureFileName, path);
    EXPECT_FALSE(w->ui->CaptureLabel->isHidden());
    EXPECT_EQ(w->ui->CaptureLabel->text(), "  1000 bytes");

    w->ReceiveMemoAdd(QByteArray("\x00\r\n", 3));
    w->ReceiveMemoAdd(std::uint8_t(0xFF));
    EXPECT_EQ(w->ui->CaptureLabel->text(), "  1004 bytes");
    EXPECT_EQ(view(), "shown") << "the view stands still while capturing";

    w->ui->CheckBoxCapture->setChecked(false);
    EXPECT_FALSE(w->Capturing);
    EXPECT_TRUE(w->ui->CaptureLabel->isHidden());
    EXPECT_EQ(dialogs, 1);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray(1000, 'o') + QByteArray("\x00\r\n\xFF", 4));

    // Bytes after the capture show again.
    w->ReceiveMemoAdd(QByteArray("!"));
    EXPECT_EQ(view(), "shown!");
}

TEST_F(ReceiveWindow, CaptureStateGoesByTheCaptureNotByTheBox)
{
    // Cancel: the box stays ticked with capture off; unticking asks again,
    // and confirming starts capturing with the box unticked.
    answerDialog(std::nullopt);
    w->ui->CheckBoxCapture->setChecked(true);
    EXPECT_EQ(dialogs, 1);
    EXPECT_FALSE(w->Capturing);
    EXPECT_TRUE(w->ui->CaptureLabel->isHidden());

    answerDialog(home.filePath("new"));
    w->ui->CheckBoxCapture->setChecked(false);
    EXPECT_EQ(dialogs, 2);
    ASSERT_TRUE(w->Capturing);
    EXPECT_FALSE(w->ui->CheckBoxCapture->isChecked());
    EXPECT_EQ(w->ui->CaptureLabel->text(), "     0 bytes");
    EXPECT_EQ(w->CaptureFileName, home.filePath("new.bin")) << "a name without extension gets .bin";
    EXPECT_TRUE(QFile::exists(home.filePath("new.bin")));

    // A file that cannot be opened: nothing reported, capture stays off.
    w->CheckBoxCaptureChange(w->ui->CheckBoxCapture);
    EXPECT_FALSE(w->Capturing);
    answerDialog(home.filePath("no/such/folder/x.bin"));
    w->ui->CheckBoxCapture->setChecked(true);
    EXPECT_FALSE(w->Capturing);
    EXPECT_TRUE(w->ui->CaptureLabel->isHidden());
    EXPECT_TRUE(Recorders::Exceptions().isEmpty());
    EXPECT_TRUE(messages.empty());
}

TEST_F(ReceiveWindow, FailedCaptureWriteReachesTheExceptionDialog)
{
    if (!QFile::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    // Through a link, since the dialog gives a bare name its ".bin".
    const QString full = home.filePath("full.bin");
    ASSERT_TRUE(QFile::link("/dev/full", full));
    answerDialog(full);
    w->CheckBoxCaptureChange(w->ui->CheckBoxCapture);
    ASSERT_TRUE(w->Capturing);
    EXPECT_NO_THROW(w->ReceiveMemoAdd(QByteArray("abc")));
    ASSERT_EQ(Recorders::Exceptions().size(), 1);
    EXPECT_TRUE(Recorders::Exceptions()[0].contains("full.bin"));
    EXPECT_TRUE(w->Capturing) << "capture stays on";
    EXPECT_EQ(w->CaptureCount, 3) << "the bytes are counted all the same";
    EXPECT_EQ(w->ui->CaptureLabel->text(), "     3 bytes");
}
