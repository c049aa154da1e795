#pragma once
#include <QByteArray>
#include <QString>

// Replaces the file at `path` with `data` through a temporary file beside it
// that is renamed over the old one: a failing disk leaves the old file
// whole. Throws std::runtime_error naming the file.
void WriteFileAtomically(const QString& path, const QByteArray& data);
