// Custom buttons, send-text files and serial-number programming.
#include "MainWindow.h"
#include "ui_MainWindow.h"

#include "CustomButtons.h"
#include "MemoPelux.h"
#include "SendTextFile.h"
#include "SerialNumber.h"
#include "platform/ScreenCursor.h"
#include "widgets/MessageDialog.h"

#include <QFileInfo>
#include <QKeyEvent>
#include <QRegularExpressionValidator>

// ---- custom buttons

void MainWindow::ConfigBtnUser(QObject*)
{
    struct NormalCursor {
        ~NormalCursor() { ScreenCursor::Normal(); }
    } normalCursor;

    const CustomButtons::Config c = CustomButtons::Read(ButtonsConfigFile);
    ui->ConfigBtnGroup->setTitle(c.groupCaption);
    QPushButton* const buttons[CustomButtons::Count] = {ui->ConfBtn1, ui->ConfBtn2, ui->ConfBtn3, ui->ConfBtn4,
                                                        ui->ConfBtn5, ui->ConfBtn6, ui->ConfBtn7, ui->ConfBtn8};
    for (int i = 0; i < CustomButtons::Count; ++i) {
        buttons[i]->setText(c.captions[std::size_t(i)]);
        BtnMessage[std::size_t(i) + 1] = c.messages[std::size_t(i)];
        // The hint shows the message as written, not its bytes.
        buttons[i]->setToolTip(c.messages[std::size_t(i)]);
    }
}

void MainWindow::MenuConfigBtnClick(QObject* Sender)
{
    const QString fileName = OpenDialog1.FileName;
    const QString initialDir = OpenDialog1.InitialDir;
    const QString defaultExt = OpenDialog1.DefaultExt;
    const QString filter = OpenDialog1.Filter;
    try {
        ScreenCursor::Hourglass();
        const QFileInfo current(ButtonsConfigFile);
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
            ConfigBtnUser(Sender);
            // The settings are written again at close, where a failure is shown.
            Save_config(Sender);
        }
    } catch (...) {
        // Dropped without a message.
    }
    OpenDialog1.FileName = fileName;
    OpenDialog1.InitialDir = initialDir;
    OpenDialog1.DefaultExt = defaultExt;
    OpenDialog1.Filter = filter;
    ScreenCursor::Normal();
}

// ---- send-text files

void MainWindow::MemoLoadFromTextFile(MemoPelux* memo, const QString& fileName)
{
    const SendTextFile::ReadResult r = SendTextFile::ReadLines(fileName);
    // A file that cannot be opened leaves the memo as it was; one that fails
    // midway leaves what was read so far.
    if (r.opened)
        memo->setPlainText(r.lines.join(u'\n'));
    if (!r.ok)
        MessageDialog::Show(QLatin1String(SendTextFile::ErrorPrefix) + r.error, MessageDialog::Kind::Error);
}

namespace {
// Shows `dialog`; once the user has chosen a file, runs `work` on it and ties
// the active tab to the file. The Send caption follows in every case, also
// when `work` fails (then the tie stays as it was).
template <class Work>
void onChosenFile(MainWindow& w, FileDialog& dialog, QObject* Sender, Work work)
{
    if (!dialog.Execute(&w))
        return;
    const QString chosen = dialog.FileName;
    try {
        work(chosen);
        *w.ActiveMemoFile = chosen;
        w.ui->PageControl1->setTabText(w.ui->PageControl1->currentIndex(), SendTextFile::TabCaption(chosen));
    } catch (...) {
        w.SendNameChange(Sender);
        throw;
    }
    w.SendNameChange(Sender);
}
} // namespace

void MainWindow::MenuLoadClick(QObject* Sender)
{
    OpenDialog1.FileName = *ActiveMemoFile;
    OpenDialog1.Filter = QStringLiteral("Text|*.txt|All|*.*");
    // The tab is tied to the file even when it could not be read.
    onChosenFile(*this, OpenDialog1, Sender, [this](const QString& file) { MemoLoadFromTextFile(ActiveMemo, file); });
}

