// The send side of the real main window: the three memos, the byte count, the
// Send caption, the Send and custom buttons and the hidden hex preview.
#include "settings_fixture.h"

#include "window/MemoPelux.h"
#include "widgets/LabeledEdit.h"

// Readable failures.
static void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

class SendWindow : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        open();
        rec = capture(GenericKind); // keeps what each send is given
        w->form()->LabeledUserEdit1->setText("PELUX");
        w->form()->LabeledUserEdit2->setText("é");
    }
    MemoPelux* memo(const char* name) { return w->findChild<MemoPelux*>(QString::fromLatin1(name)); }
    void type(MemoPelux* m, const QString& text)
    {
        m->setFocus();
        m->moveCursor(QTextCursor::End);
        QTest::keyClicks(m, text);
    }

    FakeKind* rec = nullptr;
};

} // namespace

TEST_F(SendWindow, MemosTabsCountAndCaption)
{
    MemoPelux* primary = memo("PrimaryDialog");
    MemoPelux* secondary = memo("SecondaryDialog");
    MemoPelux* button = memo("ButtonDialog");
    ASSERT_TRUE(primary && secondary && button);
    EXPECT_EQ(primary->parentWidget(), w->form()->TabMain);
    EXPECT_EQ(secondary->parentWidget(), w->form()->TabSecond);
    EXPECT_EQ(button->parentWidget(), w->form()->PanelClientTop);
    EXPECT_TRUE(button->isHidden());
    EXPECT_EQ(primary->Lines(), (QStringList{"Mémo Pelux\\n", "\\U \\u\\n", "Primary\\n"}));
    EXPECT_EQ(secondary->Lines().last(), "Secondary\\n");
    EXPECT_EQ(w->Send().ActiveMemo(), w->Send().MemoPrimary());

    // FormCreate ran PageControl1Change: the caption and count are there.
    w->PageControl1Change(w->form()->PageControl1);
    EXPECT_EQ(w->form()->ButtonSend->text(), "Send Main");
    EXPECT_EQ(w->form()->Label1->text(), "27"); // 11 + (5 + 1 + 1 + 1) + 8

    w->form()->PageControl1->setCurrentWidget(w->form()->TabSecond);
    EXPECT_EQ(w->Send().ActiveMemo(), w->Send().MemoSecondary());
    EXPECT_EQ(&w->Send().ActiveMemoFile(), &w->Send().Memo2File());
    EXPECT_EQ(w->form()->ButtonSend->text(), "Send Secondary");
    EXPECT_EQ(w->form()->Label1->text(), "29");

    w->form()->PageControl1->setCurrentWidget(w->form()->TabMain);
    EXPECT_EQ(&w->Send().ActiveMemoFile(), &w->Send().Memo1File());
    EXPECT_EQ(w->form()->Label1->text(), "27");
}

TEST_F(SendWindow, SendEncodesAtTheMomentOfSending)
{
    w->show();
    MemoPelux* primary = memo("PrimaryDialog");
    primary->setPlainText("A\\U");
    EXPECT_EQ(w->form()->Label1->text(), "6");
    type(primary, "\\x42;c");
    EXPECT_EQ(w->form()->Label1->text(), "7") << "typing updates the count";

    // A changed user text counts only at the next memo change, but is sent at once.
    w->form()->LabeledUserEdit1->setText("xy");
    EXPECT_EQ(w->form()->Label1->text(), "7");
    QTest::mouseClick(w->form()->ButtonSend, Qt::LeftButton);
    ASSERT_EQ(rec->sent.size(), 1u);
    EXPECT_EQ(rec->sent[0], QByteArray("AxyB"));
    EXPECT_EQ(rec->senders[0], w->form()->ButtonSend);

    // The second tab sends its own memo.
    memo("SecondaryDialog")->setPlainText("\\DYy");
    w->form()->PageControl1->setCurrentWidget(w->form()->TabSecond);
    w->ButtonSendClick(w->form()->ButtonSend);
    ASSERT_EQ(rec->sent.size(), 2u);
    EXPECT_EQ(rec->sent[1], QByteArray::number(QDate::currentDate().year() % 100).rightJustified(2, '0'));
}

