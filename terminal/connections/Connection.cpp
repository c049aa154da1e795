#include "connections/Connection.h"

void Connection::ConnectOrConfig(QObject* sender, bool complete)
{
    if (!complete) {
        w.CurConfig(sender);
        return;
    }
    try {
        w.CurConnect(sender);
    } catch (...) {
        // Whatever stopped the connect, the user gets to set the parameters again.
        w.CurConfig(sender);
    }
}
