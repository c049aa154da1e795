#pragma once
// Running work through the Qt event loop, as clicks and window events arrive.
#include <QCoreApplication>
#include <QObject>
#include <QTest>
#include <QTimer>

#include <functional>

namespace WindowTest {

// Runs f from the event loop, as a click would: what it throws reaches the
// default exception dialog (recorded). Returns false if it never ran. It runs
// after everything posted before it, so ViaEventLoop(context, [] {}) waits
// until what is already posted has run.
inline bool ViaEventLoop(QObject* context, const std::function<void()>& f)
{
    bool ran = false;
    QTimer::singleShot(0, context, [&] {
        ran = true;
        f();
    });
    const bool ok = QTest::qWaitFor([&] { return ran; }, 10000);
    QCoreApplication::processEvents();
    return ok;
}

} // namespace WindowTest
