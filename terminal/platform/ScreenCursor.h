#pragma once
// One cursor for the whole application, as a desktop program's screen
// cursor: the hourglass stays until something sets the normal cursor back,
// however many times it was asked for.
namespace ScreenCursor {
void Hourglass();
void Normal();
bool IsHourglass();
}
