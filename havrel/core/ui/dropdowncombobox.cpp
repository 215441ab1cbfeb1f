/*
 * Runs the owner's onDropDown hook, when set, before the list opens.
 */
#include "havrel/core/ui/dropdowncombobox.h"

void DropDownComboBox::showPopup()
{
    if (onDropDown)
        onDropDown();
    QComboBox::showPopup();
}
