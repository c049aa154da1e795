#pragma once
// One INI file, read once when the object is made and written back as a
// whole by UpdateFile. Section and key names match without regard to letter
// case; sections and keys this program does not know survive a save.
#include <QString>

#include <memory>

struct IniFileData;

class IniFile {
public:
    // Reads the file when it exists; a missing file reads as empty.
    explicit IniFile(const QString& path);
    ~IniFile();
    IniFile(const IniFile&) = delete;
    IniFile& operator=(const IniFile&) = delete;

    // Missing key: def. Present and empty: empty text. A value enclosed in a
    // matching pair of double or single quotes is returned without them.
    QString ReadString(const QString& section, const QString& key, const QString& def) const;
    // Missing, empty or not a 32-bit whole number (decimal, or hexadecimal
    // after a leading "$"): def.
    int ReadInteger(const QString& section, const QString& key, int def) const;
    // Missing or empty: def; otherwise true exactly when the first character is "1".
    bool ReadBool(const QString& section, const QString& key, bool def) const;

    void WriteString(const QString& section, const QString& key, const QString& value);
    void WriteInteger(const QString& section, const QString& key, int value);
    void WriteBool(const QString& section, const QString& key, bool value);

    // Writes the whole file through a temporary file renamed over the old one,
    // so a failing disk leaves the old file whole. Throws std::runtime_error
    // naming the file when it cannot be written.
    void UpdateFile();

    QString FileName() const;

private:
    bool rawValue(const QString& section, const QString& key, QString& out) const;

    QString m_path;
    std::unique_ptr<IniFileData> m_ini;
    // The file exists but could not be read: writing it would throw away
    // everything in it that we did not write ourselves.
    QString m_readError;
};

// Parses an INI integer: optional sign, then decimal digits or "$" and
// hexadecimal digits; hexadecimal values are 32-bit patterns ($FFFFFFFF is -1).
bool ParseIniInteger(const QString& text, int& value);
