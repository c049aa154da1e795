// The send-text files: loading and saving the active tab's text, and
// reloading the two files last used.
#include "window/MainWindow.h"
#include "ui_MainWindow.h"

#include "window/MemoPelux.h"
#include "core/SendTextFile.h"
#include "widgets/MessageDialog.h"

#include <QFileInfo>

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
