// The window's serial port, and what the window shows when its device goes away.
#include "window/MainWindow.h"

#include "platform/SerialPort.h"
#include "widgets/MessageDialog.h"

SerialPort& MainWindow::serialPort()
{
    if (!SerialPort1)
        setSerialPort(new SystemSerialPort(this));
    return *SerialPort1;
}

void MainWindow::setSerialPort(SerialPort* port)
{
    if (port == SerialPort1)
        return;
    delete SerialPort1;
    SerialPort1 = port;
    if (!port)
        return;
    port->setParent(this);
    port->OnDeviceLost = [this](QObject* sender) { SerialDeviceLost(sender); };
}

void MainWindow::SerialDeviceLost(QObject*)
{
    // Taken before the lamps let the event loop run.
    const QString device = SerialPort1->LostDevice();
    const qint64 unsent = SerialPort1->LostUnsent();
    // Whichever serial kind has the port, its lamps say the line is dead;
    // the closed port leaves them so until it opens again.
    ShowLamp(1, StatusRed);
    ShowLamp(2, StatusRed);
    // A binary file send reports its own end, with how far it got.
    if (unsent > 0 && !FirmwareSending)
        MessageDialog::Show(QStringLiteral("Serial device %1 is gone; %2 bytes written to it were not sent.")
                                .arg(device)
                                .arg(unsent),
                            MessageDialog::Kind::Error);
}
