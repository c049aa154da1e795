/*
 * Shows a SerialPort's device and five line settings in combo boxes and, on OK, hands the chosen
 * values back to the port. Each line-setting combo lists every ordinal of its enumeration with the
 * ordinal as item data. The device combo holds the system's listed ports plus the port's current
 * device. accept checks the settings with the port before anything changes, then closes the port,
 * sets the device and stores the settings in that order, so a refused choice leaves the port as it
 * was.
 */
#include "platform/SerialSettingsDialog.h"

#include "platform/SerialPort.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QSerialPortInfo>
#include <QVBoxLayout>

namespace {

// Item i carries ordinal i as its data, so the current index is the ordinal: Baud9600 is ordinal 6
// and selects row 6; `count` must match the enumeration's size or the selection lands on the wrong
// row.
template <typename E>
QComboBox* enumCombo(QWidget* parent, const char* name, int count, E current)
{
    auto* combo = new QComboBox(parent);
    combo->setObjectName(QString::fromLatin1(name));
    for (int i = 0; i < count; ++i)
        combo->addItem(DisplayText(static_cast<E>(i)), i);
    combo->setCurrentIndex(Ordinal(current));
    return combo;
}

template <typename E>
E chosen(const QComboBox* combo)
{
    // Reads the stored ordinal rather than the row, so the result stays right even if rows are
    // ever reordered.
    return static_cast<E>(combo->currentData().toInt());
}

} // namespace

SerialSettingsDialog::SerialSettingsDialog(SerialPort& port, QWidget* parent)
    : QDialog(parent), port_(port)
{
    setObjectName(QStringLiteral("SerialSettingsDialog"));
    setWindowTitle(tr("Serial port settings"));

    device_ = new QComboBox(this);
    device_->setObjectName(QStringLiteral("ComboDevice"));
    device_->setEditable(true);
    device_->setInsertPolicy(QComboBox::NoInsert);
    for (const auto& info : QSerialPortInfo::availablePorts()) {
        const auto location = info.systemLocation();
        auto text = location;
        if (!info.description().isEmpty())
            text += QStringLiteral("  (") + info.description() + QLatin1Char(')');
        device_->addItem(text, location);
    }
    // The current device stays selectable even when the system does not list
    // it (a pseudo-terminal, an unplugged adapter, "COM1" on Linux).
    const auto current = port.Device();
    // Matches on the stored location, not the shown text with its description.
    int at = device_->findData(current);
    // An empty device adds no entry and leaves `at` at -1, so nothing is selected.
    if (at < 0 && !current.isEmpty()) {
        device_->insertItem(0, current, current);
        at = 0;
    }
    device_->setCurrentIndex(at);
    // Shows the bare device name even when its listed entry carries a description.
    device_->setEditText(current);

    const auto line = port.LineSettings();
    baud_ = enumCombo(this, "ComboBaudRate", BaudRateCount, line.baud);
    data_ = enumCombo(this, "ComboDataBits", DataBitsCount, line.data);
    stop_ = enumCombo(this, "ComboStopBits", StopBitsCount, line.stop);
    parity_ = enumCombo(this, "ComboParity", ParityCount, line.parity);
    flow_ = enumCombo(this, "ComboFlowControl", FlowControlCount, line.flow);

    error_ = new QLabel(this);
    error_->setObjectName(QStringLiteral("LabelError"));
    error_->setStyleSheet(QStringLiteral("color: #c00000"));
    error_->setWordWrap(true);
    error_->hide();

    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons_->setObjectName(QStringLiteral("ButtonBox"));
    connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* form = new QFormLayout;
    form->addRow(tr("Device:"), device_);
    form->addRow(tr("Baud rate:"), baud_);
    form->addRow(tr("Data bits:"), data_);
    form->addRow(tr("Stop bits:"), stop_);
    form->addRow(tr("Parity:"), parity_);
    form->addRow(tr("Flow control:"), flow_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(error_);
    layout->addWidget(buttons_);
}

QString SerialSettingsDialog::ChosenDevice() const
{
    // A listed entry carries its path; anything typed is taken as it stands.
    const auto text = device_->currentText().trimmed();
    // Only the full shown text, description included, matches an entry; a bare listed path falls
    // through and is returned as typed, which is the same location.
    const int at = device_->findText(text);
    if (at >= 0)
        return device_->itemData(at).toString();
    return text;
}

SerialLineSettings SerialSettingsDialog::ChosenSettings() const
{
    SerialLineSettings s;
    s.baud = chosen<BaudRate>(baud_);
    s.data = chosen<DataBits>(data_);
    s.stop = chosen<StopBits>(stop_);
    s.parity = chosen<Parity>(parity_);
    s.flow = chosen<FlowControl>(flow_);
    return s;
}

void SerialSettingsDialog::accept()
{
    const auto settings = ChosenSettings();
    try {
        // Refused values keep the dialog open with the reason shown, and
        // leave the port as it was.
        port_.CheckLineSettings(settings);
    } catch (const SerialSettingError& e) {
        error_->setText(QString::fromStdString(e.what()));
        error_->show();
        return;
    }
    // With the port closed, setLineSettings only stores the values, so no open device can reject
    // them at this point.
    port_.setActive(false);
    port_.setDevice(ChosenDevice());
    port_.setLineSettings(settings);
    QDialog::accept();
}

bool SerialSettingsDialog::Execute(SerialPort& port, QWidget* parent)
{
    SerialSettingsDialog dialog(port, parent);
    // Accepted is reached only through accept, after the port already holds the new device and
    // settings.
    return dialog.exec() == QDialog::Accepted;
}
