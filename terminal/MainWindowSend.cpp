// The send side: the send-text memos, the Send button and the custom buttons.
// (The escape-notation encoder and the memos are still to come: sending
// does nothing yet.)
#include "MainWindow.h"

void MainWindow::CreateMemoPelux(QObject*) {}
void MainWindow::PageControl1Change(QObject*) {}
void MainWindow::MemoChange(QObject*) {}
void MainWindow::SendNameChange(QObject*) {}
void MainWindow::ButtonSendClick(QObject*) {}
void MainWindow::CustomButtonSendClick(QObject*) {}
void MainWindow::ButtonHexaClick(QObject*) {}
