#pragma once
// An open or save dialog that keeps its settings between uses, as the
// window's two file dialogs do: the file name, the initial folder, the
// default extension and a filter written as "Text|*.txt|All|*.*".
#include <QString>

#include <functional>
#include <optional>

class QWidget;

class FileDialog {
public:
    enum class Mode { Open, Save };

    FileDialog(Mode mode, QString defaultExt, QString filter)
        : DefaultExt(std::move(defaultExt)), Filter(std::move(filter)), m_mode(mode) {}

    QString FileName;
    QString InitialDir;
    QString DefaultExt;   // with or without its leading dot
    QString Filter;
    bool ConfirmOverwrite = true; // a save dialog asks before an existing file is chosen

    Mode mode() const { return m_mode; }

    // Shows the dialog modally. When the user confirms, FileName becomes the
    // chosen path and the result is true; a cancel changes nothing. DefaultExt
    // is added when the name has no extension, except that an open dialog
    // takes a file that exists under the chosen name as it is.
    bool Execute(QWidget* parent = nullptr);

    // Filter in the toolkit's form: "Text (*.txt);;All (*)".
    QString QtFilter() const;

    // Tests answer the dialog instead of a user: the function gets the
    // dialog as it would open and returns the typed path, or nothing for Cancel.
    using Chooser = std::function<std::optional<QString>(const FileDialog&)>;
    static void SetChooser(Chooser chooser);

private:
    Mode m_mode;
};
