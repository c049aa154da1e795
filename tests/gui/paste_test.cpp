// Pasting into the three text views of the window (the two send memos and
// the receive view). At a fresh X login nothing has been copied and the
// clipboard offers data without any format: pasting that pastes nothing and
// the program goes on. Something copied is pasted as before.
#include "settings_fixture.h"

#include "window/MemoPelux.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMimeData>
#include <QTimer>

namespace {

class Paste : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        open();
        activate();
    }
    void TearDown() override
    {
        QGuiApplication::clipboard()->clear();
        WindowTest::TearDown();
    }

    struct View {
        const char* name;
        std::function<QPlainTextEdit*(MainWindow&)> of;
    };
    static std::vector<View> views()
    {
        return {{"send memo Main", [](MainWindow& w) -> QPlainTextEdit* { return w.Send().MemoPrimary(); }},
                {"send memo Secondary", [](MainWindow& w) -> QPlainTextEdit* { return w.Send().MemoSecondary(); }},
                {"receive view", [](MainWindow& w) -> QPlainTextEdit* { return w.form()->ReceiveMemo; }}};
    }
    struct Key {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    static std::vector<Key> pasteKeys()
    {
        return {{"Ctrl+V", Qt::Key_V, Qt::ControlModifier}, {"Shift+Insert", Qt::Key_Insert, Qt::ShiftModifier}};
    }
    // What the clipboard holds at a fresh X login: data, but not one format.
    static void nothingCopied() { QGuiApplication::clipboard()->setMimeData(new QMimeData); }

    // Brings the view's tab forward and gives it the focus, as a user's click would.
    void focus(QPlainTextEdit* view)
    {
        if (view == w->Send().MemoSecondary())
            w->form()->PageControl1->setCurrentWidget(w->form()->TabSecond);
        view->setFocus();
        view->moveCursor(QTextCursor::End);
    }
};

} // namespace

TEST_F(Paste, PasteKeysWithNothingCopiedPasteNothingInEveryView)
{
    for (const View& v : views()) {
        for (const Key& k : pasteKeys()) {
            SCOPED_TRACE(std::string(v.name) + ", " + k.name);
            QPlainTextEdit* view = v.of(*w);
            ASSERT_NE(view, nullptr);
            focus(view);
            const QString before = view->toPlainText();
            nothingCopied();
            QTest::keyClick(view, k.key, k.modifiers);
            EXPECT_EQ(view->toPlainText(), before);
        }
    }
}

TEST_F(Paste, CopiedTextIsPastedByEveryKeyInEveryView)
{
    for (const View& v : views()) {
        for (const Key& k : pasteKeys()) {
            SCOPED_TRACE(std::string(v.name) + ", " + k.name);
            QPlainTextEdit* view = v.of(*w);
            focus(view);
            const QString before = view->toPlainText();
            QGuiApplication::clipboard()->setText(QStringLiteral("pasted"));
            QTest::keyClick(view, k.key, k.modifiers);
            EXPECT_EQ(view->toPlainText(), before + QStringLiteral("pasted"));
        }
    }
}

// The send memos also take a paste that comes from no key (their context
// menu's action, or a drop): data without a format adds nothing there either.
TEST_F(Paste, ProgrammaticPasteOfNothingLeavesTheSendMemos)
{
    for (MemoPelux* memo : {w->Send().MemoPrimary(), w->Send().MemoSecondary()}) {
        SCOPED_TRACE(memo->objectName().toStdString());
        const QString before = memo->toPlainText();
        nothingCopied();
        memo->paste();
        EXPECT_EQ(memo->toPlainText(), before);
        EXPECT_FALSE(memo->canPaste());
    }
}

// The receive view's context menu offers no Paste while nothing is copied,
// so its only other way to paste cannot meet the empty data either.
TEST_F(Paste, ReceiveViewMenuOffersNoPasteWhileNothingIsCopied)
{
    w->ReceiveMemoAdd(QByteArray("abc"));
    nothingCopied();
    std::optional<bool> pasteEnabled;
    QTimer::singleShot(0, w.get(), [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        for (QAction* a : menu->actions())
            if (a->text().remove('&').startsWith("Paste"))
                pasteEnabled = a->isEnabled();
        menu->close();
    });
    QWidget* viewport = w->form()->ReceiveMemo->viewport();
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(5, 5), viewport->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(viewport, &menuEvent);
    ASSERT_TRUE(pasteEnabled.has_value()) << "the menu has a Paste item";
    EXPECT_FALSE(*pasteEnabled);
}
