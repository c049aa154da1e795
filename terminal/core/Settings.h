#pragma once
// Where the settings file lives and what its general keys hold. Everything
// here is widget-free; the main window copies the values to and from its
// controls.
#include <QString>

class IniFile;

namespace Settings {

// The settings file is named after this, whatever the program file is called.
inline constexpr char AppNameString[] = "PeluxTerminal";

// Host the network kinds start with when their section has no "Host" key.
inline constexpr char DefaultHost[] = "192.168.1.100";

// The program file's name without folder and extension.
QString ProgramName();

// <base>/Pelux/<appName>/ : the settings folder under the per-user
// configuration folder `base`, always ending with a path delimiter.
QString ConfigDirFor(const QString& base, const QString& appName);

// Works out the settings folder on the platform's per-user configuration
// folder ($XDG_CONFIG_HOME or ~/.config on Linux) for this program and
// creates its two levels when missing; a failed creation is ignored here
// and surfaces when the file is written.
QString PrepareConfigDir();

// ConfigDir followed by "PeluxTerminal.ini".
QString SettingsFilePath(const QString& configDir);

// Ensures `path` ends with a path delimiter ("/" or "\" both count).
QString WithTrailingDelimiter(const QString& path);

// The general keys of the settings file with their defaults.
struct GeneralSettings {
    int Left = 40;
    int Top = 40;
    int Width = 720;
    int Height = 440;
    int ReceiveWidth = 80;
    int BottomHeight = 130;
    QString EditorFontName = QStringLiteral("Courier New");
    int EditorFontSize = 10;
    int SystemFontSize = 10;
    QString User1 = QStringLiteral("PELUX");
    QString User2;
    bool HexaOrText = false;
    QString ButtonsConfig;
    bool SerialNumberVisible = false;
    QString OriginalPath = DefaultOriginalPath();
    QString LogName = QStringLiteral("PeluxTerminal.log");
    QString Memo1;
    QString Memo2;
    int Interface = 0;

    static QString DefaultOriginalPath();

    // Reads every general key; missing or malformed values keep the defaults.
    // A negative "Interface" becomes 0; "Original" gets a trailing delimiter.
    void Read(const IniFile& ini);
    // Writes every general key but "Original", which is never written.
    void Write(IniFile& ini) const;
};

} // namespace Settings
