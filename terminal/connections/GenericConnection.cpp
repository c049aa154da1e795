#include "connections/GenericConnection.h"

#include "MainWindow.h"
#include "ui_MainWindow.h"
#include "widgets/MessageDialog.h"

void GenericConnection::Config(QObject*)
{
    MessageDialog::Show(QStringLiteral("Generic Config"));
}

void GenericConnection::Connect(QObject*)
{
    auto* ui = w.ui;
    ui->ButtonSend->setEnabled(true);
    ui->ConnectionPortName->setText(QStringLiteral("Generic"));
    ui->ConnectionPortName->EditLabel()->setText(QStringLiteral("Generic Port:"));
    ui->Status1Label->setText(QStringLiteral("None"));
    ui->Status1Label->hide();
    ui->Status1Shape->hide();
    ui->Status2Label->setText(QStringLiteral("None"));
    ui->Status2Label->hide();
    ui->Status2Shape->hide();
}

void GenericConnection::LoadConfig(QObject* sender)
{
    // The Generic kind has no section: it only connects.
    w.CurConnect(sender);
}
