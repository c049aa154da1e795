// The settings file. (Reading and writing it is still to come: every start
// runs on the defaults.)
#include "MainWindow.h"

void MainWindow::Load_config(QObject*) {}
void MainWindow::Save_config(QObject*) {}

void MainWindow::Load_config_Interface(QObject* Sender)
{
    // Each select sets InterfaceIndex to its own number, so at most one runs;
    // 0 keeps the Generic kind selected at creation, without loading it.
    for (int kind = SerialKind; kind < KindCount; ++kind)
        if (InterfaceIndex == kind && Kind(kind).Available()) {
            Interfacing(kind, Sender);
            Kind(kind).LoadConfig(Sender);
        }
}
