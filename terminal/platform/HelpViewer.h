#pragma once
// Local help pages opened in the desktop's browser by keyword. A keyword
// such as "HTML/serial.html" names the page "serial.html" of the help folder
// ("html", beside the working folder or the program).
#include <QString>
#include <functional>

namespace HelpViewer {
// Base folder and keyword prefix, set once at start-up.
void Setup(const QString& baseFolder, const QString& keywordPrefix);
// The page file a keyword names (whether or not it exists).
QString PagePath(const QString& keyword);
// Opens the page; a missing page or a browser that cannot start gives a
// message box with a clear text.
void ShowKeyword(const QString& keyword);
// Tests replace the browser launch.
void SetOpener(std::function<bool(const QString& path)> opener);
}
