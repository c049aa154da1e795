#pragma once
// One connection kind behind the six operation slots of the main window.
//
// The main window keeps every kind alive for the whole run, so a kind's
// parameters survive switching away and back. A kind does not know its own
// interface number or menu item: connections/ConnectionKinds.h holds them.
// Each operation takes the Sender of the event that started it and passes it
// on unchanged.
//
// A kind reaches the window only through ConnectionHost. Message boxes go
// through widgets/MessageDialog.h; an exception a handler throws ends in the
// default exception dialog (widgets/ExceptionGuard.h). Tests record both
// (tests/support/Recorders.h) and may put a double in a kind's place with
// MainWindow::ReplaceKind().
#include "connections/ConnectionHost.h"

#include <QString>

class QObject;
class IniFile;

class Connection
{
public:
    explicit Connection(ConnectionHost& host) : w(host) {}
    virtual ~Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    virtual void Status(QObject* sender) = 0;
    virtual void Config(QObject* sender) = 0;
    // Runs several times in a row for one selection, also before the kind's
    // parameters are loaded; with missing parameters it returns quietly.
    virtual void Connect(QObject* sender) = 0;
    // Runs also when the kind is not connected.
    virtual void Disconnect(QObject* sender) = 0;
    // Sends the encoded send text (ConnectionHost::SendBytes). True when all
    // of it went out: written to the open line, taken by the peer or the print
    // queue. False when the kind dropped it or has nowhere to send it.
    virtual bool SendBuffer(QObject* sender) = 0;
    // Read and Write of the Modbus kinds; the Sender tells which button it was.
    virtual bool HasSendAltBuffer() const { return false; }
    virtual void SendAltBuffer(QObject* /*sender*/) {}
    // Generic and Driver Spool connect once more right after being selected.
    virtual bool ConnectsAgainAfterSelect() const { return false; }

    // Reads the kind's section of the settings file, then connects it or
    // opens its configuration.
    virtual void LoadConfig(QObject* sender) = 0;
    // Writes the kind's section; called only while the kind is the saved one.
    virtual void SaveConfig(IniFile& /*ini*/) {}

protected:
    // The end of a parameter load: with parameters missing, the
    // configuration; otherwise connect, and should that fail, drop the
    // failure and run the configuration instead. A serial device that
    // another program holds is said first.
    void ConnectOrConfig(QObject* sender, bool complete);

    ConnectionHost& w;
};
