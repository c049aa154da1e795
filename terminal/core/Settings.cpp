/*
 * Finds the per-user settings folder and file, and moves the general keys between an IniFile and
 * GeneralSettings. Read passes each field's current value as the fallback, so a key missing from
 * the file keeps what the struct held before. Write covers the same keys except "Original".
 */
#include "core/Settings.h"

#include "core/IniFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace Settings {

QString ProgramName()
{
    // Prefers the executable's name without folder. completeBaseName drops only the last suffix,
    // so "Terminal.x86.exe" gives "Terminal.x86". The application name is used only when the file
    // path is empty.
    const QString file = QCoreApplication::applicationFilePath();
    if (!file.isEmpty())
        return QFileInfo(file).completeBaseName();
    return QCoreApplication::applicationName();
}

QString WithTrailingDelimiter(const QString& path)
{
    // Either separator counts, so a path using backslashes is not given a second delimiter.
    if (path.endsWith(u'/') || path.endsWith(u'\\'))
        return path;
    return path + u'/';
}

QString ConfigDirFor(const QString& base, const QString& appName)
{
    // Only the program's own folder level becomes "Pelux"; a folder of the
    // base path that happens to contain the program's name stays as it is.
    return WithTrailingDelimiter(base) + QStringLiteral("Pelux/") + appName + u'/';
}

QString PrepareConfigDir()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    const QString dir = ConfigDirFor(base, ProgramName());
    // mkpath creates every missing level; its result is not checked, so the path is returned even
    // when creation failed.
    QDir().mkpath(dir);
    return dir;
}

QString SettingsFilePath(const QString& configDir)
{
    // configDir must already end with a delimiter, as PrepareConfigDir's result does. For example,
    // ".../Pelux/terminal/" gives ".../Pelux/terminal/PeluxTerminal.ini".
    return configDir + QLatin1String(AppNameString) + QStringLiteral(".ini");
}

QString GeneralSettings::DefaultOriginalPath()
{
    // A network share path that already ends with a backslash, so WithTrailingDelimiter leaves it
    // unchanged.
    return QStringLiteral("\\\\pelux-srv\\Tools\\") + QLatin1String(AppNameString) + u'\\';
}

void GeneralSettings::Read(const IniFile& ini)
{
    const QString W = QStringLiteral("WINDOW");
    Left = ini.ReadInteger(W, QStringLiteral("Left"), Left);
    Top = ini.ReadInteger(W, QStringLiteral("Top"), Top);
    Width = ini.ReadInteger(W, QStringLiteral("Width"), Width);
    Height = ini.ReadInteger(W, QStringLiteral("Height"), Height);
    ReceiveWidth = ini.ReadInteger(W, QStringLiteral("ReceiveWidth"), ReceiveWidth);
    BottomHeight = ini.ReadInteger(W, QStringLiteral("BottomHeight"), BottomHeight);
    EditorFontName = ini.ReadString(W, QStringLiteral("EditorFontName"), EditorFontName);
    EditorFontSize = ini.ReadInteger(W, QStringLiteral("EditorFontSize"), EditorFontSize);
    SystemFontSize = ini.ReadInteger(QStringLiteral("Window"), QStringLiteral("SystemFontsize"),
                                     SystemFontSize);

    User1 = ini.ReadString(QStringLiteral("USER"), QStringLiteral("User1"), User1);
    User2 = ini.ReadString(QStringLiteral("USER"), QStringLiteral("User2"), User2);
    HexaOrText = ini.ReadBool(QStringLiteral("Receive"), QStringLiteral("HexaOrText"), HexaOrText);
    ButtonsConfig = ini.ReadString(QStringLiteral("BUTTONS"), QStringLiteral("Config"), ButtonsConfig);
    SerialNumberVisible =
        ini.ReadBool(QStringLiteral("SerialNumber"), QStringLiteral("Visible"), SerialNumberVisible);

    // The delimiter is added after reading, so both the default and a stored value end with one.
    OriginalPath = WithTrailingDelimiter(
        ini.ReadString(QStringLiteral("PATH"), QStringLiteral("Original"), DefaultOriginalPath()));
    LogName = ini.ReadString(QStringLiteral("PATH"), QStringLiteral("LogName"), LogName);

    Memo1 = ini.ReadString(QStringLiteral("Memo"), QStringLiteral("Memo1"), Memo1);
    Memo2 = ini.ReadString(QStringLiteral("Memo"), QStringLiteral("Memo2"), Memo2);

    // Using -1 as the fallback makes a missing key and a stored negative value both land on 0.
    const int stored = ini.ReadInteger(QStringLiteral("Connection"), QStringLiteral("Interface"), -1);
    Interface = stored < 0 ? 0 : stored;
}

void GeneralSettings::Write(IniFile& ini) const
{
    // "Original" in the same section is never written, so a value stored there is only ever read.
    ini.WriteString(QStringLiteral("PATH"), QStringLiteral("LogName"), LogName);

    const QString W = QStringLiteral("WINDOW");
    ini.WriteInteger(W, QStringLiteral("Left"), Left);
    ini.WriteInteger(W, QStringLiteral("Top"), Top);
    ini.WriteInteger(W, QStringLiteral("Width"), Width);
    ini.WriteInteger(W, QStringLiteral("Height"), Height);
    ini.WriteInteger(W, QStringLiteral("ReceiveWidth"), ReceiveWidth);
    ini.WriteInteger(W, QStringLiteral("BottomHeight"), BottomHeight);
    ini.WriteString(W, QStringLiteral("EditorFontName"), EditorFontName);
    ini.WriteInteger(W, QStringLiteral("EditorFontSize"), EditorFontSize);
    ini.WriteInteger(W, QStringLiteral("SystemFontsize"), SystemFontSize);

    ini.WriteString(QStringLiteral("USER"), QStringLiteral("User1"), User1);
    ini.WriteString(QStringLiteral("USER"), QStringLiteral("User2"), User2);
    ini.WriteBool(QStringLiteral("Receive"), QStringLiteral("HexaOrText"), HexaOrText);
    ini.WriteString(QStringLiteral("BUTTONS"), QStringLiteral("Config"), ButtonsConfig);
    ini.WriteBool(QStringLiteral("SerialNumber"), QStringLiteral("Visible"), SerialNumberVisible);
    ini.WriteString(QStringLiteral("Memo"), QStringLiteral("Memo1"), Memo1);
    ini.WriteString(QStringLiteral("Memo"), QStringLiteral("Memo2"), Memo2);
    ini.WriteInteger(QStringLiteral("Connection"), QStringLiteral("Interface"), Interface);
}

} // namespace Settings
