#include "widgets/GradientPanel.h"

#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>

GradientPanel::GradientPanel(QWidget* parent)
    : QFrame(parent)
{
    // The bevel and border are painted here; the frame itself draws nothing.
    setFrameShape(QFrame::NoFrame);
    setAutoFillBackground(false);
}

namespace {

// A control that draws its text on a field of its own.
bool isField(const QWidget* w)
{
    return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QAbstractScrollArea*>(w)
        || qobject_cast<const QComboBox*>(w) || qobject_cast<const QAbstractSpinBox*>(w);
}

// Controls that paint a field or bevel of their own under their text: they
// keep the theme's colours, and what lies inside them is not on the panel.
bool fillsItsOwnGround(const QWidget* w)
{
    return w->autoFillBackground() || isField(w) || qobject_cast<const QPushButton*>(w)
        || qobject_cast<const QToolButton*>(w) || qobject_cast<const GradientPanel*>(w);
}

void setTextRole(QPalette& p, QPalette::ColorRole role)
{
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive})
        p.setColor(g, role, GradientPanel::textColor());
    p.setColor(QPalette::Disabled, role, GradientPanel::disabledTextColor());
}

// A control's own field inside a group box on the panel: the theme's text
// colour, which the box's caption colour would otherwise hand down to it.
void keepThemeText(QWidget* field)
{
    const QPalette theme = QApplication::palette(field);
    QPalette p = field->palette();
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        p.setColor(g, QPalette::Text, theme.color(g, QPalette::Text));
    field->setPalette(p);
}

} // namespace

void GradientPanel::applyTextColours()
{
    m_colouring = true;
    QList<QWidget*> todo = findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    while (!todo.isEmpty()) {
        QWidget* w = todo.takeFirst();
        if (w->isWindow() || fillsItsOwnGround(w))
            continue;
        if (qobject_cast<QLabel*>(w) || qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w)) {
            QPalette p = w->palette();
            setTextRole(p, QPalette::WindowText);
            w->setPalette(p);
        } else if (auto* box = qobject_cast<QGroupBox*>(w)) {
            // Styles draw a box's caption in its window text or its text
            // colour; both are dark, and the fields inside keep the theme's.
            QPalette p = box->palette();
            setTextRole(p, QPalette::WindowText);
            setTextRole(p, QPalette::Text);
            box->setPalette(p);
            for (QWidget* field : box->findChildren<QWidget*>())
                if (isField(field))
                    keepThemeText(field);
        }
        todo << w->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    }
    m_colouring = false;
}

void GradientPanel::scheduleTextColours()
{
    if (m_pending)
        return;
    m_pending = true;
    QMetaObject::invokeMethod(this, [this] {
        m_pending = false;
        applyTextColours();
    }, Qt::QueuedConnection);
}

bool GradientPanel::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::Polish:
        applyTextColours();
        break;
    case QEvent::ChildAdded:
    case QEvent::ApplicationPaletteChange:
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
        // A new child, or the theme changed under the panel.
        if (!m_colouring)
            scheduleTextColours();
        break;
    default:
        break;
    }
    return QFrame::event(event);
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
