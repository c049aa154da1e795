// Loading and saving the send texts of the two tabs, through the real window.
#include "settings_fixture.h"

#include "window/MemoPelux.h"
#include "support/FileAccessGuard.h"

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

namespace {

// Helpers over WindowTest for the second tab, a tab's caption and the Send caption.
class SendTextFiles : public WindowTest {
protected:
    void toSecondTab() { w->form()->PageControl1->setCurrentWidget(w->form()->TabSecond); }
    QString tabText(QWidget* tab) const { return w->form()->PageControl1->tabText(w->form()->PageControl1->indexOf(tab)); }
    QString sendCaption() const { return w->form()->ButtonSend->text(); }
    // keep.txt with `text` in a folder of its own, then the window, started.
    QString fileInItsOwnFolder(const QByteArray& text)
    {
        // keep.txt is put in a folder of its own so that UnwritableFolder can lock that folder
        // alone.
        folder = home.filePath("ro");
        EXPECT_TRUE(QDir().mkdir(folder));
        const QString file = folder + "/keep.txt";
        writeFile(file, text);
        open();
        activate();
        return file;
    }
    QString folder;
};

TEST_F(SendTextFiles, LoadingTiesTheActiveTabToTheFile)
{
    const QString file = home.filePath("init.txt");
    // CRLF line ends and UTF-8 bytes. The lines come back without CR, and the escape is kept as
    // literal text.
    writeFile(file, "one\r\n\\x1B\xC3\xA9\r\nthree\r\n");
    open();
    activate();
    toSecondTab();
    answerDialog(file);
    w->MenuLoadClick(w->form()->MenuLoad);
    // The dialog is given no initial name, the text filter and the .txt default extension.
    EXPECT_EQ(dialogSeen.fileName, "");
    EXPECT_EQ(dialogSeen.filter, "Text|*.txt|All|*.*");
    EXPECT_EQ(dialogSeen.defaultExt, ".txt");
    EXPECT_EQ(w->Send().MemoSecondary()->Lines(), (QStringList{"one", QString::fromUtf8("\\x1B\xC3\xA9"), "three"}));
    EXPECT_EQ(w->Send().Memo2File(), file);
    EXPECT_EQ(w->Send().Memo1File(), "");
    // The tab and the Send caption take the file's name without its extension.
    EXPECT_EQ(tabText(w->form()->TabSecond), "init");
    EXPECT_EQ(tabText(w->form()->TabMain), "Main");
    EXPECT_EQ(sendCaption(), "Send init");
    // Closing the window stores the second tab's file under Memo2 in [Memo].
    EXPECT_TRUE(w->close());
    EXPECT_EQ(IniFile(iniPath()).ReadString("Memo", "Memo2", ""), file);
}

TEST_F(SendTextFiles, LoadOpensAnExistingFileAsChosenAndAddsTheExtensionOnlyToAMissingName)
{
    writeFile(home.filePath("init"), "bare\r\n");
    writeFile(home.filePath("only.txt"), "text\r\n");
    open();
    activate();
    // A typed name that exists as it stands is opened unchanged; only a name not found gets .txt
    // added.
    const struct { const char *typed, *opened, *line; } rows[] = {
        {"init", "init", "bare"},       // exists without an extension
        {"only", "only.txt", "text"},   // not there as typed
    };
    for (const auto& row : rows) {
        answerDialog(home.filePath(row.typed));
        w->MenuLoadClick(w->form()->MenuLoad);
        EXPECT_EQ(w->Send().Memo1File(), home.filePath(row.opened));
        EXPECT_EQ(w->Send().MemoPrimary()->Lines(), QStringList{row.line});
    }
    EXPECT_TRUE(messages.empty());
}

// Answers the toolkit's own file dialog as a user does: the name typed into
// its name field and Enter. Whatever the dialog complains of instead is kept
// in `complaint`, and the dialog is cancelled.
struct TypeIntoFileDialog {
    explicit TypeIntoFileDialog(QString name) : name(std::move(name))
    {
        // Polls the active modal widget every 20 ms, because Execute runs the dialog in its own
        // event loop and the test cannot act in between.
        QObject::connect(&timer, &QTimer::timeout, [this] { step(); });
        timer.start(20);
    }
    void step()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            complaint = box->text();
            box->reject();
        } else if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            // Seeing the file dialog again after the name was typed means Enter did not close it,
            // so it is rejected to end Execute.
            if (typed) {
                dialog->reject();
                return;
            }
            typed = true;
            auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            edit->setText(name);
            // Pressed once this tick is over, so that a complaint the dialog
            // raises meets the next tick.
            QTimer::singleShot(0, edit, [edit] { QTest::keyClick(edit, Qt::Key_Return); });
        }
    }
    QString name;
    QTimer timer;
    bool typed = false;
    QString complaint;
};

