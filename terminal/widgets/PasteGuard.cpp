#include "widgets/PasteGuard.h"

#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextEdit>

namespace {

bool ClipboardHasData(QClipboard::Mode mode)
{
    return PasteGuard::HasData(QGuiApplication::clipboard()->mimeData(mode));
}

class Filter : public QObject
{
public:
    Filter(QPlainTextEdit* view) : QObject(view), View(view) {}

protected:
    // Eaten: the view does what it does for an empty paste, nothing. The
    // view is looked at only for input events: the filter also sees the
    // events of its teardown, when it is a QPlainTextEdit no more.
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (e->type() == QEvent::KeyPress && watched == View)
            return !View->isReadOnly() && static_cast<QKeyEvent*>(e)->matches(QKeySequence::Paste)
                   && !ClipboardHasData(QClipboard::Clipboard);
        if (e->type() == QEvent::MouseButtonRelease && watched == View->viewport())
            return !View->isReadOnly() && static_cast<QMouseEvent*>(e)->button() == Qt::MiddleButton
                   && QGuiApplication::clipboard()->supportsSelection() && !ClipboardHasData(QClipboard::Selection);
        return false;
    }

private:
    QPlainTextEdit* View;
};

} // namespace

namespace PasteGuard {

bool HasData(const QMimeData* data)
{
    return data && !data->formats().isEmpty();
}

void Install(QPlainTextEdit* view)
{
    auto* filter = new Filter(view);
    view->installEventFilter(filter);
    view->viewport()->installEventFilter(filter);
}

} // namespace PasteGuard
