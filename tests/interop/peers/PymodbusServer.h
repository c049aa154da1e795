#pragma once
// Starts peers/modbus_tcp_server.py (Debian's pymodbus, under /usr/bin/python3)
// on a free loopback port and stops it with the object.
#include <QProcess>
#include <QString>

#include <cstdint>

class PymodbusServer
{
public:
    PymodbusServer()
    {
        proc_.setProgram("/usr/bin/python3");
        proc_.setArguments({QString(PELUX_SOURCE_DIR) + "/tests/interop/peers/modbus_tcp_server.py"});
        proc_.setProcessChannelMode(QProcess::SeparateChannels);
        proc_.start();
        if (!proc_.waitForStarted(30000)) {
            error_ = "cannot start /usr/bin/python3: " + proc_.errorString();
            return;
        }
        // The generous limit only stops a test that would otherwise hang.
        while (!proc_.canReadLine() && proc_.waitForReadyRead(30000)) { }
        const QString line = QString::fromUtf8(proc_.readLine()).trimmed();
        if (!line.startsWith("PORT ")) {
            error_ = "pymodbus server did not start: " + line + " "
                     + QString::fromUtf8(proc_.readAllStandardError());
            return;
        }
        port_ = static_cast<uint16_t>(line.mid(5).toUInt());
    }
    ~PymodbusServer()
    {
        if (proc_.state() == QProcess::NotRunning)
            return;
        proc_.closeWriteChannel(); // the server stops at the end of its input
        if (!proc_.waitForFinished(10000)) {
            proc_.kill();
            proc_.waitForFinished(10000);
        }
    }
    PymodbusServer(const PymodbusServer&) = delete;
    PymodbusServer& operator=(const PymodbusServer&) = delete;

    bool Started() const { return port_ != 0; }
    QString ErrorText() const { return error_; }
    uint16_t Port() const { return port_; }

private:
    QProcess proc_;
    QString error_;
    uint16_t port_ = 0;
};
