#pragma once
// The serial port's own settings dialog: device (the ports the system lists,
// or any path typed in, since pseudo-terminals are not listed), baud rate,
// data bits, stop bits, parity and flow control.
#include <QDialog>

class QComboBox;
class QDialogButtonBox;
class QLabel;
class SerialPort;
struct SerialLineSettings;

class SerialSettingsDialog : public QDialog
{
    Q_OBJECT
public:
    // Shows the port's device and settings; nothing changes until OK.
    explicit SerialSettingsDialog(SerialPort& port, QWidget* parent = nullptr);

    // Modal run. OK closes the port and gives it the chosen device and
    // settings (true); Cancel leaves everything as it was (false).
    static bool Execute(SerialPort& port, QWidget* parent);

    QString ChosenDevice() const;
    SerialLineSettings ChosenSettings() const;

    void accept() override;

private:
    SerialPort& port_;
    QComboBox* device_;
    QComboBox* baud_;
    QComboBox* data_;
    QComboBox* stop_;
    QComboBox* parity_;
    QComboBox* flow_;
    QLabel* error_;
    QDialogButtonBox* buttons_;
};
