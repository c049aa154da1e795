#pragma once
// How much room a control's text takes and how much its style leaves it,
// measured the way each kind of control draws its text.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QStyleOptionGroupBox>

namespace TextRoom {

// The caption as drawn: a single '&' marks a shortcut and takes no room.
inline QString drawn(QString text)
{
    return text.replace(QStringLiteral("&&"), QStringLiteral("\x01")).remove(u'&').replace(u'\x01', u'&');
}

struct Room {
    int text = 0;
    int space = 0;
};

inline Room label(const QLabel* l)
{
    return {l->fontMetrics().horizontalAdvance(l->text()), l->contentsRect().width() - 2 * l->margin()};
}

inline Room button(const QPushButton* b)
{
    QStyleOptionButton opt;
    opt.initFrom(b);
    opt.text = b->text();
    opt.icon = b->icon();
    opt.iconSize = b->iconSize();
    int text = b->fontMetrics().horizontalAdvance(drawn(b->text()));
    if (!b->icon().isNull())
        text += b->iconSize().width() + 4;
    return {text, b->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, b).width()};
}

inline Room checkBox(const QCheckBox* c)
{
    QStyleOptionButton opt;
    opt.initFrom(c);
    opt.text = c->text();
    return {c->fontMetrics().horizontalAdvance(drawn(c->text())),
            c->style()->subElementRect(QStyle::SE_CheckBoxContents, &opt, c).width()};
}

inline Room edit(const QLineEdit* e, const QString& text)
{
    QStyleOptionFrame opt;
    opt.initFrom(e);
    opt.lineWidth = e->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, e);
    opt.state |= QStyle::State_Sunken;
    const QRect inside = e->style()->subElementRect(QStyle::SE_LineEditContents, &opt, e)
                             .marginsRemoved(e->textMargins());
    // QLineEdit keeps 2 pixels clear on each side of its text.
    return {e->fontMetrics().horizontalAdvance(text), inside.width() - 4};
}

// The shown entry of a combo box against the field left of its arrow.
inline Room comboBox(const QComboBox* c)
{
    QStyleOptionComboBox opt;
    opt.initFrom(c);
    opt.editable = c->isEditable();
    opt.frame = c->hasFrame();
    const QRect field = c->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, c);
    return {c->fontMetrics().horizontalAdvance(c->currentText()), field.width() - 2};
}

// A group box's title against the box's width less the style's title indent.
inline Room groupTitle(const QGroupBox* g)
{
    QStyleOptionGroupBox opt;
    opt.initFrom(g);
    opt.text = g->title();
    opt.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
    opt.lineWidth = 1;
    const QRect title = g->style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, g);
    return {g->fontMetrics().horizontalAdvance(drawn(g->title())), qMin(title.width(), g->width() - title.left())};
}

} // namespace TextRoom