TEST(FileDialogTest, TheToolkitsOpenDialogOpensAnExistingFileAsTyped)
{
    QTemporaryDir dir;
    TextFiles::Write(dir.filePath("init"), "bare");
    TextFiles::Write(dir.filePath("only.txt"), "text");
    // An empty chooser, so Execute runs the toolkit's dialog itself.
    FileDialog::SetChooser({});
    const struct { const char *typed, *opened; } rows[] = {{"init", "init"}, {"only", "only.txt"}};
    for (const auto& row : rows) {
        FileDialog dialog(FileDialog::Mode::Open, QStringLiteral(".txt"), QStringLiteral("Text|*.txt|All|*.*"));
        dialog.InitialDir = dir.path();
        TypeIntoFileDialog user{QString::fromLatin1(row.typed)};
        EXPECT_TRUE(dialog.Execute()) << row.typed << ": " << user.complaint.toStdString();
        EXPECT_EQ(dialog.FileName, dir.filePath(row.opened));
    }

    {
        // A name that is not there either way: the dialog says so and stays open.
        FileDialog missing(FileDialog::Mode::Open, QStringLiteral(".txt"), QStringLiteral("Text|*.txt|All|*.*"));
        missing.InitialDir = dir.path();
        TypeIntoFileDialog user{QStringLiteral("none")};
        // Execute returns false because the helper cancelled the dialog after reading its
        // complaint.
        EXPECT_FALSE(missing.Execute());
        EXPECT_FALSE(user.complaint.isEmpty());
    }

    // Saving keeps adding the extension to a name without one.
    FileDialog save(FileDialog::Mode::Save, QStringLiteral(".txt"), QStringLiteral("text|*.txt"));
    save.InitialDir = dir.path();
    TypeIntoFileDialog user{QStringLiteral("out")};
    EXPECT_TRUE(save.Execute());
    EXPECT_EQ(save.FileName, dir.filePath("out.txt"));
}

TEST_F(SendTextFiles, LastLineWithoutLineBreakIsKept)
{
    const QString file = home.filePath("short.txt");
    // A file that uses bare \n line ends and has no break after its last line.
    writeFile(file, "first\nlast words");
    open();
    activate();
    answerDialog(file);
    w->MenuLoadClick(w->form()->MenuLoad);
    EXPECT_EQ(w->Send().MemoPrimary()->Lines(), (QStringList{"first", "last words"}));
    EXPECT_EQ(tabText(w->form()->TabMain), "short");
    EXPECT_EQ(sendCaption(), "Send short");
}

TEST_F(SendTextFiles, SavedTextLoadsBackExactly)
{
    open();
    activate();
    // Non-ASCII text, an empty line and backslashes. They are saved as UTF-8 with CRLF after every
    // line, including the last, and loading the file into the second tab must give back exactly
    // these lines.
    const QStringList lines{QString::fromUtf8("M\xC3\xA9mo \xE2\x82\xAC"), "\\U \\u", "", "\\x00\\377\\\\ end"};
    w->Send().MemoPrimary()->setPlainText(lines.join('\n'));

    // Typed without extension: the default one is added.
    answerDialog(home.filePath("out"));
    w->MenuSaveClick(w->form()->MenuSave);
    const QString saved = home.filePath("out.txt");
    EXPECT_EQ(dialogSeen.defaultExt, ".txt");
    EXPECT_EQ(dialogSeen.filter, "Text|*.txt|All|*.*");
    EXPECT_EQ(readFile(saved), QByteArray("M\xC3\xA9mo \xE2\x82\xAC\r\n\\U \\u\r\n\r\n\\x00\\377\\\\ end\r\n"));
    EXPECT_EQ(w->Send().Memo1File(), saved);
    EXPECT_EQ(tabText(w->form()->TabMain), "out");
    EXPECT_EQ(sendCaption(), "Send out");

    toSecondTab();
    answerDialog(saved);
    w->MenuLoadClick(w->form()->MenuLoad);
    EXPECT_EQ(w->Send().MemoSecondary()->Lines(), lines);

    // Only the last dot starts the extension.
    answerDialog(home.filePath("a.b.txt"));
    w->MenuSaveClick(w->form()->MenuSave);
    EXPECT_EQ(tabText(w->form()->TabSecond), "a.b");
    EXPECT_EQ(readFile(home.filePath("a.b.txt")), readFile(saved));
}

