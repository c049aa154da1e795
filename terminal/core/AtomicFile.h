#pragma once
#include <QByteArray>
#include <QString>

// Replaces the contents of the file at `path` with `data`.
//
// Where it can, the new text goes to a temporary file beside the old one
// that is then renamed over it: a failing disk leaves the old file whole.
// Where that cannot work or would change what the name stands for (a folder
// the user may not write to, a file with other hard links, a file owned by
// someone else, something other than a plain file), the file is rewritten in
// place instead, so every save a plain rewrite could make still succeeds.
// The in-place rewrite opens the file without emptying it and writes the
// whole new text over the old before cutting what is left of it.
//
// Throws std::runtime_error naming the file when it cannot be written.
void WriteFileAtomically(const QString& path, const QByteArray& data);
