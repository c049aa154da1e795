#pragma once

class QLineEdit;
class QString;
class QWidget;

// The forms place many controls at fixed positions and sizes. Where a text
// needs more room than its designed width at the platform's font, the control
// grows until the text fits: to the right, or to the left for a label aligned
// right (it keeps the edge that meets the control it names). A control never
// shrinks below its designed width.
namespace TextFit {

// QLineEdit's own length limit, which means none: an edit with this limit
// holds free text, which scrolls in it rather than widening it.
inline constexpr int NoLengthLimit = 32767;

// Fits the controls placed by position anywhere under `root` now, and again
// each time one of them changes its text or font, or is shown.
void Install(QWidget* root);

// The width `w` needs to show its text whole; 0 for a widget without a text
// to fit (pictures, lamps, combo boxes, free-text edits).
int NeededWidth(const QWidget* w);

// The width `edit` needs to show `text` whole, frame and margins included.
int EditWidthFor(const QLineEdit* edit, const QString& text);

} // namespace TextFit
