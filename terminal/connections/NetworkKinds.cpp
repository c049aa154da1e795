/*
 * Implements the two helpers the network kinds share: a strict integer parse that turns a failed
 * ParseIniInteger into a std::runtime_error quoting the text, and the modal host/port dialog,
 * which it fills from the given values, shows and reads back.
 */
#include "connections/NetworkKinds.h"

#include "connections/EthernetBox.h"
#include "core/IniFile.h"
#include "ui_EthernetBox.h"

#include <stdexcept>

namespace NetworkKinds {

std::int32_t StrToInt(const QString& text)
{
    int value = 0;
    if (!ParseIniInteger(text, value))
        throw std::runtime_error(QStringLiteral("\"%1\" is an invalid integer").arg(text).toStdString());
    return value;
}

std::optional<HostPort> RunHostPortDialog(EthernetBox* box, const QString& caption, const QString& host,
                                          std::uint16_t port, std::uint16_t defaultPort)
{
    if (!box)
        throw std::runtime_error("The host/port dialog is not available");
    // The slave field is hidden and the host, port and default-port widgets are shown explicitly,
    // so the dialog's look does not depend on how it was last left.
    auto* ui = box->ui;
    ui->LEditAddress->setText(host);
    ui->LEditAddress->setLabelText(QStringLiteral("Host IP"));
    ui->LEditPort->setText(QString::number(port));
    ui->LEditPort->setLabelText(QStringLiteral("Port"));
    ui->LabelDefaultPort->setText(QStringLiteral("Default: ") + QString::number(defaultPort));
    box->setWindowTitle(caption);
    ui->LEditAddress->show();
    ui->LEditPort->show();
    ui->LabelDefaultPort->show();
    ui->LEditSlave->hide();
    // The texts come back unparsed. A cancelled dialog gives nullopt, so the caller keeps its old
    // host and port.
    if (box->exec() != QDialog::Accepted)
        return std::nullopt;
    return HostPort{ui->LEditAddress->text(), ui->LEditPort->text()};
}

} // namespace NetworkKinds
