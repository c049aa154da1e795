/*
 * Catches exceptions that escape event delivery or a guarded call and reports their message,
 * either to an installed reporter function or in a modal dialog that offers to go on or to end the
 * program. notify() counts each escape before reporting it, while Guard() reports without
 * counting.
 */
#include "widgets/ExceptionGuard.h"

#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <exception>

namespace {
int escapedToNotify = 0; // exceptions that reached notify(): none should

std::function<void(const QString&)>& reporter()
{
    // A function-local static, so it exists on first use; it stays empty until SetReporter() fills
    // it.
    static std::function<void(const QString&)> r;
    return r;
}

void showDialog(const QString& message)
{
    QMessageBox box(QMessageBox::Critical, QStringLiteral("PeluxTerminal"), message);
    QPushButton* goOn = box.addButton(QStringLiteral("Go on"), QMessageBox::AcceptRole);
    QPushButton* quit = box.addButton(QStringLiteral("End the program"), QMessageBox::DestructiveRole);
    box.setDefaultButton(goOn);
    box.exec();
    if (box.clickedButton() == quit) {
        // Ends the running event loop with exit code 1.
        QCoreApplication::exit(1);
        // Before the event loop runs (while the window is made) exit() has
        // nothing to end yet; the loop ends as soon as it starts.
        if (QThread::currentThread()->loopLevel() == 0)
            QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    }
}
}

GuardedApplication::GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool GuardedApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        ++escapedToNotify;
        ExceptionGuard::Report(QString::fromUtf8(e.what()));
    } catch (...) {
        ++escapedToNotify;
        ExceptionGuard::Report(QStringLiteral("Unknown error"));
    }
    // Reached only after a catch: the event counts as not handled.
    return false;
}

int GuardedApplication::EscapedToNotify() { return escapedToNotify; }

namespace ExceptionGuard {
void Report(const QString& message)
{
    if (reporter())
        reporter()(message);
    else
        showDialog(message);
}

void SetReporter(std::function<void(const QString&)> r) { reporter() = std::move(r); }

void Guard(const std::function<void()>& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        Report(QString::fromUtf8(e.what()));
    } catch (...) {
        Report(QStringLiteral("Unknown error"));
    }
}
}
