#pragma once

#include "resources/Resources.h"

#include <QColor>
#include <QFrame>

// The light blue panel of the connection bar and the two tool strips: a
// two-part vertical gradient behind a raised one-pixel bevel and a thin
// translucent border. The look is fixed; children lay out as in any QFrame.
//
// The panel stays light under any theme, so the texts drawn straight on it
// (labels, the captions of check boxes and group boxes) are dark whatever
// the theme's text colour; controls that fill their own background (edits,
// buttons, lists) keep the theme's colours.
class GradientPanel : public QFrame
{
    Q_OBJECT

public:
    explicit GradientPanel(QWidget* parent = nullptr);

    // Colours of the look, exposed so the painting can be checked.
    static QColor upperTop() { return QColor(245, 250, 255); }
    static QColor upperBottom() { return QColor(230, 240, 250); }
    static QColor lowerTop() { return QColor(220, 230, 244); }
    static QColor lowerBottom() { return QColor(221, 233, 247); }
    static QColor borderColor() { return QColor(160, 175, 195, 200); }
    // Text on the panel, and text of a control on it that takes no input.
    static QColor textColor() { return QColor(16, 24, 40); }
    static QColor disabledTextColor() { return QColor(88, 96, 110); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    bool m_colouring = false;
    bool m_pending = false;
    void scheduleTextColours();
    void applyTextColours();
};
