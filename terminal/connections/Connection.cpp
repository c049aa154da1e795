#include "connections/Connection.h"

#include "platform/SerialPort.h"
#include "widgets/MessageDialog.h"

void Connection::ConnectOrConfig(QObject* sender, bool complete)
{
    if (!complete) {
        w.CurConfig(sender);
        return;
    }
    try {
        w.CurConnect(sender);
    } catch (const SerialDeviceBusyError& e) {
        // No setting mends a device another program holds: said first, or
        // the configuration would send the user looking for a wrong one.
        MessageDialog::Show(QString::fromStdString(e.what()), MessageDialog::Kind::Error);
        w.CurConfig(sender);
    } catch (...) {
        // Whatever stopped the connect, the user gets to set the parameters again.
        w.CurConfig(sender);
    }
}