TEST_F(SendTextFiles, FileThatCannotBeReadIsReportedAndStillNamesTheTab)
{
    open();
    activate();
    const QStringList before = w->Send().MemoPrimary()->Lines();
    const QString missing = home.filePath("gone.txt");
    answerDialog(missing);
    // A missing file gives one error message and leaves the memo as it was, yet the tab is still
    // tied to the file and named after it.
    w->MenuLoadClick(w->form()->MenuLoad);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "File handling error occurred. Details: No such file or directory");
    EXPECT_EQ(messages[0].kind, MessageDialog::Kind::Error);
    EXPECT_EQ(w->Send().MemoPrimary()->Lines(), before);
    EXPECT_EQ(w->Send().Memo1File(), missing);
    EXPECT_EQ(tabText(w->form()->TabMain), "gone");
    EXPECT_EQ(sendCaption(), "Send gone");
}

TEST_F(SendTextFiles, CancellingEitherDialogChangesNothing)
{
    open();
    activate();
    w->form()->ButtonSend->setText("untouched");
    const QStringList before = w->Send().MemoPrimary()->Lines();
    // nullopt answers each dialog with a cancel; both dialogs must still have been shown.
    answerDialog(std::nullopt);
    w->MenuLoadClick(w->form()->MenuLoad);
    w->MenuSaveClick(w->form()->MenuSave);
    EXPECT_EQ(dialogs, 2);
    EXPECT_EQ(w->form()->ButtonSend->text(), "untouched");
    EXPECT_EQ(w->Send().MemoPrimary()->Lines(), before);
    EXPECT_EQ(w->Send().Memo1File(), "");
    EXPECT_EQ(tabText(w->form()->TabMain), "Main");
}

TEST_F(SendTextFiles, FailedSaveLeavesTheOldFileAndTheTieAsTheyWere)
{
    const QString file = fileInItsOwnFolder("old\r\n");
    w->form()->ButtonSend->setText("stale");
    // The file is made read-only and its folder locked below, so the save cannot write it in place
    // or replace it.
    ASSERT_TRUE(QFile::setPermissions(file, QFile::ReadOwner));
    answerDialog(file);
    {
        const UnwritableFolder folderLocked(folder);
        // WhyNot returns a non-empty text when the folder could not be locked, and the test is
        // then skipped.
        if (*folderLocked.WhyNot())
            GTEST_SKIP() << folderLocked.WhyNot();
        EXPECT_THROW(w->MenuSaveClick(w->form()->MenuSave), std::runtime_error);
    }
    EXPECT_EQ(readFile(file), QByteArray("old\r\n"));
    EXPECT_EQ(w->Send().Memo1File(), "");
    EXPECT_EQ(tabText(w->form()->TabMain), "Main");
    // The Send caption set to "stale" above is reset even though the save failed.
    EXPECT_EQ(w->form()->ButtonSend->text(), "Send Main") << "the caption is brought up to date all the same";
}

TEST_F(SendTextFiles, WritableFileInAFolderTheUserCannotWriteIsSaved)
{
    const QString file = fileInItsOwnFolder("old text\r\nsecond line\r\n");
    w->Send().MemoPrimary()->setPlainText("new");
    answerDialog(file);
    {
        const UnwritableFolder folderLocked(folder);
        if (*folderLocked.WhyNot())
            GTEST_SKIP() << folderLocked.WhyNot();
        w->MenuSaveClick(w->form()->MenuSave);
    }
    // The save succeeds although the folder is locked, so the new text goes into the existing file
    // without a new file being created beside it.
    EXPECT_EQ(readFile(file), QByteArray("new\r\n"));
    EXPECT_EQ(w->Send().Memo1File(), file);
    EXPECT_EQ(tabText(w->form()->TabMain), "keep");
}

TEST_F(SendTextFiles, RememberedFilesAreReloadedAtStartAndMissingOnesForgotten)
{
    const QString first = home.filePath("alpha.txt");
    const QString second = home.filePath("beta.txt");
    writeFile(first, "A1\r\nA2\r\n");
    writeFile(second, "B1");
    writeSettings("[Memo]\nMemo1=" + first.toUtf8() + "\nMemo2=" + second.toUtf8() + "\n");
    open();
    activate();
    EXPECT_EQ(w->Send().MemoPrimary()->Lines(), (QStringList{"A1", "A2"}));
    EXPECT_EQ(w->Send().MemoSecondary()->Lines(), (QStringList{"B1"}));
    EXPECT_EQ(tabText(w->form()->TabMain), "alpha");
    EXPECT_EQ(tabText(w->form()->TabSecond), "beta");
    EXPECT_EQ(sendCaption(), "Send alpha");
    // Destroying the window stores the remembered files, so the next open starts again from them.
    w.reset();

    // With the first file gone, its tie is forgotten without a message, and the second file is
    // still reloaded.
    QFile::remove(first);
    open();
    activate();
    EXPECT_EQ(w->Send().Memo1File(), "");
    EXPECT_EQ(tabText(w->form()->TabMain), "Main");
    EXPECT_EQ(w->Send().Memo2File(), second);
    EXPECT_EQ(sendCaption(), "Send Main");
    EXPECT_TRUE(messages.empty());
}

} // namespace

