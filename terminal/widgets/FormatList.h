// The data-format list and the value field of the Modbus kinds: the widget
// side of the register value formats.
#pragma once

#include "core/ValueFormats.h"

class QComboBox;
class LabeledEdit;

namespace ValueFormats {

// Refills the list with the seven entries and selects the first.
void FillFormatList(QComboBox* ComboBoxConversion);

// The entry selected in the list, or -1 when none is: the user may type into
// the list, and a text that is not the selected entry's leaves no entry
// selected. Both Modbus kinds read the selection through this.
int SelectedEntry(const QComboBox* ComboBoxConversion);

// Decode and show, shared by both Modbus kinds: reads the entry selected in
// `ComboBoxConversion` at this moment and writes the text of `bytes` (by
// default the program's ReadValue) into `editRegisterValue`. With no valid
// entry selected (the list's text edited by the user) the field keeps its text.
void ShowReadValue(const QComboBox* ComboBoxConversion, LabeledEdit* editRegisterValue,
                   const ReadValueBuffer& bytes = ReadValue);

} // namespace ValueFormats
