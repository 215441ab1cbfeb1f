#pragma once
// The "Rotation angle" dialog of Rotate Image: a whole number of degrees.

#include "havrel/core/ui/themeddialog.h"

class CDlg_Img_Rot : public ThemedDialog {
public:
    enum : int { IDC_ANGLE = 1654 };
    explicit CDlg_Img_Rot(QWidget* parent);
    int32_t m_angle = 0;  // -360..360
    void DoDataExchange(CDataExchange& dx) override;
    // "Calc"/"OK" closes only when every field passes its check.
    void accept() override
    {
        if (UpdateData(true))
            QDialog::accept();
    }
};
