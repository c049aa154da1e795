#pragma once

class QLineEdit;
class QString;
class QWidget;

// Most controls of the forms sit in Qt layouts, which give each the room its
// text needs. For the few still placed at a fixed position and size: where a
// text needs more room than the designed width at the platform's font, the
// control grows until the text fits, to the right, or to the left for a label
// aligned right (it keeps the edge that meets the control it names); it never
// shrinks below its designed width. A push button in a layout may narrow down
// to its caption, below the least width the style likes for buttons.
namespace TextFit {

// QLineEdit's own length limit, which means none: an edit with this limit
// holds free text, which scrolls in it rather than widening it.
inline constexpr int NoLengthLimit = 32767;

// Fits the controls placed by position and the push buttons in layouts
// anywhere under `root` now, and again each time one of them changes its
// text or font, or is shown.
void Install(QWidget* root);

// The width `w` needs to show its text whole; 0 for a widget without a text
// to fit (pictures, lamps, combo boxes, free-text edits).
int NeededWidth(const QWidget* w);

// The width `edit` needs to show `text` whole, frame and margins included.
int EditWidthFor(const QLineEdit* edit, const QString& text);

} // namespace TextFit
