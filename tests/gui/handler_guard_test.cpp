// What a handler throws is reported at the handler's own edge, with the text
// of the exception, and never unwinds through Qt's signal and event frames
// to the application's notify(): Qt does not support that, and what it
// built for the event would leak. Each handler is reached the way a user
// reaches it: a click on the real button, a menu action, a timer tick, a key.
#include "settings_fixture.h"

#include "support/Recorders.h"
#include "widgets/ExceptionGuard.h"

#include <QAction>
#include <QCheckBox>
#include <QPushButton>
#include <QTimer>

namespace {

// A connection kind every operation of which fails, as a refused TCP send or
// a serial device that is gone does.
struct FailingKind : FakeKind {
    using FakeKind::FakeKind;
    void Status(QObject*) override { fail("status"); }
    void Config(QObject*) override { fail("config"); }
    void Disconnect(QObject*) override { fail("disconnect"); }
    bool SendBuffer(QObject*) override
    {
        fail("send");
        return true;
    }
    bool HasSendAltBuffer() const override { return true; }
    void SendAltBuffer(QObject*) override { fail("alt send"); }
    void fail(const char* op)
    {
        if (failing)
            throw std::runtime_error(std::string("device gone in ") + op);
    }
    bool failing = false;
};

class HandlerGuard : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        open();
        auto k = std::make_unique<FailingKind>(*w, GenericKind);
        kind = k.get();
        w->ReplaceKind(GenericKind, std::move(k));
        activate();
        Recorders::Clear();
        kind->failing = true;
    }
    void TearDown() override
    {
        kind->failing = false;
        WindowTest::TearDown();
    }
    FailingKind* kind = nullptr;
};

} // namespace

TEST_F(HandlerGuard, ThrowingHandlersAreReportedAtTheirEdgeAndNothingReachesNotify)
{
    const struct {
        const char* what;
        std::function<void(MainWindow&)> act;
        QString reported;
    } cases[] = {
        {"Send button clicked", [](MainWindow& w) { QTest::mouseClick(w.form()->ButtonSend, Qt::LeftButton); },
         "device gone in send"},
        {"custom button clicked", [](MainWindow& w) { QTest::mouseClick(w.form()->ConfBtn3, Qt::LeftButton); },
         "device gone in send"},
        {"Read clicked",
         [](MainWindow& w) {
             w.form()->ButtonRead->setEnabled(true);
             w.form()->ButtonRead->show();
             QTest::mouseClick(w.form()->ButtonRead, Qt::LeftButton);
         },
         "device gone in alt send"},
        {"gear button clicked", [](MainWindow& w) { QTest::mouseClick(w.form()->ConnectionConfigBtn, Qt::LeftButton); },
         "device gone in config"},
        {"enable box unticked", [](MainWindow& w) { QTest::mouseClick(w.form()->ConnectionEnabled, Qt::LeftButton); },
         "device gone in disconnect"},
        {"status timer ticked",
         [](MainWindow&) { QTest::qWaitFor([] { return !Recorders::Exceptions().isEmpty(); }, 5000); },
         "device gone in status"},
        // The serial-number command reports a failed send itself ("non
        // transmis" with the reason), so nothing of it reaches this table.
        // Last: triggered from here, unguarded it would throw into the test itself.
        {"Connection > Config chosen", [](MainWindow& w) { w.form()->MenuItem1->trigger(); }, "device gone in config"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Recorders::Clear();
        messages.clear();
        const int escapedBefore = GuardedApplication::EscapedToNotify();
        // The timer reports only in its own case.
        if (std::string(c.what) != "status timer ticked")
            w->timerConnectionStatus()->stop();
        else
            w->timerConnectionStatus()->start();
        c.act(*w);
        w->timerConnectionStatus()->stop();
        ASSERT_FALSE(Recorders::Exceptions().isEmpty());
        EXPECT_EQ(Recorders::Exceptions().first(), c.reported);
        EXPECT_EQ(GuardedApplication::EscapedToNotify(), escapedBefore) << "the exception crossed Qt's frames";
    }
}

// A close whose disconnect fails is reported and leaves the window open, so
// the user may try again; the next close that works saves once.
TEST_F(HandlerGuard, CloseThatFailsIsReportedAndTheWindowStaysOpen)
{
    w->timerConnectionStatus()->stop();
    const int escapedBefore = GuardedApplication::EscapedToNotify();
    EXPECT_FALSE(w->close());
    EXPECT_EQ(Recorders::Exceptions(), QStringList{"device gone in disconnect"});
    EXPECT_EQ(GuardedApplication::EscapedToNotify(), escapedBefore);
    EXPECT_TRUE(w->isVisible());
    kind->failing = false;
    EXPECT_TRUE(w->close());
    EXPECT_TRUE(QFile::exists(iniPath()));
}
