#include "widgets/BlockingCall.h"

#include <QEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QWidget>

#include <atomic>
#include <stdexcept>

namespace {

int waiting = 0; // Run() calls waiting on the GUI thread

// Drops user input for the whole application while a call runs. Paint,
// expose, resize, timer and window-system events pass. A close asked for
// through the window's close button is dropped too: let through, it would
// close the window (and save its settings) from inside the handler that
// started the call, with that handler's code still to run on return.
class DropUserInput : public QObject
{
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::NonClientAreaMouseButtonPress:
        case QEvent::NonClientAreaMouseButtonRelease:
        case QEvent::NonClientAreaMouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::InputMethod:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
        case QEvent::NativeGesture:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            event->ignore();
            return true;
        case QEvent::Close:
            if (auto* widget = qobject_cast<QWidget*>(watched); widget && widget->isWindow()) {
                event->ignore();
                return true;
            }
            return false;
        default:
            return false;
        }
    }
};

} // namespace

BlockingCall::~BlockingCall()
{
    if (worker_.joinable())
        worker_.join();
}

bool BlockingCall::Running() { return waiting > 0; }

void BlockingCall::run(const std::function<void()>& work)
{
    // One call at a time: a second would share what the first one uses.
    if (waiting > 0 || worker_.joinable())
        throw std::logic_error("Another exchange is still running");

    std::exception_ptr failure;
    std::atomic<bool> ended {false};
    QEventLoop loop;
    // Input held off, busy cursor shown, for exactly as long as the wait.
    struct Waiting {
        DropUserInput filter;
        Waiting()
        {
            qApp->installEventFilter(&filter);
            QGuiApplication::setOverrideCursor(Qt::WaitCursor);
            ++waiting;
        }
        ~Waiting()
        {
            --waiting;
            QGuiApplication::restoreOverrideCursor();
            qApp->removeEventFilter(&filter);
        }
    } held;

    worker_ = std::thread([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        ended = true;
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    // The loop ends when the call has (or early, when the application
    // quits); either way the thread is joined before anything it touched
    // goes away.
    if (!ended)
        loop.exec();
    worker_.join();
    if (failure)
        std::rethrow_exception(failure);
}
