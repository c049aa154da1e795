/*
 * Stands in for a device with plain members: open_ gates receiving, writing and purging, input_
 * holds injected bytes until ReadAll takes them, and counters record the calls for tests.
 */
#include "support/FakeSerialPort.h"

void FakeSerialPort::receive(const QByteArray& bytes)
{
    if (!open_)
        return;
    input_ += bytes;
    RaiseRxData();
}

void FakeSerialPort::Write(const char* data, qint64 count)
{
    RefuseIfLost(count);
    if (!open_ || count <= 0)
        return;
    ++writes;
    written.append(data, count);
}

QByteArray FakeSerialPort::ReadAll()
{
    QByteArray out;
    // Swapping hands over everything received and leaves the input empty.
    out.swap(input_);
    return out;
}

void FakeSerialPort::Purge()
{
    if (!open_)
        return;
    ++purges;
    input_.clear();
    queued = 0;
}

bool FakeSerialPort::ExecuteSettingsDialog(QWidget* parent)
{
    ++settingsDialogRuns;
    if (settingsDialog)
        return settingsDialog(*this);
    return SerialPort::ExecuteSettingsDialog(parent);
}

void FakeSerialPort::openDevice()
{
    if (failOpen)
        throw std::runtime_error("no such device");
    open_ = true;
    ++opens;
    openedDevice = Device();
    openedSettings = LineSettings();
}
