#include "widgets/Shape.h"

#include <QPainter>
#include <QPalette>

Shape::Shape(QWidget* parent)
    : QWidget(parent)
    // Until a connection kind colours it, the lamp wears the tint of an
    // active title bar, which reads as "no state yet".
    , m_brushColor(palette().color(QPalette::Active, QPalette::Highlight))
{
}

void Shape::setBrushColor(QColor color)
{
    if (color == m_brushColor)
        return;
    m_brushColor = color;
    update();
}

void Shape::paintEvent(QPaintEvent* /*event*/)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A circle as large as the shorter side, centred like a lamp.
    const int d = qMax(0, qMin(width(), height()) - 1);
    QRectF circle(0, 0, d, d);
    circle.moveCenter(QRectF(rect()).center());
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(m_brushColor);
    p.drawEllipse(circle);
}