void MainWindow::MenuSaveClick(QObject* Sender)
{
    SaveDialog1.Filter = QStringLiteral("Text|*.txt|All|*.*");
    SaveDialog1.DefaultExt = QStringLiteral(".txt");
    SaveDialog1.FileName = *ActiveMemoFile;
    // A failed write leaves the old file whole.
    onChosenFile(*this, SaveDialog1, Sender,
                 [this](const QString& file) { SendTextFile::WriteLines(file, ActiveMemo->Lines()); });
}

void MainWindow::LoadMemoPelux(QObject* Sender)
{
    const struct {
        QString& file;
        MemoPelux* memo;
        QWidget* tab;
    } ties[] = {{Memo1File, MemoPrimary, ui->TabMain}, {Memo2File, MemoSecondary, ui->TabSecond}};
    for (const auto& t : ties) {
        if (!t.file.isEmpty() && QFileInfo(t.file).isFile()) {
            MemoLoadFromTextFile(t.memo, t.file);
            ui->PageControl1->setTabText(ui->PageControl1->indexOf(t.tab), SendTextFile::TabCaption(t.file));
        } else {
            // A file that is gone is forgotten; the tab keeps its own name.
            t.file.clear();
        }
    }
    SendNameChange(Sender);
}

// ---- serial number

namespace {
// Hands the keys typed into the serial-number field to EditSerialKeyPress.
class SerialKeyFilter : public QObject {
public:
    SerialKeyFilter(MainWindow& window, QObject* field) : QObject(field), w(window), field(field)
    {
        setObjectName(QStringLiteral("SerialKeyFilter"));
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != field || event->type() != QEvent::KeyPress)
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        // Only typed characters, Backspace and Enter; navigation and editing
        // keys (Tab, Delete, arrows, Escape) and shortcuts are not typing.
        if (key->text().isEmpty() || (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
            return false;
        QChar k = key->text().front();
        if (!k.isPrint() && k != QChar(8) && k != QChar(13))
            return false;
        const bool enter = k == QChar(13);
        w.EditSerialKeyPress(field, k);
        return enter || k.isNull();
    }

private:
    MainWindow& w;
    QObject* field;
};
} // namespace

void MainWindow::BindSerialNumberField()
{
    if (ui->EditSerial->findChild<QObject*>(QStringLiteral("SerialKeyFilter"), Qt::FindDirectChildrenOnly))
        return;
    ui->EditSerial->installEventFilter(new SerialKeyFilter(*this, ui->EditSerial));
    // Pasted text is held to digits as well: anything else would reach the
    // device's command as escape notation.
    ui->EditSerial->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), ui->EditSerial));
}

void MainWindow::EditSerialKeyPress(QObject*, QChar& Key)
{
    if (!SerialNumber::KeyAccepted(Key)) {
        Key = QChar();
        return;
    }
    if (Key == QChar(13))
        NumberSerialBtnClick(ui->NumberSerialBtn);
}

void MainWindow::NumberSerialBtnClick(QObject*)
{
    using Outcome = SerialNumber::Prepared::Outcome;
    const SerialNumber::Prepared p = SerialNumber::Prepare(ui->EditSerial->text());
    if (p.outcome == Outcome::Empty) {
        MessageDialog::Show(QString::fromLatin1(SerialNumber::EmptyMessage), MessageDialog::Kind::Error);
        return;
    }
    ui->EditSerial->setText(p.fieldText);
    if (p.outcome == Outcome::TooLong) {
        MessageDialog::Show(QString::fromLatin1(SerialNumber::TooLongMessage), MessageDialog::Kind::Error);
        return;
    }

    SerialNumberCommand = p.command;
    auto done = [this, &p] {
        MessageDialog::Show(SerialNumber::SentMessage(p.fieldText), MessageDialog::Kind::Information);
        ui->EditSerial->clear();
    };
    try {
        CustomButtonSendClick(ui->NumberSerialBtn);
    } catch (...) {
        // The user hears that it went out, then the send's error is shown.
        done();
        throw;
    }
    done();
}
