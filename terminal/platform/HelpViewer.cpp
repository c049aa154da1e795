/*
 * Keeps the help folder, the keyword prefix and an optional test opener in file-local state; Setup
 * replaces the first two and SetOpener the third. ShowKeyword resolves a keyword to a file with
 * PagePath. It reports a missing file or a failed launch in a message box, and otherwise hands the
 * path to the opener or to the desktop's URL handler.
 */
#include "platform/HelpViewer.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include "widgets/MessageDialog.h"

namespace {
QString baseFolder = QStringLiteral("html");
QString prefix = QStringLiteral("HTML/");
std::function<bool(const QString&)> opener;
}

namespace HelpViewer {
void Setup(const QString& folder, const QString& keywordPrefix)
{
    baseFolder = folder;
    prefix = keywordPrefix;
}

QString PagePath(const QString& keyword)
{
    // The keywords of the forms are written both "HTML/x.html" and
    // "html/x.html"; both name a page of the help folder.
    QString page = keyword;
    // The prefix is matched regardless of case: "html/serial.html" with prefix "HTML/" leaves
    // "serial.html".
    if (page.startsWith(prefix, Qt::CaseInsensitive))
        page = page.mid(prefix.size());
    const QString relative = QDir(baseFolder).filePath(page);
    const QString besideProgram = QDir(QCoreApplication::applicationDirPath()).filePath(relative);
    // The working-folder path wins unless it is missing and the program-folder path exists; when
    // neither exists, the working-folder path is returned.
    if (!QFileInfo::exists(relative) && QFileInfo::exists(besideProgram))
        return QDir::cleanPath(besideProgram);
    return QDir::cleanPath(QFileInfo(relative).absoluteFilePath());
}

void ShowKeyword(const QString& keyword)
{
    // An empty keyword shows nothing at all, not even a message.
    if (keyword.isEmpty())
        return;
    const QString path = PagePath(keyword);
    if (!QFileInfo(path).isFile()) {
        MessageDialog::Show(QStringLiteral("No help page for \"%1\": %2 does not exist.").arg(keyword, path),
                            MessageDialog::Kind::Information, QStringLiteral("Help"));
        return;
    }
    // A function set through SetOpener replaces the desktop launch entirely.
    const bool opened = opener ? opener(path) : QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    if (!opened)
        MessageDialog::Show(QStringLiteral("Could not open %1 in a browser.").arg(path),
                            MessageDialog::Kind::Information, QStringLiteral("Help"));
}

void SetOpener(std::function<bool(const QString&)> f) { opener = std::move(f); }
}
