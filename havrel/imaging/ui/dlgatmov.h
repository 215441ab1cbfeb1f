#pragma once
// The atom overlay dialog (CDlgAtmOv, caption "Atm "): the colour and radius
// of each species row of an image window's atom overlay, with a preview
// circle beside each name. A colour applies at once; a size on "Update".
// Changes go straight into the image window's overlay tables.

#include "havrel/core/ui/themeddialog.h"

class CImgView;
class QComboBox;
class QListWidget;

// The 20 colour names of the overlay colours, in table order.
inline constexpr const char* kOverlayColourNames[20] = {
    "Green",     "Yellow",     "Red",       "Blue",         "Magenta",   "Cyan",      "White",
    "Medium Green", "Cream",   "Ligth Gray", "Dark Gray",   "Dark Yellow", "Dark Blue", "Dark Magenta",
    "Dark Cyan", "Sky Blue",   "Dark Red",  "Dark Green",   "Money Green", "Black"};

class CDlgAtmOv : public ThemedDialog {
public:
    explicit CDlgAtmOv(QWidget* parent);

    void DoDataExchange(CDataExchange& dx) override;

    void OnSelchangeList();
    void OnSelchangeColour();
    void OnOK();  // "Update"
    // The radius and colour of row r (for the preview).
    int RowRadius(int r) const;
    int RowColour(int r) const;

    int m_row = 0;
    CImgView* m_imgView = nullptr;
    int32_t m_size = 0;

    QListWidget* List() const { return list_; }
    QComboBox* Colours() const { return colours_; }

protected:
    void OnInitDialog() override;
    void reject() override;

private:
    QListWidget* list_ = nullptr;
    QComboBox* colours_ = nullptr;
};
