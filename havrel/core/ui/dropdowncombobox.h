#pragma once
// A combo box that is told when its list is about to drop down, so that the
// owner can fill it then (the crystal editor lists the space-group files of
// the current crystal system at that moment).

#include <QComboBox>
#include <functional>

class DropDownComboBox : public QComboBox {
public:
    explicit DropDownComboBox(QWidget* parent = nullptr) : QComboBox(parent) {}

    // Runs before the list drops down.
    std::function<void()> onDropDown;

    void showPopup() override;
};
