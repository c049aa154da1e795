// The send side as the window's handlers reach it: forwards to the send part
// (window/SendPane.h). The custom buttons and the serial number pick their
// text here, from the window's own state, and the part encodes and sends it;
// the hexadecimal preview takes the part's encoding into the receive view.
#include "window/MainWindow.h"
#include "ui_MainWindow.h"

#include <QPushButton>

void MainWindow::CreateMemoPelux(QObject*) { SendPart->CreateMemos(EditorFontName, EditorFontSize); }
void MainWindow::PageControl1Change(QObject*) { SendPart->FollowTab(); }
void MainWindow::MemoChange(QObject*) { SendPart->ShowByteCount(); }
void MainWindow::SendNameChange(QObject*) { SendPart->ShowSendCaption(); }
void MainWindow::ButtonSendClick(QObject* Sender) { SendPart->SendActive(Sender); }

bool MainWindow::CustomButtonSend(QObject* Sender)
{
    auto* button = qobject_cast<QPushButton*>(Sender);
    if (!button)
        return false;
    QStringList lines;
    const QPushButton* custom[] = {ui->ConfBtn1, ui->ConfBtn2, ui->ConfBtn3, ui->ConfBtn4,
                                   ui->ConfBtn5, ui->ConfBtn6, ui->ConfBtn7, ui->ConfBtn8};
    for (std::size_t n = 0; n < std::size(custom); ++n)
        if (button == custom[n])
            lines.append(BtnMessage[n + 1]);
    if (button == ui->NumberSerialBtn)
        lines.append(SerialNumberCommand);
    return SendPart->SendLines(lines, Sender);
}

// The send-text files: the window's dialogs, lent to the part.
void MainWindow::MenuLoadClick(QObject*) { SendPart->LoadActive(OpenDialog1, this); }
void MainWindow::MenuSaveClick(QObject*) { SendPart->SaveActive(SaveDialog1, this); }
void MainWindow::LoadMemoPelux(QObject*) { SendPart->ReloadFiles(); }
bool MainWindow::MemoLoadFromTextFile(MemoPelux* memo, const QString& fileName)
{
    return SendPane::LoadFromTextFile(memo, fileName);
}

void MainWindow::ButtonHexaClick(QObject*)
{
    if (!SendPart->ActiveMemo())
        return;
    SendBuffer encoded{};
    std::int32_t count = 0;
    SendPart->EncodeActive(count, encoded);
    QString text;
    text.reserve(count * 3);
    for (std::int32_t i = 0; i < count; ++i)
        text += QStringLiteral("%1 ").arg(encoded[std::size_t(i)], 2, 16, QLatin1Char('0')).toUpper();
    Receive().ShowText(text);
}
