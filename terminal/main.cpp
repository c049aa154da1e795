// The program: the application, the main window, the host/port dialog, the event loop.
#include "window/MainWindow.h"
#include "connections/EthernetBox.h"
#include "widgets/ExceptionGuard.h"

int main(int argc, char* argv[])
{
    QApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    GuardedApplication app(argc, argv);
    MainWindow Form1;
    EthernetBox ethernetBox;
    Form1.setEthernetBox(&ethernetBox);
    Form1.show();
    return app.exec();
}
