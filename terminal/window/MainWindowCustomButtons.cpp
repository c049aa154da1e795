// The custom buttons: their captions and messages from the file the user picks.
#include "window/MainWindow.h"
#include "ui_MainWindow.h"

#include "core/CustomButtons.h"
#include "platform/ScreenCursor.h"

#include <QFileInfo>

void MainWindow::ConfigBtnUser(QObject*)
{
    // The guard puts the normal cursor back on every way out, also when Read throws.
    struct NormalCursor {
        ~NormalCursor() { ScreenCursor::Normal(); }
    } normalCursor;

    const CustomButtons::Config c = CustomButtons::Read(ButtonsConfigFile);
    ui->ConfigBtnGroup->setTitle(c.groupCaption);
    QPushButton* const buttons[CustomButtons::Count] = {ui->ConfBtn1, ui->ConfBtn2, ui->ConfBtn3, ui->ConfBtn4,
                                                        ui->ConfBtn5, ui->ConfBtn6, ui->ConfBtn7, ui->ConfBtn8};
    for (int i = 0; i < CustomButtons::Count; ++i) {
        buttons[i]->setText(c.captions[std::size_t(i)]);
        // Messages are stored from slot 1, so button n of 1 to 8 owns BtnMessage[n];
        // CustomButtonSend reads them with the same offset.
        BtnMessage[std::size_t(i) + 1] = c.messages[std::size_t(i)];
        // The hint shows the message as written, not its bytes.
        buttons[i]->setToolTip(c.messages[std::size_t(i)]);
    }
}

void MainWindow::MenuConfigBtnClick(QObject* Sender)
{
    // The dialog's four fields are kept here and put back at the end, so other uses of OpenDialog1
    // keep their own settings.
    const QString fileName = OpenDialog1.FileName;
    const QString initialDir = OpenDialog1.InitialDir;
    const QString defaultExt = OpenDialog1.DefaultExt;
    const QString filter = OpenDialog1.Filter;
    try {
        ScreenCursor::Hourglass();
        const QFileInfo current(ButtonsConfigFile);
        // An existing current file is preselected in its folder; otherwise the dialog opens on a
        // wildcard name with no folder.
        if (!ButtonsConfigFile.isEmpty() && current.isFile()) {
            OpenDialog1.FileName = ButtonsConfigFile;
            OpenDialog1.InitialDir = current.absolutePath() + u'/';
        } else {
            OpenDialog1.FileName = QStringLiteral("*.ini");
            OpenDialog1.InitialDir.clear();
        }
        OpenDialog1.DefaultExt = QStringLiteral(".ini");
        OpenDialog1.Filter = QStringLiteral("Inifile|*.ini|All|*.*");
        if (OpenDialog1.Execute(this)) {
            ButtonsConfigFile = OpenDialog1.FileName;
            // The captions are refreshed before the save, so the new file name is written with
            // them.
            ConfigBtnUser(Sender);
            // The settings are written again at close, where a failure is shown.
            Save_config(Sender);
        }
    } catch (...) {
        // Dropped without a message.
    }
    // These lines run after the catch, so the dialog is restored even when something inside threw.
    OpenDialog1.FileName = fileName;
    OpenDialog1.InitialDir = initialDir;
    OpenDialog1.DefaultExt = defaultExt;
    OpenDialog1.Filter = filter;
    ScreenCursor::Normal();
}
