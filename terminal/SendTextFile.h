#pragma once
// Send-text files: plain UTF-8 text, one memo line per file line, the
// escape notation stored exactly as typed. No widget here.
#include <QString>
#include <QStringList>

namespace SendTextFile {

inline constexpr char ErrorPrefix[] = "File handling error occurred. Details: ";

// Reads the lines of a file. A last line without a line break counts; a
// line break at the very end adds no empty line. CR LF, LF and CR all end a
// line. A file that is not valid UTF-8 is taken byte for byte (Latin-1) so
// that nothing is lost. Returns false with the platform's description of
// the error when the file cannot be opened or read; `lines` then holds what
// was read (nothing when it could not be opened).
bool ReadLines(const QString& path, QStringList& lines, QString& error);

// Writes each line followed by CR LF, in UTF-8, through a temporary file
// renamed over the old one. Throws std::runtime_error naming the file.
void WriteLines(const QString& path, const QStringList& lines);

// The file's name without folder and without its extension (from the last
// dot on; a name whose only dot is its first character keeps it).
QString TabCaption(const QString& path);

} // namespace SendTextFile
