#include "window/WindowPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace WindowPlacement {

namespace {

// One direction: the start moves in by the least distance, and a length
// longer than the room takes the room.
void fitSpan(int& start, int& length, int roomStart, int roomLength)
{
    start = std::clamp(start, roomStart, roomStart + std::max(0, roomLength - length));
    length = std::min(length, roomLength);
}

} // namespace

QRect FitInside(const QRect& frame, const QRect& screen)
{
    if (screen.isEmpty() || screen.contains(frame))
        return frame;
    int x = frame.x(), y = frame.y(), w = frame.width(), h = frame.height();
    fitSpan(x, w, screen.x(), screen.width());
    fitSpan(y, h, screen.y(), screen.height());
    return {x, y, w, h};
}

QRect ScreenAreaFor(const QRect& frame)
{
    if (QScreen* s = QGuiApplication::screenAt(frame.topLeft()))
        return s->availableGeometry();
    QScreen* best = nullptr;
    qint64 bestArea = 0;
    for (QScreen* s : QGuiApplication::screens()) {
        const QRect common = s->geometry().intersected(frame);
        const qint64 area = qint64(common.width()) * common.height();
        if (area > bestArea) {
            best = s;
            bestArea = area;
        }
    }
    if (!best)
        best = QGuiApplication::primaryScreen();
    return best ? best->availableGeometry() : QRect();
}

void KeepOnScreen(QWidget* window)
{
    const QRect frame = window->frameGeometry();
    const QRect fitted = FitInside(frame, ScreenAreaFor(frame));
    if (fitted == frame)
        return;
    // The title bar and borders stay around the client area as they are.
    window->move(fitted.topLeft());
    window->resize(std::max(1, window->width() - (frame.width() - fitted.width())),
                   std::max(1, window->height() - (frame.height() - fitted.height())));
}

} // namespace WindowPlacement
