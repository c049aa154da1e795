#pragma once
// Where a window restored from the settings goes: onto the screen it opens
// on, whatever screen it was saved on.
#include <QRect>

class QWidget;

namespace WindowPlacement {

// `frame` moved, then shrunk, until it lies inside `screen`: a frame that
// fits already comes back unchanged; one partly off the screen moves in
// by the least distance; one larger than the screen takes the screen's
// size in that direction.
QRect FitInside(const QRect& frame, const QRect& screen);

// The available area of the screen a window at `frame` opens on: the
// screen under its top-left corner, else the one it overlaps most, else
// the primary screen. Empty without a screen.
QRect ScreenAreaFor(const QRect& frame);

// Moves and shrinks `window` so that its frame (title bar and borders as
// far as the window system has told them) lies on its screen. Changes
// nothing for a window that is already wholly on it.
void KeepOnScreen(QWidget* window);

} // namespace WindowPlacement
