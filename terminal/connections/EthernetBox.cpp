#include "connections/EthernetBox.h"

#include "resources/Resources.h"
#include "ui_EthernetBox.h"
#include "widgets/TextFit.h"

EthernetBox::EthernetBox(QWidget* parent)
    : QDialog(parent)
    , ui(nullptr)
{
    initTerminalResources();
    ui = new Ui::EthernetBox;
    ui->setupUi(this);
    TextFit::Install(this);

    // A fixed-size dialog whose title bar offers only the system menu and the
    // close box: no minimise, maximise or context help.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                   | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(size());
    move(designedPos());

    // OK is the default button (Enter); Escape rejects through QDialog, as
    // does Cancel.
    ui->OKBtn->setDefault(true);
    connect(ui->OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui->CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
}

EthernetBox::~EthernetBox()
{
    delete ui;
}