// A line longer than any send can carry (the 2049 bytes of the send buffer,
// each written in at most four characters) or a text far beyond it would
// hold the window while the memo lays it out: the file is refused with a
// message, the memo and the tab stay as they were, and the tab is not tied
// to the file, so saving cannot replace it. Up to the bounds a file loads.
TEST_F(SendTextFiles, TextLongerThanASendCanCarryIsRefusedAndUpToTheBoundsLoads)
{
    // The line bound is 8196 = 2049 × 4 characters.
    const QString lineRefusal =
        "Line %1 holds %2 characters, more than a send can carry: a send takes at most 2049 bytes, "
        "written in at most 8196 characters. The file was not loaded.";
    // The text bound is 32784 = 8196 × 4. Each line counts its characters plus one for its break,
    // so four lines of 8195 give 32780 + 4 = 32784.
    const QString textRefusal = "The file holds %1 characters, more than a send text can hold (at most 32784; "
                                "a send takes at most 2049 bytes). The file was not loaded.";
    // Counted values: 8196 x's plus the four characters of \x41 make 8200. 8195 × 3 + 8196 + 4
    // breaks make 32785, and 20000 lines of "ab" with their breaks make 60000. 3000 characters
    // load, because only the character bounds are checked.
    const struct {
        const char* what;
        QStringList lines;
        QString refusal;   // empty: loads
    } cases[] = {
        {"one line of 300,000", {QString(300000, 'A')}, lineRefusal.arg(1).arg(300000)},
        {"third line one past the bound", {"a", "b", QString(8197, 'c'), "d"}, lineRefusal.arg(3).arg(8197)},
        {"hex-dump line just past the bound", {"a", QString(8196, 'x') + "\\x41"}, lineRefusal.arg(2).arg(8200)},
        {"line exactly at the bound", {"a", QString(8196, 'x'), "b"}, {}},
        {"3000 characters, more than a send holds", {QString(3000, 'z')}, {}},
        {"text one past the bound", {QString(8195, 'a'), QString(8195, 'b'), QString(8195, 'c'), QString(8196, 'd')},
         textRefusal.arg(32785)},
        {"many short lines past the bound", QStringList(20000, "ab"), textRefusal.arg(60000)},
        {"text exactly at the bound", {QString(8195, 'a'), QString(8195, 'b'), QString(8195, 'c'), QString(8195, 'd')}, {}},
    };
    open();
    activate();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        messages.clear();
        // The memo, its tie and the tab caption are reset before each case, so a refusal can be
        // told apart from a leftover of the previous case.
        w->Send().MemoPrimary()->setPlainText("kept\nas it was");
        w->Send().SetMemo1File({});
        w->form()->PageControl1->setTabText(0, "Main");
        const QString file = home.filePath("long.txt");
        writeFile(file, c.lines.join("\r\n").toUtf8() + "\r\n");
        answerDialog(file);
        w->MenuLoadClick(w->form()->MenuLoad);
        if (c.refusal.isEmpty()) {
            EXPECT_TRUE(messages.empty());
            EXPECT_EQ(w->Send().MemoPrimary()->Lines(), c.lines);
            EXPECT_EQ(w->Send().Memo1File(), file);
            EXPECT_EQ(tabText(w->form()->TabMain), "long");
        } else {
            EXPECT_EQ(messages.size(), 1u);
            if (messages.size() == 1)
                EXPECT_EQ(messages[0].text, c.refusal);
            EXPECT_TRUE(messages.empty() || messages[0].kind == MessageDialog::Kind::Error);
            EXPECT_EQ(w->Send().MemoPrimary()->Lines(), (QStringList{"kept", "as it was"}));
            EXPECT_EQ(w->Send().Memo1File(), "");
            EXPECT_EQ(tabText(w->form()->TabMain), "Main");
            EXPECT_EQ(sendCaption(), "Send Main");
        }
    }
}

TEST_F(SendTextFiles, RememberedFileTooLongAtStartIsReportedAndForgotten)
{
    const QString file = home.filePath("huge.txt");
    writeFile(file, QByteArray(300000, 'A'));
    writeSettings(("[Memo]\nMemo1=" + file + "\n").toUtf8());
    open();
    // The lines are taken between open and activate, because activation is when remembered files
    // are loaded.
    const QStringList initial = w->Send().MemoPrimary()->Lines();
    activate();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].text.startsWith("Line 1 holds 300000 characters")) << messages[0].text.toStdString();
    // The refused file leaves the memo as it was before activation, and its tie is forgotten.
    EXPECT_EQ(w->Send().MemoPrimary()->Lines(), initial);
    EXPECT_EQ(w->Send().Memo1File(), "");
    EXPECT_EQ(tabText(w->form()->TabMain), "Main");
}
