#pragma once
// The default exception dialog, and the boundary every handler runs behind.
// Each handler the window binds to a signal, timer or event filter is wrapped
// in Guarded(), which reports what it throws where it was thrown: Qt does not
// unwind through its own signal and event frames (what it allocated for the
// event would leak, or worse). The application's notify() stays as a last
// net for code of others that throws; nothing of ours relies on it.
#include <QApplication>
#include <QString>
#include <functional>
#include <utility>

class GuardedApplication : public QApplication
{
public:
    GuardedApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
    // How often an exception reached notify() in this run: it should stay 0.
    static int EscapedToNotify();
};

namespace ExceptionGuard {
// Shows the message the way the default exception dialog does (or hands it to
// the reporter a test installed).
void Report(const QString& message);
// Replaces the dialog, e.g. by a recorder in tests; an empty function restores it.
void SetReporter(std::function<void(const QString&)> reporter);
// Runs f and reports whatever it throws; for call sites outside notify(),
// such as a thread's body or a callback from a foreign library.
void Guard(const std::function<void()>& f);

// The handler `f` (taking no arguments; the signal's are dropped) wrapped
// for a connect(): whatever it throws is reported before control returns to Qt.
template <class F>
auto Guarded(F f)
{
    return [f = std::move(f)] { Guard(f); };
}
}
