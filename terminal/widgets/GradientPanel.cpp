#include "widgets/GradientPanel.h"

#include <QLinearGradient>
#include <QPainter>

GradientPanel::GradientPanel(QWidget* parent)
    : QFrame(parent)
{
    // The bevel and border are painted here; the frame itself draws nothing.
    setFrameShape(QFrame::NoFrame);
    setAutoFillBackground(false);
}

void GradientPanel::paintEvent(QPaintEvent* /*event*/)
{
    QPainter p(this);
    const QRect r = rect();
    if (r.isEmpty())
        return;

    // Upper half fades between the two light tones, the lower half starts a
    // shade darker, so the panel reads as a soft horizontal ridge.
    const int mid = r.top() + r.height() / 2;
    QLinearGradient upper(0, r.top(), 0, mid);
    upper.setColorAt(0, upperTop());
    upper.setColorAt(1, upperBottom());
    p.fillRect(QRect(r.left(), r.top(), r.width(), mid - r.top()), upper);

    QLinearGradient lower(0, mid, 0, r.bottom() + 1);
    lower.setColorAt(0, lowerTop());
    lower.setColorAt(1, lowerBottom());
    p.fillRect(QRect(r.left(), mid, r.width(), r.bottom() + 1 - mid), lower);

    // Raised bevel of width 1: light on the top and left, dark on the bottom
    // and right, inside the border.
    const QRect inner = r.adjusted(1, 1, -2, -2);
    p.setPen(palette().color(QPalette::Light));
    p.drawLine(inner.topLeft(), inner.topRight());
    p.drawLine(inner.topLeft(), inner.bottomLeft());
    p.setPen(palette().color(QPalette::Dark));
    p.drawLine(inner.bottomLeft(), inner.bottomRight());
    p.drawLine(inner.topRight(), inner.bottomRight());

    // Solid one-pixel border with square corners.
    p.setPen(QPen(borderColor(), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(r.adjusted(0, 0, -1, -1));
}
