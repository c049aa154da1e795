#include "widgets/LabeledEdit.h"

#include "widgets/TextFit.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>

#include <algorithm>

LabeledEdit::LabeledEdit(QWidget* parent)
    : QWidget(parent)
    , m_label(new QLabel(this))
    , m_edit(new QLineEdit(this))
    , m_layout(new QBoxLayout(QBoxLayout::TopToBottom, this))
{
    m_label->setObjectName(QStringLiteral("label"));
    m_edit->setObjectName(QStringLiteral("edit"));
    m_label->setBuddy(m_edit);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(3);
    m_layout->addWidget(m_label);
    m_layout->addWidget(m_edit);
    // The pair takes focus through its edit, so a focused pair is the edit.
    setFocusProxy(m_edit);
    connect(m_edit, &QLineEdit::textChanged, this, [this](const QString& text) {
        applyMaxLength(text);
        fitEdit();
        Q_EMIT textChanged(text);
    });
}

QString LabeledEdit::text() const { return m_edit->text(); }

void LabeledEdit::setText(const QString& text)
{
    // The edit would cut the text to its limit.
    applyMaxLength(text);
    m_edit->setText(text);
}

QString LabeledEdit::labelText() const { return m_label->text(); }
void LabeledEdit::setLabelText(const QString& text) { m_label->setText(text); }

void LabeledEdit::setLabelPosition(LabelPosition position)
{
    m_position = position;
    if (position == Left) {
        // The caption keeps its full width; the edit takes what is left.
        m_label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        m_layout->setDirection(QBoxLayout::LeftToRight);
        m_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    } else {
        m_label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        m_layout->setDirection(QBoxLayout::TopToBottom);
        m_label->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    }
    applyLabelHeight();
}

void LabeledEdit::setLabelHeight(int pixels)
{
    m_labelHeight = qMax(0, pixels);
    applyLabelHeight();
}

void LabeledEdit::applyLabelHeight()
{
    // Only a label above the edit has a height of its own; on the left it
    // is as tall as the edit beside it.
    if (m_position == Above && m_labelHeight > 0)
        m_label->setFixedHeight(m_labelHeight);
    else {
        m_label->setMinimumHeight(0);
        m_label->setMaximumHeight(QWIDGETSIZE_MAX);
    }
}

int LabeledEdit::maxLength() const { return m_maxLength; }

void LabeledEdit::setMaxLength(int length)
{
    m_maxLength = length;
    applyMaxLength(m_edit->text());
    fitEdit();
}

void LabeledEdit::fitEdit()
{
    if (m_maxLength >= TextFit::NoLengthLimit) {
        // A read-only field shows what the program put there, whole; a free
        // text keeps room for a short word and scrolls beyond it.
        const QString text = m_edit->text();
        const QString shown = m_edit->isReadOnly() ? text : text.left(FreeTextRoom);
        const QString least(FreeTextLeast, u'0');
        m_edit->setMinimumWidth(TextFit::EditWidthFor(m_edit, shown.size() < least.size() ? least : shown));
        return;
    }
    // The fields with a limit hold numbers: decimal, hexadecimal with its
    // "$", signed or with a decimal point.
    const QFontMetrics fm = m_edit->fontMetrics();
    int widest = 0;
    for (QChar c : QStringLiteral("0123456789ABCDEF$-.,"))
        widest = std::max(widest, fm.horizontalAdvance(c));
    const int longest = std::max(widest * m_maxLength, fm.horizontalAdvance(m_edit->text()));
    m_edit->setMinimumWidth(TextFit::EditWidthFor(m_edit, QString()) + longest);
}

void LabeledEdit::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        fitEdit();
}

void LabeledEdit::applyMaxLength(const QString& text)
{
    // The limit is for typing only: a longer text set by the program stays
    // whole (typing cannot lengthen it) until the user shortens it.
    const int limit = int(qMax(qsizetype(m_maxLength), text.size()));
    if (m_edit->maxLength() != limit)
        m_edit->setMaxLength(limit);
}

bool LabeledEdit::isReadOnly() const { return m_edit->isReadOnly(); }
void LabeledEdit::setReadOnly(bool readOnly)
{
    m_edit->setReadOnly(readOnly);
    fitEdit();
}

bool LabeledEdit::event(QEvent* event)
{
    const bool handled = QWidget::event(event);
    // The caption or the edit's minimum changed: a container that places the
    // pair by position hears of it, as it would of a label's new text.
    if (event->type() == QEvent::LayoutRequest)
        updateGeometry();
    return handled;
}
