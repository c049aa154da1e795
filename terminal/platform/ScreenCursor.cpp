/*
 * Hourglass changes an existing override cursor instead of stacking another, so repeated calls
 * need no matching restores. Normal pops every override, and IsHourglass checks only the current
 * one's shape.
 */
#include "platform/ScreenCursor.h"

#include <QApplication>
#include <QCursor>

namespace ScreenCursor {

void Hourglass()
{
    if (QApplication::overrideCursor())
        QApplication::changeOverrideCursor(QCursor(Qt::WaitCursor));
    else
        QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

void Normal()
{
    while (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
}

bool IsHourglass()
{
    const QCursor* c = QApplication::overrideCursor();
    return c && c->shape() == Qt::WaitCursor;
}

} // namespace ScreenCursor
