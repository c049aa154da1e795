#pragma once
// Pasting into a text view when nothing was ever copied. At a fresh X login
// the clipboard (and the selection a middle click pastes) offers data with no
// format at all, and the text control of Qt 6.4 reads the first format of
// what it pastes without looking: the program ends. A paste of such data
// pastes nothing.
class QMimeData;
class QPlainTextEdit;

namespace PasteGuard {
// True when there is something to paste: data with at least one format.
bool HasData(const QMimeData* data);
// Lets a paste into `view` (Ctrl+V, Shift+Insert, a middle click) through only
// when the clipboard, or the selection for a middle click, holds something.
// For a view whose class cannot be ours (one made by a form).
void Install(QPlainTextEdit* view);
}
