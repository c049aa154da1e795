// Custom buttons, send-text files and serial-number programming.
// (Still to come: these menu items and buttons do nothing yet.)
#include "MainWindow.h"

void MainWindow::ConfigBtnUser(QObject*) {}
void MainWindow::MenuConfigBtnClick(QObject*) {}
void MainWindow::MenuLoadClick(QObject*) {}
void MainWindow::MenuSaveClick(QObject*) {}
void MainWindow::LoadMemoPelux(QObject*) {}
void MainWindow::NumberSerialBtnClick(QObject*) {}
