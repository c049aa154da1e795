#pragma once
// What the message dialogs and the default exception dialog would have shown.
#include <QString>
#include <QStringList>

namespace Recorders {
void Install();
void Clear();
QStringList& Messages();     // texts of message dialogs, in order
QStringList& Exceptions();   // messages of the default exception dialog, in order
}
