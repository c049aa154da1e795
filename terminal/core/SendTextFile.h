#pragma once
// Send-text files: plain UTF-8 text, one memo line per file line, the
// escape notation stored exactly as typed. No widget here.
#include <QString>
#include <QStringList>

namespace SendTextFile {

inline constexpr char ErrorPrefix[] = "File handling error occurred. Details: ";

struct ReadResult {
    bool opened = false;   // false: the file could not be opened, nothing was read
    bool ok = false;       // every byte was read
    QStringList lines;     // what was read, also when a read failed midway
    QString error;         // the platform's description when !ok
};

// Reads the lines of a file. A last line without a line break counts; a
// line break at the very end adds no empty line. CR LF, LF and CR all end a
// line. A file that is not valid UTF-8 is taken byte for byte (Latin-1) so
// that nothing is lost.
ReadResult ReadLines(const QString& path);

// Writes each line followed by CR LF, in UTF-8, through a temporary file
// renamed over the old one. Throws std::runtime_error naming the file.
void WriteLines(const QString& path, const QStringList& lines);

// The file's name without folder and without its extension (from the last
// dot on; a name whose only dot is its first character keeps it).
QString TabCaption(const QString& path);

} // namespace SendTextFile
