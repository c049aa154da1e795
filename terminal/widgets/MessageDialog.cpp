/*
 * Shows a message box with one OK button. When a recorder is installed, the text and kind go to
 * the recorder instead: no box appears and the title is ignored.
 */
#include "widgets/MessageDialog.h"

#include <QApplication>
#include <QMessageBox>

namespace {
std::function<void(const QString&, MessageDialog::Kind)>& recorder()
{
    static std::function<void(const QString&, MessageDialog::Kind)> r;
    return r;
}
}

namespace MessageDialog {
void Show(const QString& text, Kind kind, const QString& title)
{
    if (recorder()) {
        recorder()(text, kind);
        return;
    }
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    switch (kind) {
    case Kind::Custom: icon = QMessageBox::NoIcon; break;
    case Kind::Information: icon = QMessageBox::Information; break;
    case Kind::Warning: icon = QMessageBox::Warning; break;
    case Kind::Error: icon = QMessageBox::Critical; break;
    }
    // An empty title falls back to the application name. The box's parent is the active window,
    // which is null when no window is active.
    QMessageBox box(icon, title.isEmpty() ? QApplication::applicationName() : title, text,
                    QMessageBox::Ok, QApplication::activeWindow());
    box.exec();
}

void SetRecorder(std::function<void(const QString&, Kind)> r) { recorder() = std::move(r); }
}
