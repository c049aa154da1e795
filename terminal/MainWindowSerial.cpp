// The window's serial port.
#include "MainWindow.h"

#include "platform/SerialPort.h"

// Made on first use as a SystemSerialPort with the window as its parent.
SerialPort& MainWindow::serialPort()
{
    if (!SerialPort1)
        SerialPort1 = new SystemSerialPort(this);
    return *SerialPort1;
}

void MainWindow::setSerialPort(SerialPort* port)
{
    // Returning here keeps the held port from being deleted and then stored again.
    if (port == SerialPort1)
        return;
    delete SerialPort1;
    SerialPort1 = port;
    if (port)
        port->setParent(this);
}
