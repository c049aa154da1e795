#pragma once
// The one place where an exception thrown by any handler ends up: the
// application's notify() catches it and shows the default exception dialog,
// which lets the user go on or end the program. Nothing reaches Qt's event
// loop unhandled.
#include <QApplication>
#include <QString>
#include <functional>

class GuardedApplication : public QApplication
{
public:
    GuardedApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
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
}
