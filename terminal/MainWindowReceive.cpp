// The receive view and capture. (Still to come: received bytes are dropped.)
#include "MainWindow.h"

void MainWindow::ReceiveMemoAdd(const QByteArray&) {}
void MainWindow::SplitterLfRgMoved(QObject*) {}
void MainWindow::ButtonReceiveClearClick(QObject*) {}
void MainWindow::CheckBoxCaptureChange(QObject*) {}
