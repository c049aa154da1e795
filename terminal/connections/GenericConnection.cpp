/*
 * Placeholder connection kind: Config only shows a message box, Connect enables sending and labels
 * the port and both lamps "None", and loading settings only connects.
 */
#include "connections/GenericConnection.h"

#include "widgets/MessageDialog.h"

void GenericConnection::Config(QObject*)
{
    MessageDialog::Show(QStringLiteral("Generic Config"));
}

void GenericConnection::Connect(QObject*)
{
    w.EnableSend();
    w.ShowPort(QStringLiteral("Generic Port:"), QStringLiteral("Generic"));
    w.SetLamp(1, QStringLiteral("None"), false);
    w.SetLamp(2, QStringLiteral("None"), false);
}

void GenericConnection::LoadConfig(QObject* sender)
{
    // The Generic kind has no section: it only connects.
    w.CurConnect(sender);
}
