// The send-text files: loading and saving the active tab's text, and
// reloading the two files last used.
#include "window/MainWindow.h"
#include "ui_MainWindow.h"

#include "window/MemoPelux.h"
#include "core/SendTextFile.h"
#include "widgets/MessageDialog.h"

#include <QFileInfo>

#include <tuple>

namespace {
// A send carries at most the bytes of the send buffer, and no byte takes more
// than four characters of the notation ("\xHH", an octal "\ooo"): a longer
// line holds more than any send can use. The memo would lay such a line out
// for seconds (300,000 characters: about 6 s) with the window frozen, so a
// file that has one is refused and nothing changes; cutting it would leave a
// memo that, saved back, loses the rest of the line. The whole text is
// bounded too, with room for comments: a memo of tens of thousands of lines
// takes as long to build.
constexpr qsizetype SendBufferBytes = qsizetype(std::tuple_size_v<decltype(MainWindow::SendData)>);
constexpr qsizetype MaxLineChars = 4 * SendBufferBytes;
constexpr qsizetype MaxTextChars = 4 * MaxLineChars;   // each line break counted as one

// Why `lines` are not loaded into a memo; empty when they can be.
QString RefusalOf(const QStringList& lines)
{
    qsizetype total = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].size() > MaxLineChars)
            return QStringLiteral("Line %1 holds %2 characters, more than a send can carry: a send takes at most "
                                  "%3 bytes, written in at most %4 characters. The file was not loaded.")
                .arg(i + 1).arg(lines[i].size()).arg(SendBufferBytes).arg(MaxLineChars);
        total += lines[i].size() + 1;
    }
    if (total > MaxTextChars)
        return QStringLiteral("The file holds %1 characters, more than a send text can hold (at most %2; a send "
                              "takes at most %3 bytes). The file was not loaded.")
            .arg(total).arg(MaxTextChars).arg(SendBufferBytes);
    return {};
}
} // namespace

bool MainWindow::MemoLoadFromTextFile(MemoPelux* memo, const QString& fileName)
{
    const SendTextFile::ReadResult r = SendTextFile::ReadLines(fileName);
    if (const QString refusal = RefusalOf(r.lines); !refusal.isEmpty()) {
        MessageDialog::Show(refusal, MessageDialog::Kind::Error);
        return false;
    }
    // A file that cannot be opened leaves the memo as it was; one that fails
    // midway leaves what was read so far.
    if (r.opened)
        memo->setPlainText(r.lines.join(u'\n'));
    if (!r.ok)
        MessageDialog::Show(QLatin1String(SendTextFile::ErrorPrefix) + r.error, MessageDialog::Kind::Error);
    return true;
}

namespace {
// Shows `dialog`; once the user has chosen a file, runs `work` on it and ties
// the active tab to the file unless `work` says no. The Send caption follows
// in every case, also when `work` fails (then the tie stays as it was).
template <class Work>
void onChosenFile(MainWindow& w, FileDialog& dialog, QObject* Sender, Work work)
{
    if (!dialog.Execute(&w))
        return;
    const QString chosen = dialog.FileName;
    try {
        if (work(chosen)) {
            *w.ActiveMemoFile = chosen;
            w.ui->PageControl1->setTabText(w.ui->PageControl1->currentIndex(), SendTextFile::TabCaption(chosen));
        }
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
    // The tab is tied to the file even when it could not be read, but not to
    // one refused for its length: saving the memo would replace the file.
    onChosenFile(*this, OpenDialog1, Sender,
                 [this](const QString& file) { return MemoLoadFromTextFile(ActiveMemo, file); });
}

void MainWindow::MenuSaveClick(QObject* Sender)
{
    SaveDialog1.Filter = QStringLiteral("Text|*.txt|All|*.*");
    SaveDialog1.DefaultExt = QStringLiteral(".txt");
    SaveDialog1.FileName = *ActiveMemoFile;
    // A failed write leaves the old file whole.
    onChosenFile(*this, SaveDialog1, Sender,
                 [this](const QString& file) {
                     SendTextFile::WriteLines(file, ActiveMemo->Lines());
                     return true;
                 });
}

void MainWindow::LoadMemoPelux(QObject* Sender)
{
    const struct {
        QString& file;
        MemoPelux* memo;
        QWidget* tab;
    } ties[] = {{Memo1File, MemoPrimary, ui->TabMain}, {Memo2File, MemoSecondary, ui->TabSecond}};
    for (const auto& t : ties) {
        if (!t.file.isEmpty() && QFileInfo(t.file).isFile() && MemoLoadFromTextFile(t.memo, t.file)) {
            ui->PageControl1->setTabText(ui->PageControl1->indexOf(t.tab), SendTextFile::TabCaption(t.file));
        } else {
            // A file that is gone (or refused) is forgotten; the tab keeps its own name.
            t.file.clear();
        }
    }
    SendNameChange(Sender);
}
