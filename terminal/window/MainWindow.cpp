// The main window's life cycle: creation, the first activation, closing.
#include "window/MainWindow.h"
#include "ui_MainWindow.h"

#include "platform/HelpViewer.h"
#include "core/ReceiveModel.h"
#include "widgets/FormatList.h"
#include "window/WindowPlacement.h"
#include "widgets/ExceptionGuard.h"
#include "widgets/PasteGuard.h"
#include "widgets/TextFit.h"

#include <QAction>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QShortcut>
#include <QTimer>

#ifndef PELUX_VERSION
#define PELUX_VERSION "0.0.0.0"
#endif

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent), ui(new Ui::MainWindow), TimerConnectionStatus(new QTimer(this))
{
    ui->setupUi(this);
    SendPart = std::make_unique<SendPane>(
        SendPane::Widgets{ui->PageControl1, ui->TabMain, ui->TabSecond, ui->PanelClientTop, ui->Label1,
                          ui->ButtonSend, ui->LabeledUserEdit1, ui->LabeledUserEdit2},
        [this](QObject* sender) { return CurSendBuffer(sender); });
    ModbusPart = std::make_unique<ModbusFields>(ModbusFields::Widgets{
        ui->editSlave, ui->editRegisterSent, ui->editRegisterAlt, ui->editRegisterValue, ui->ComboBoxConversion,
        ui->CheckBoxChoice, ui->GroupAlt, ui->ButtonRead, ui->ButtonWrite});
    Switch = std::make_unique<ConnectionSwitch>(
        *this, *ModbusPart,
        ConnectionSwitch::Widgets{this, ui->ConnectionPortName, ui->Status1Label, ui->Status2Label, ui->Status1Shape,
                                  ui->Status2Shape, ui->ConnectionEnabled, ui->PanelConnClient});
    ReceivePart = std::make_unique<ReceivePane>(
        ReceivePane::Widgets{ui->ReceiveMemo, ui->HexaMode, ui->CheckBoxCapture, ui->CaptureLabel,
                             ui->LabelReceiveWidth, ui->PanelRight},
        SaveDialog1, this);

    // The user may type into the receive view, but Enter adds no line there.
    ui->ReceiveMemo->installEventFilter(this);
    // Nor does a paste when nothing was ever copied (the form makes the view,
    // so the send memos' own guard cannot be used here).
    PasteGuard::Install(ui->ReceiveMemo);
    // Controls placed by position grow where their texts need more room.
    TextFit::Install(this);

    TimerConnectionStatus->setObjectName(QStringLiteral("TimerConnectionStatus"));
    TimerConnectionStatus->setInterval(1000);
    bindHandlers();
    // A step that fails is shown in the default exception dialog, as a
    // handler's failure is, rather than ending the program.
    ExceptionGuard::Guard([this] { FormCreate(this); });
}

MainWindow::~MainWindow()
{
    // The kinds may still hold the port or a socket; they go before the widgets.
    Switch.reset();
    delete ui;
}

void MainWindow::FormCreate(QObject* Sender)
{
    FirstActivate = false;
    HelpViewer::Setup(QStringLiteral("html"), QStringLiteral("HTML/"));
    GenericInterfacing(Sender);

    ReceivePart->ResetCapture();

    Load_config(Sender);
    CreateMemoPelux(Sender);
    ui->PageControl1->setCurrentWidget(ui->TabMain);
    PageControl1Change(Sender);

    setWindowTitle(windowTitle() + QStringLiteral(" v") + QStringLiteral(PELUX_VERSION));
    FirstActivate = true;
}

void MainWindow::FormActivate(QObject* Sender)
{
    // A dialog opened by these steps reactivates the window when it closes;
    // that activation must not start the steps a second time.
    if (!FirstActivate || Activating)
        return;
    Activating = true;
    struct Reset { bool& flag; ~Reset() { flag = false; } } reset{Activating};

    // A step that fails is reported once and the others still run: the pass
    // is done for this run whatever happens (the next start tries again from
    // the settings), so a failure cannot come back at every activation.
    using ExceptionGuard::Guard;
    using ExceptionGuard::Guarded;
    // With the frame the window system has put around it so far, the whole
    // window goes on the screen.
    WindowPlacement::KeepOnScreen(this);
    ApplyPaneSizes();
    Guard([&] { SplitterLfRgMoved(Sender); });
    Guard([&] { Load_config_Interface(Sender); });
    Guard([&] {
        ui->PageControl1->setCurrentWidget(ui->TabMain);
        PageControl1Change(Sender);
    });
    if (!EnabledChangeBound) {
        connect(ui->ConnectionEnabled, &QCheckBox::toggled, this,
                Guarded([this] { ConnectionEnabledChange(ui->ConnectionEnabled); }));
        EnabledChangeBound = true;
    }
    ReceivePart->setLastWasNewLine(false);
    TimerConnectionStatus->start();
    Guard([&] { ValueFormats::FillFormatList(ui->ComboBoxConversion); });
    Guard([&] { LoadMemoPelux(Sender); });
    FirstActivate = false;
}

void MainWindow::FormClose(QObject* Sender)
{
    // A capture file's close that fails leaves the window open with the
    // error shown, before anything is disconnected or saved.
    ReceivePart->StopCapture();
    CurDisconnect(Sender);
    Save_config(Sender);
}

void MainWindow::MenuExitClick(QObject*)
{
    close();
}

void MainWindow::MenuFileClick(QObject*) {}

