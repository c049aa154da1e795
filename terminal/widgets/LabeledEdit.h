#pragma once

#include "resources/Resources.h"
#include "widgets/TextFit.h"

#include <QWidget>

class QBoxLayout;
class QLabel;
class QLineEdit;

// A line edit with its caption: the label sits above the edit or on its left.
// The widget's objectName names the pair; the edit and label are reached
// through edit() and EditLabel().
class LabeledEdit : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged USER true)
    Q_PROPERTY(QString labelText READ labelText WRITE setLabelText)
    Q_PROPERTY(LabelPosition labelPosition READ labelPosition WRITE setLabelPosition)
    Q_PROPERTY(int labelHeight READ labelHeight WRITE setLabelHeight)
    Q_PROPERTY(int maxLength READ maxLength WRITE setMaxLength)
    Q_PROPERTY(bool readOnly READ isReadOnly WRITE setReadOnly)

public:
    enum LabelPosition { Above, Left };
    Q_ENUM(LabelPosition)

    explicit LabeledEdit(QWidget* parent = nullptr);

    QString text() const;
    void setText(const QString& text);

    QString labelText() const;
    void setLabelText(const QString& text);

    LabelPosition labelPosition() const { return m_position; }
    void setLabelPosition(LabelPosition position);

    int labelHeight() const { return m_labelHeight; }
    void setLabelHeight(int pixels);

    // The most characters typing may leave in the edit. A text set by the
    // program is kept whole, however long. A field with a limit is never
    // narrower than its longest number (or its text, when that is longer);
    // a free text scrolls in the edit as usual.
    int maxLength() const;
    void setMaxLength(int length);

    bool isReadOnly() const;
    void setReadOnly(bool readOnly);

    QLineEdit* edit() const { return m_edit; }
    QLabel* EditLabel() const { return m_label; }

Q_SIGNALS:
    void textChanged(const QString& text);

private:
    QLabel* m_label;
    QLineEdit* m_edit;
    QBoxLayout* m_layout;
    LabelPosition m_position = Above;
    int m_labelHeight = 0;
    int m_maxLength = TextFit::NoLengthLimit;
    // A free text's edit is never narrower than its first FreeTextRoom
    // characters, nor than FreeTextLeast digits.
    static constexpr int FreeTextRoom = 12;
    static constexpr int FreeTextLeast = 6;

    void applyLabelHeight();
    void applyMaxLength(const QString& text);
    void fitEdit();

protected:
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;
};
