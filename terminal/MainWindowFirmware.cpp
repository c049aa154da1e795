// Binary file send to the serial port. (Still to come.)
#include "MainWindow.h"

void MainWindow::MenuFirmwareClick(QObject*) {}
