#include "widgets/TextFit.h"

#include "widgets/LabeledEdit.h"

#include <QAbstractButton>
#include <QEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionFrame>
#include <QToolButton>

#include <algorithm>

namespace TextFit {

namespace {

// Whether `layout` or one of the layouts nested in it manages `w`.
bool manages(QLayout* layout, const QWidget* w)
{
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (item->widget() == w || (item->layout() && manages(item->layout(), w)))
            return true;
    }
    return false;
}

bool placedByPosition(const QWidget* w)
{
    const QWidget* parent = w->parentWidget();
    return parent && !w->isWindow() && (!parent->layout() || !manages(parent->layout(), w));
}

// The caption as drawn: a single '&' marks a shortcut and takes no room.
QString shownText(const QString& text)
{
    QString shown;
    shown.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'&' && i + 1 < text.size())
            ++i;
        shown += text[i];
    }
    return shown;
}

int pushButtonWidth(const QPushButton* b)
{
    if (b->text().isEmpty())
        return 0;
    QStyleOptionButton opt;
    opt.initFrom(b);
    opt.text = b->text();
    opt.icon = b->icon();
    opt.iconSize = b->iconSize();
    if (b->isFlat())
        opt.features |= QStyleOptionButton::Flat;
    // The room the style keeps around the label at the button's present
    // size (frame, bevel, margins); the style's own size hint would add the
    // minimum width it likes for buttons, which is not about the text.
    const int around = b->width() - b->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, b).width();
    int label = b->fontMetrics().horizontalAdvance(shownText(b->text()));
    if (!b->icon().isNull())
        label += b->iconSize().width() + 4; // the gap the styles draw after the picture
    return label + around;
}

void fitChildren(QWidget* container)
{
    for (QWidget* child : container->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!placedByPosition(child)) {
            // In a layout a push button may narrow down to its caption: the
            // style's least width for buttons is about looks, and eight of
            // them in a row would widen the window for nothing.
            if (auto* b = qobject_cast<QPushButton*>(child); b && !b->text().isEmpty()) {
                const int least = std::min(pushButtonWidth(b), b->sizeHint().width());
                if (b->minimumWidth() != least)
                    b->setMinimumWidth(least);
            }
            continue;
        }
        const int needed = NeededWidth(child);
        if (needed <= child->width())
            continue;
        const auto* label = qobject_cast<const QLabel*>(child);
        if (label && (label->alignment() & Qt::AlignRight))
            child->setGeometry(child->geometry().right() + 1 - needed, child->y(), needed, child->height());
        else
            child->resize(needed, child->height());
    }
}

class Fitter : public QObject
{
public:
    explicit Fitter(QWidget* container) : QObject(container) { setObjectName(QStringLiteral("TextFitter")); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        // A child posts a layout request to its container when its text,
        // font or visibility changes its size hint.
        case QEvent::LayoutRequest:
        case QEvent::Show:
            fitChildren(static_cast<QWidget*>(watched));
            break;
        case QEvent::FontChange:
        case QEvent::StyleChange:
            // The container hears of it before its children have their new
            // font: fit once they have.
            if (!Pending) {
                Pending = true;
                QMetaObject::invokeMethod(this, [this, watched] {
                    Pending = false;
                    fitChildren(static_cast<QWidget*>(watched));
                }, Qt::QueuedConnection);
            }
            break;
        default:
            break;
        }
        return false;
    }

private:
    bool Pending = false;
};

} // namespace

int EditWidthFor(const QLineEdit* edit, const QString& text)
{
    // As QLineEdit sizes its own hint, with the text in place of its
    // standard run of characters: 2 pixels of margin on each side, then the
    // text margins, the contents margins and the style's frame.
    QStyleOptionFrame opt;
    opt.initFrom(edit);
    opt.rect = edit->rect();
    opt.lineWidth = edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, edit) : 0;
    opt.midLineWidth = 0;
    opt.state |= QStyle::State_Sunken;
    if (edit->isReadOnly())
        opt.state |= QStyle::State_ReadOnly;
    opt.features = QStyleOptionFrame::None;
    const QMargins tm = edit->textMargins();
    const QMargins cm = edit->contentsMargins();
    // One pixel more for the cursor after the last character.
    const int w = edit->fontMetrics().horizontalAdvance(text) + 1 + 4 + tm.left() + tm.right() + cm.left() + cm.right();
    return edit->style()->sizeFromContents(QStyle::CT_LineEdit, &opt, QSize(w, edit->height()), edit).width();
}

int NeededWidth(const QWidget* w)
{
    if (auto* e = qobject_cast<const LabeledEdit*>(w))
        return e->minimumSizeHint().width(); // caption, gap and the edit's own minimum
    if (auto* l = qobject_cast<const QLabel*>(w))
        return l->text().isEmpty() ? 0 : l->sizeHint().width();
    if (auto* b = qobject_cast<const QPushButton*>(w))
        return pushButtonWidth(b);
    if (qobject_cast<const QToolButton*>(w))
        return 0;
    if (auto* b = qobject_cast<const QAbstractButton*>(w)) // check boxes
        return b->text().isEmpty() ? 0 : b->sizeHint().width();
    if (auto* e = qobject_cast<const QLineEdit*>(w))
        return e->maxLength() < NoLengthLimit ? EditWidthFor(e, e->text()) : 0;
    return 0;
}

void Install(QWidget* root)
{
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* container : widgets) {
        bool holdsFitted = false;
        for (QWidget* child : container->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            holdsFitted = holdsFitted || placedByPosition(child) || qobject_cast<QPushButton*>(child);
        if (!holdsFitted || container->findChild<Fitter*>(QStringLiteral("TextFitter"), Qt::FindDirectChildrenOnly))
            continue;
        container->installEventFilter(new Fitter(container));
        fitChildren(container);
    }
}

} // namespace TextFit
