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
    w.SetLamp(1, QStringLiteral("None"), false);
    w.SetLamp(2, QStringLiteral("None"), false);
}

void GenericConnection::LoadConfig(QObject* sender)
{
    // The Generic kind has no section: it only connects.
    w.CurConnect(sender);
}
