/*
 * Fills the format list from EntryTexts() and turns its selection into an entry index, which
 * ShowReadValue() passes to DecodeValue(). When DecodeValue() gives no text, the field is left
 * unchanged.
 */
#include "widgets/FormatList.h"

#include "widgets/LabeledEdit.h"

#include <QComboBox>

namespace ValueFormats {

void FillFormatList(QComboBox* ComboBoxConversion)
{
    ComboBoxConversion->clear();
    ComboBoxConversion->addItems(EntryTexts());
    ComboBoxConversion->setCurrentIndex(0);
}

int SelectedEntry(const QComboBox* ComboBoxConversion)
{
    const int index = ComboBoxConversion->currentIndex();
    if (index < 0)
        return -1;
    // For example, with entry 2 selected and the user's typed text differing from that entry's
    // text, the result is -1.
    if (ComboBoxConversion->isEditable() && ComboBoxConversion->currentText() != ComboBoxConversion->itemText(index))
        return -1;
    return index;
}

void ShowReadValue(const QComboBox* ComboBoxConversion, LabeledEdit* editRegisterValue,
                   const ReadValueBuffer& bytes)
{
    // The field keeps a shown value whole, however long (its limit is for typing).
    if (const auto text = DecodeValue(SelectedEntry(ComboBoxConversion), bytes))
        editRegisterValue->setText(*text);
}

} // namespace ValueFormats