bool MainWindow::event(QEvent* e)
{
    if (e->type() == QEvent::WindowActivate && !PlacedWithFrame) {
        // The window manager has put its frame around the window by the
        // first activation: the whole frame goes on the screen.
        PlacedWithFrame = true;
        QTimer::singleShot(0, this, [this] { WindowPlacement::KeepOnScreen(this); });
    }
    // The first activation runs once the window is up: at its activation, or
    // after it is first shown where nothing ever activates it (an X server
    // without a window manager). Whichever comes second finds it done.
    if ((e->type() == QEvent::WindowActivate || e->type() == QEvent::Show) && FirstActivate) {
        // Run after the event is delivered, so a modal dialog opened by the
        // first-activation steps does not nest inside the window system's event.
        QTimer::singleShot(0, this, ExceptionGuard::Guarded([this] { FormActivate(this); }));
    }
    return QMainWindow::event(e);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == ui->ReceiveMemo && e->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(e)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter)
            return true;
    }
    return QMainWindow::eventFilter(watched, e);
}

void MainWindow::closeEvent(QCloseEvent* e)
{
    // "Quit" and the close box both land here; disconnect and save once.
    if (!Closed) {
        Closed = true;
        bool closed = false;
        ExceptionGuard::Guard([&] {
            FormClose(this);
            closed = true;
        });
        if (!closed) {
            Closed = false;   // the failure is shown; the window stays open and the user may try again
            e->ignore();
            return;
        }
    }
    e->accept();
}

void MainWindow::bindHandlers()
{
    // Every handler runs behind the guard: what it throws is reported at the
    // handler's edge and never unwinds through Qt.
    using ExceptionGuard::Guarded;
    auto onClick = [this](QAbstractButton* b, void (MainWindow::*handler)(QObject*)) {
        connect(b, &QAbstractButton::clicked, this, Guarded([this, b, handler] { (this->*handler)(b); }));
    };
    auto onMenu = [this](QAction* a, void (MainWindow::*handler)(QObject*)) {
        connect(a, &QAction::triggered, this, Guarded([this, a, handler] { (this->*handler)(a); }));
    };

    onClick(ui->ButtonHexa, &MainWindow::ButtonHexaClick);
    onClick(ui->ButtonWrite, &MainWindow::ButtonWriteClick);
    onClick(ui->ButtonRead, &MainWindow::ButtonReadClick);
    onClick(ui->ButtonSend, &MainWindow::ButtonSendClick);
    onClick(ui->ConnectionConfigBtn, &MainWindow::MenuConnectionConfigClick);
    for (QAbstractButton* b : {static_cast<QAbstractButton*>(ui->ConfBtn1), static_cast<QAbstractButton*>(ui->ConfBtn2),
                               static_cast<QAbstractButton*>(ui->ConfBtn3), static_cast<QAbstractButton*>(ui->ConfBtn4),
                               static_cast<QAbstractButton*>(ui->ConfBtn5), static_cast<QAbstractButton*>(ui->ConfBtn6),
                               static_cast<QAbstractButton*>(ui->ConfBtn7), static_cast<QAbstractButton*>(ui->ConfBtn8)})
        onClick(b, &MainWindow::CustomButtonSendClick);
    onClick(ui->NumberSerialBtn, &MainWindow::NumberSerialBtnClick);
    onClick(ui->ButtonReceiveClear, &MainWindow::ButtonReceiveClearClick);
    connect(ui->PageControl1, &QTabWidget::currentChanged, this, Guarded([this] { PageControl1Change(ui->PageControl1); }));
    connect(ui->SplitterLfRg, &QSplitter::splitterMoved, this, Guarded([this] { SplitterLfRgMoved(ui->SplitterLfRg); }));
    connect(ui->HexaMode, &QCheckBox::toggled, this, Guarded([this] { HexaModeChange(ui->HexaMode); }));
    connect(ui->CheckBoxCapture, &QCheckBox::toggled, this, Guarded([this] { CheckBoxCaptureChange(ui->CheckBoxCapture); }));
    connect(TimerConnectionStatus, &QTimer::timeout, this,
            Guarded([this] { TimerConnectionStatusTimer(TimerConnectionStatus); }));

    onMenu(ui->MenuLoad, &MainWindow::MenuLoadClick);
    onMenu(ui->MenuSave, &MainWindow::MenuSaveClick);
    onMenu(ui->MenuExit, &MainWindow::MenuExitClick);
    connect(ui->MenuFile, &QMenu::aboutToShow, this, Guarded([this] { MenuFileClick(ui->MenuFile); }));
    // Each kind's item under Select switches to it; a kind that the form
    // has no item for gets one made from its row.
    for (const ConnectionKind& row : ConnectionKinds()) {
        QAction* item = Switch->MenuItem(row);
        if (!item) {
            item = ui->MenuSelect->addAction(QIcon(QString::fromLatin1(row.icon)), QString::fromUtf8(row.caption));
            item->setObjectName(QString::fromLatin1(row.menuItem));
            item->setCheckable(true);
        }
        const int number = row.number;
        connect(item, &QAction::triggered, this, Guarded([this, number, item] { MenuSwitch(number, item); }));
    }
    onMenu(ui->MenuItem1, &MainWindow::MenuConnectionConfigClick);
    onMenu(ui->MenuFirmware, &MainWindow::MenuFirmwareClick);
    onMenu(ui->MenuConfigBtn, &MainWindow::MenuConfigBtnClick);

    // F1: the help keyword of the focused control or of the nearest container that has one.
    auto* help = new QShortcut(QKeySequence(Qt::Key_F1), this);
    help->setContext(Qt::WindowShortcut);
    connect(help, &QShortcut::activated, this, Guarded([this] {
        for (QWidget* wdg = focusWidget(); wdg; wdg = wdg->parentWidget()) {
            const QString keyword = wdg->property("helpKeyword").toString();
            if (!keyword.isEmpty()) {
                HelpViewer::ShowKeyword(keyword);
                return;
            }
        }
    }));
}