TEST_F(SendWindow, CustomButtonsAndTheSerialNumberCommand)
{
    for (int n = 1; n <= 8; ++n)
        w->setBtnMessage(n, QStringLiteral("B%1\\r").arg(n));
    w->setBtnMessage(5, {});
    w->setSerialNumberCommand(QStringLiteral("\\x01SN \\U"));
    QPushButton* const buttons[] = {w->form()->ConfBtn1, w->form()->ConfBtn2, w->form()->ConfBtn3, w->form()->ConfBtn4,
                                    w->form()->ConfBtn5, w->form()->ConfBtn6, w->form()->ConfBtn7, w->form()->ConfBtn8};
    struct C { QObject* sender; bool sends; QByteArray bytes; };
    std::vector<C> cases;
    for (int n = 1; n <= 8; ++n)
        cases.push_back({buttons[n - 1], true, n == 5 ? QByteArray() : QStringLiteral("B%1\r").arg(n).toLatin1()});
    cases.push_back({w->form()->NumberSerialBtn, true, QByteArray("\x01SN PELUX")});
    cases.push_back({w->form()->ButtonSend, true, QByteArray()}); // a push button with no text of its own
    cases.push_back({w->form()->HexaMode, false, {}});          // no push button: nothing at all
    cases.push_back({w.get(), false, {}});

    for (const C& c : cases) {
        rec->sent.clear();
        rec->senders.clear();
        w->CustomButtonSendClick(c.sender);
        if (!c.sends) {
            EXPECT_TRUE(rec->sent.empty()) << c.sender->objectName().toStdString();
            continue;
        }
        ASSERT_EQ(rec->sent.size(), 1u) << c.sender->objectName().toStdString();
        EXPECT_EQ(rec->sent[0], c.bytes) << c.sender->objectName().toStdString();
        EXPECT_EQ(rec->senders[0], c.sender);
        EXPECT_EQ(w->Send().SendCount(), c.bytes.size());
    }

    // A real click reaches it through the button's own signal.
    rec->sent.clear();
    QTest::mouseClick(w->form()->ConfBtn3, Qt::LeftButton);
    ASSERT_EQ(rec->sent.size(), 1u);
    EXPECT_EQ(rec->sent[0], QByteArray("B3\r"));
    // The hidden memo only carries the text while it is encoded.
    EXPECT_EQ(memo("ButtonDialog")->Lines(), QStringList{"B3\\r"});
}

TEST_F(SendWindow, HexPreviewReplacesTheReceiveView)
{
    EXPECT_TRUE(w->form()->ButtonHexa->isHidden());
    w->Receive().setWidthChars(100);
    w->ReceiveMemoAdd(QByteArray("old\r\n"));
    w->Send().SetSendCount(3);
    memo("PrimaryDialog")->setPlainText("\\x0a\\U\\u");
    w->ButtonHexaClick(w->form()->ButtonHexa);
    EXPECT_EQ(w->form()->ReceiveMemo->toPlainText(), "0A 50 45 4C 55 58 82 ");
    EXPECT_EQ(w->Send().SendCount(), 3) << "the preview leaves the send buffer alone";
    EXPECT_TRUE(rec->sent.empty());

    // Received bytes go on from the preview's text.
    w->ReceiveMemoAdd(QByteArray("z"));
    w->FlushReceiveView();
    EXPECT_EQ(w->form()->ReceiveMemo->toPlainText(), "0A 50 45 4C 55 58 82 z");

    memo("PrimaryDialog")->clear();
    w->ButtonHexaClick(w->form()->ButtonHexa);
    EXPECT_EQ(w->form()->ReceiveMemo->toPlainText(), "");
}
