#pragma once

#include "resources/Resources.h"

#include <QColor>
#include <QWidget>

// A status lamp: a filled circle (an ellipse when the widget is not square)
// with a thin dark outline, in the colour the connection kinds set.
class Shape : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QColor brushColor READ brushColor WRITE setBrushColor)

public:
    explicit Shape(QWidget* parent = nullptr);

    QColor brushColor() const { return m_brushColor; }
    void setBrushColor(QColor color);

    QSize sizeHint() const override { return QSize(33, 17); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_brushColor;
};
