#pragma once
// A serial port without a device, for what a pseudo-terminal cannot show:
// any line setting is taken, the modem lines and the output queue are set
// by the test, written bytes are recorded, received bytes are injected.
#include "platform/SerialPort.h"

#include <functional>

class FakeSerialPort : public SerialPort
{
public:
    using SerialPort::SerialPort;

    // ---- what the test sets
    bool failOpen = false;                       // the next opens fail
    std::optional<ModemLines> modemLines;        // nothing = cannot report
    qint64 queued = 0;                           // bytes "still in the output queue"
    // Runs in place of the modal settings dialog; its result is the dialog's.
    std::function<bool(SerialPort&)> settingsDialog;

    // ---- what the test reads
    QByteArray written;       // every byte written while open
    int writes = 0;           // write calls that reached the open port
    int purges = 0;
    int opens = 0;
    int settingsDialogRuns = 0;
    QString openedDevice;     // device of the last successful open
    SerialLineSettings openedSettings;

    // Puts bytes into the input and raises the receive event as an open
    // port does.
    void receive(const QByteArray& bytes);
    // The device goes away as an unplugged adapter does: what is still
    // queued never leaves, the port closes and raises OnDeviceLost.
    void vanish() { DeviceGone(queued); }

    void Write(const char* data, qint64 count) override;
    using SerialPort::Write;
    QByteArray ReadAll() override;
    qint64 OutputQueueCount() override { return open_ ? queued : 0; }
    bool WaitForOutputEmpty(int /*timeoutMs*/) override
    {
        RefuseIfLost(0);
        return !open_ || queued == 0;
    }
    void Purge() override;
    std::optional<ModemLines> ModemLineState() override { return open_ ? modemLines : std::nullopt; }
    bool ExecuteSettingsDialog(QWidget* parent) override;

protected:
    bool isOpen() const override { return open_; }
    void openDevice() override;
    void closeDevice() override { open_ = false; }
    void applyLineSettings() override { openedSettings = LineSettings(); }

private:
    bool open_ = false;
    QByteArray input_;
};
