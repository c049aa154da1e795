#include "platform/FileDialog.h"

#include "platform/ScreenCursor.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>

namespace {
FileDialog::Chooser& chooser()
{
    static FileDialog::Chooser c;
    return c;
}

QString withDefaultExt(const QString& path, QString ext)
{
    if (ext.isEmpty() || ext == u'.' || !QFileInfo(path).suffix().isEmpty())
        return path;
    if (!ext.startsWith(u'.'))
        ext.prepend(u'.');
    return path + ext;
}

// The file an open dialog opens: a file that exists under the chosen name
// as it is; otherwise the name with the default extension where it has none.
QString openedName(const QString& path, const QString& ext)
{
    return QFileInfo(path).isFile() ? path : withDefaultExt(path, ext);
}

// Qt's dialog adds its default suffix to every typed name without one, even
// to a file that exists as typed; when opening, this one looks first.
class QtDialog : public QFileDialog {
public:
    QtDialog(QWidget* parent, QString ext) : QFileDialog(parent), m_ext(std::move(ext)) {}

    QString opened;   // the file an open dialog was accepted with

    void accept() override
    {
        const QStringList typed = selectedFiles();
        if (acceptMode() == AcceptOpen && typed.size() == 1) {
            const QString name = openedName(typed.constFirst(), m_ext);
            if (QFileInfo(name).isFile()) {
                opened = name;
                QDialog::accept();
                return;
            }
        }
        // A folder to enter, a file that is not there, or a save.
        QFileDialog::accept();
    }

private:
    QString m_ext;
};
} // namespace

void FileDialog::SetChooser(Chooser c)
{
    chooser() = std::move(c);
}

QString FileDialog::QtFilter() const
{
    const QStringList parts = Filter.split(u'|');
    QStringList out;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns = parts[i + 1].split(u';', Qt::SkipEmptyParts);
        for (QString& p : patterns)
            if (p.trimmed() == QStringLiteral("*.*"))
                p = QStringLiteral("*");   // every file, with or without a dot
        out << QStringLiteral("%1 (%2)").arg(parts[i], patterns.join(u' '));
    }
    return out.join(QStringLiteral(";;"));
}

bool FileDialog::Execute(QWidget* parent)
{
    std::optional<QString> chosen;
    if (chooser()) {
        chosen = chooser()(*this);
    } else {
        // The user chooses with the normal cursor, whatever the caller shows
        // meanwhile; the caller's cursor comes back afterwards.
        const bool busy = ScreenCursor::IsHourglass();
        if (busy)
            ScreenCursor::Normal();
        QtDialog dialog(parent, DefaultExt);
        dialog.setAcceptMode(m_mode == Mode::Open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
        dialog.setFileMode(m_mode == Mode::Open ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
        dialog.setOption(QFileDialog::DontConfirmOverwrite, !ConfirmOverwrite);
        dialog.setNameFilters(QtFilter().split(QStringLiteral(";;")));
        if (m_mode == Mode::Save) {   // an open dialog adds it in accept()
            QString ext = DefaultExt;
            if (ext.startsWith(u'.'))
                ext.remove(0, 1);
            dialog.setDefaultSuffix(ext);
        }
        if (!InitialDir.isEmpty())
            dialog.setDirectory(InitialDir);
        else if (!FileName.isEmpty() && !QFileInfo(FileName).path().isEmpty())
            dialog.setDirectory(QFileInfo(FileName).absolutePath());
        if (!FileName.isEmpty() && !FileName.contains(u'*'))
            dialog.selectFile(FileName);
        if (dialog.exec() == QDialog::Accepted) {
            if (!dialog.opened.isEmpty())
                chosen = dialog.opened;
            else if (!dialog.selectedFiles().isEmpty())
                chosen = dialog.selectedFiles().constFirst();
        }
        if (busy)
            ScreenCursor::Hourglass();
    }
    if (!chosen || chosen->isEmpty())
        return false;
    FileName = m_mode == Mode::Open ? openedName(*chosen, DefaultExt) : withDefaultExt(*chosen, DefaultExt);
    return true;
}
