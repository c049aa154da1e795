// The send side: the send-text memos, the active memo that follows the tab,
// the byte count, the Send button, the custom buttons and the hidden
// hexadecimal preview.
#include "window/MainWindow.h"
#include "ui_MainWindow.h"

#include "window/MemoPelux.h"
#include "widgets/ExceptionGuard.h"
#include "widgets/LabeledEdit.h"

#include <QLayout>
#include <algorithm>
#include <QPushButton>

namespace {
// Built by hand rather than from a literal so that the backslashes are
// plainly characters of the text.
QStringList InitialLines(const QString& third)
{
    return {QStringLiteral("Mémo Pelux\\n"), QStringLiteral("\\U \\u\\n"), third + QStringLiteral("\\n")};
}
} // namespace

void MainWindow::CreateMemoPelux(QObject*)
{
    QFont editorFont(EditorFontName);
    if (EditorFontSize > 0)
        editorFont.setPointSize(EditorFontSize);

    auto makeSendMemo = [&](QWidget* tab, const QString& name, const QString& third) {
        auto* memo = new MemoPelux(tab);
        memo->setObjectName(name);
        memo->move(0, 0);
        if (tab->layout())
            tab->layout()->addWidget(memo); // fills the tab
        memo->setFont(editorFont);
        memo->clear();
        for (const QString& line : InitialLines(third))
            memo->AddLine(line);
        connect(memo, &QPlainTextEdit::textChanged, this, ExceptionGuard::Guarded([this, memo] { MemoChange(memo); }));
        memo->setVisible(true);
        return memo;
    };
    MemoPrimary = makeSendMemo(ui->TabMain, QStringLiteral("PrimaryDialog"), QStringLiteral("Primary"));
    ActiveMemo = MemoPrimary;
    MemoSecondary = makeSendMemo(ui->TabSecond, QStringLiteral("SecondaryDialog"), QStringLiteral("Secondary"));

    // Custom-button and serial-number texts pass through this one, never shown.
    ButtonMemo = new MemoPelux(ui->PanelClientTop);
    ButtonMemo->setObjectName(QStringLiteral("ButtonDialog"));
    ButtonMemo->clear();
    ButtonMemo->move(0, 0);
    ButtonMemo->setVisible(false);
}

void MainWindow::PageControl1Change(QObject* Sender)
{
    if (ui->PageControl1->currentWidget() == ui->TabMain) {
        ActiveMemo = MemoPrimary;
        ActiveMemoFile = &Memo1File;
    } else {
        ActiveMemo = MemoSecondary;
        ActiveMemoFile = &Memo2File;
    }
    MemoChange(Sender);
    SendNameChange(Sender);
}

void MainWindow::MemoChange(QObject*)
{
    if (!ActiveMemo)
        return;
    ui->Label1->setText(QString::number(
        MemoByteCount(*ActiveMemo, ui->LabeledUserEdit1->text(), ui->LabeledUserEdit2->text())));
}

void MainWindow::SendNameChange(QObject*)
{
    ui->ButtonSend->setText(QStringLiteral("Send ") +
                            ui->PageControl1->tabText(ui->PageControl1->currentIndex()));
    // The button sizes itself to its caption, keeping its height.
    ui->ButtonSend->resize(std::max(ui->ButtonSend->sizeHint().width(), ui->ButtonSend->minimumWidth()),
                           ui->ButtonSend->height());
}

void MainWindow::ButtonSendClick(QObject* Sender)
{
    if (!ActiveMemo)
        return;
    SendBuffer encoded{};
    EncodeMemoText(*ActiveMemo, SendCount, ui->LabeledUserEdit1->text(), ui->LabeledUserEdit2->text(),
                   encoded);
    SendData = encoded;
    CurSendBuffer(Sender);
}

bool MainWindow::CustomButtonSend(QObject* Sender)
{
    auto* button = qobject_cast<QPushButton*>(Sender);
    if (!button || !ButtonMemo)
        return false;
    ButtonMemo->clear();
    const QPushButton* custom[] = {ui->ConfBtn1, ui->ConfBtn2, ui->ConfBtn3, ui->ConfBtn4,
                                   ui->ConfBtn5, ui->ConfBtn6, ui->ConfBtn7, ui->ConfBtn8};
    for (std::size_t n = 0; n < std::size(custom); ++n)
        if (button == custom[n])
            ButtonMemo->AddLine(BtnMessage[n + 1]);
    if (button == ui->NumberSerialBtn)
        ButtonMemo->AddLine(SerialNumberCommand);

    SendBuffer encoded{};
    EncodeMemoText(*ButtonMemo, SendCount, ui->LabeledUserEdit1->text(), ui->LabeledUserEdit2->text(),
                   encoded);
    SendData = encoded;
    return CurSendBuffer(Sender); // also with nothing to send
}

void MainWindow::ButtonHexaClick(QObject*)
{
    if (!ActiveMemo)
        return;
    SendBuffer encoded{};
    std::int32_t count = 0;
    EncodeMemoText(*ActiveMemo, count, ui->LabeledUserEdit1->text(), ui->LabeledUserEdit2->text(),
                   encoded);
    QString text;
    text.reserve(count * 3);
    for (std::int32_t i = 0; i < count; ++i)
        text += QStringLiteral("%1 ").arg(encoded[std::size_t(i)], 2, 16, QLatin1Char('0')).toUpper();
    Receive().ShowText(text);
}
