#pragma once
// The receive side of the main window: received bytes either go to the
// capture file or are shown, as text or hexadecimal, in lines that follow the
// side's width. The window owns the widgets and hands them over; the part
// keeps the state behind them: the lines shown (a ReceiveModel), the pending
// refresh of the view, the line-pairing flag, the width in characters and the
// capture file with its counter.
#include "core/ReceiveModel.h"

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QString>

#include <cstdint>

class FileDialog;
class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QTimer;
class QWidget;

class ReceivePane : public QObject
{
public:
    struct Widgets {
        QPlainTextEdit* view = nullptr;    // ReceiveMemo: the lines shown
        QCheckBox* hexa = nullptr;         // HexaMode: read at each delivery and width measure
        QCheckBox* capture = nullptr;      // CheckBoxCapture: ticked exactly while a capture file is open
        QLabel* captureCount = nullptr;    // CaptureLabel: the bytes in the capture file, shown while capturing
        QLabel* width = nullptr;           // LabelReceiveWidth: the width in characters
        QWidget* panel = nullptr;          // PanelRight: the letter of its font sets the width in characters
    };
    // The capture file is chosen with `saveDialog` (the window's, shared with
    // the send-text files) over `dialogParent`.
    ReceivePane(const Widgets& widgets, FileDialog& saveDialog, QWidget* dialogParent);
    ReceivePane(const ReceivePane&) = delete;
    ReceivePane& operator=(const ReceivePane&) = delete;

    // ---- the bytes
    // Every kind that receives hands its bytes here, in arrival order, on the GUI thread.
    void Add(const QByteArray& chunk);
    // The widget follows the bytes at the screen's pace, not per delivery;
    // this brings it up to date at once.
    void Flush();
    // Shows `text` in place of everything received (the send side's hexadecimal preview).
    void ShowText(const QString& text);
    // Empties the view (the Clear button); the pairing flag and the width stay.
    void Clear();
    // The Hexa box is read at each delivery: nothing to do when it changes.
    void HexaChange() {}
    // Measures the width in characters from the view's room (after the
    // splitter moved) and shows it.
    void MeasureWidth();

    std::uint8_t widthChars() const { return widthChars_; }
    void setWidthChars(std::uint8_t chars) { widthChars_ = chars; }
    // The last byte shown ended a line: its partner (LF after CR) adds no second break.
    bool lastWasNewLine() const { return lastWasNewLine_; }
    void setLastWasNewLine(bool v) { lastWasNewLine_ = v; }
    qint64 chunks() const { return chunks_; }   // deliveries to Add so far

    // ---- capture
    // The Capture box changed: starts a capture into a file the user picks,
    // or ends the running one.
    void CaptureChange();
    // Not capturing, no file name, the counter at 0 and hidden; the file is left as it is.
    void ResetCapture();
    // Ends a running capture and closes its file, which may throw.
    void StopCapture();

    bool capturing() const { return capturing_; }
    qint64 captureCount() const { return captureCount_; }
    const QString& captureFileName() const { return captureFileName_; }
    const QFile& captureFile() const { return captureFile_; }

private:
    void BindView();
    void ShowView();
    // Ends capture, then closes its file (which may throw): no later byte
    // is written to a file that is no longer open.
    void EndCapture();

    Widgets w_;
    FileDialog& saveDialog_;
    QWidget* dialogParent_;

    qint64 chunks_ = 0;
    std::uint8_t widthChars_ = 0;
    bool lastWasNewLine_ = false;

    ReceiveModel model_;           // the lines the view shows
    bool viewEdited_ = false;      // the widget's text changed outside the model
    bool viewSyncing_ = false;     // the model is being copied into the widget
    bool viewBound_ = false;
    QTimer* refresh_ = nullptr;    // pending refresh of the widget
    bool menuOpen_ = false;        // the view's context menu is open: show each delivery at once

    QFile captureFile_;
    bool capturing_ = false;
    qint64 captureCount_ = 0;
    QString captureFileName_;
};
