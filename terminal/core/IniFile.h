#pragma once
// One INI file, read once when the object is made and written back as a
// whole by UpdateFile. Section and key names match without regard to letter
// case. The file is kept line by line: a save changes only the lines of the
// keys whose values it changes and adds the keys that were missing, so
// comments, blank lines, unknown sections and keys, and lines that are not
// INI at all come back byte for byte.
#include <QByteArray>
#include <QString>

#include <vector>

class IniFile {
public:
    // Reads the file when it exists; a missing file reads as empty. A file
    // that is not valid UTF-8 is read as Latin-1, byte for byte.
    explicit IniFile(const QString& path);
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

    // Writes the whole file (see WriteFileAtomically), in the file's own
    // encoding: a Latin-1 file stays Latin-1 unless a value written to it
    // needs more, then the whole file becomes UTF-8. Throws
    // std::runtime_error naming the file when it cannot be written.
    void UpdateFile();

    QString FileName() const;

private:
    struct Line {
        QString text;   // without its line break
        QString end;    // "\r\n", "\n", "\r", or empty for a last line without one
    };

    // Index of the line holding `key` in `section` (the first one when the
    // file repeats it), or -1.
    qsizetype findKey(const QString& section, const QString& key) const;
    bool rawValue(const QString& section, const QString& key, QString& out) const;
    void insertLine(qsizetype at, const QString& text);
    QByteArray encoded() const;

    QString m_path;
    QByteArray m_bom;           // a UTF-8 byte order mark the file starts with
    bool m_latin1 = false;      // the file's bytes were not valid UTF-8
    QString m_newline = QStringLiteral("\n");   // line break of lines added here
    std::vector<Line> m_lines;
    // The file exists but could not be read: writing it would throw away
    // everything in it that we did not write ourselves.
    QString m_readError;
};

// Parses an INI integer: optional sign, then decimal digits or "$" and
// hexadecimal digits; hexadecimal values are 32-bit patterns ($FFFFFFFF is -1).
bool ParseIniInteger(const QString& text, int& value);
