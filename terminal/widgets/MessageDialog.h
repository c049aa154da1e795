#pragma once
// The terminal's message dialogs (one OK button). Every handler shows its
// messages through here, so a test can record them instead of blocking on a
// modal box.
#include <QString>
#include <functional>

namespace MessageDialog {
enum class Kind { Custom, Information, Warning, Error };

void Show(const QString& text, Kind kind = Kind::Custom, const QString& title = {});
// Installs a recorder in place of the modal box; an empty function restores the box.
void SetRecorder(std::function<void(const QString& text, Kind kind)> recorder);
}
