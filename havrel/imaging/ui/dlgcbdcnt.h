#pragma once
// The "CBD" panel of a CBED or STEM result window: the brightness of its
// 8-bit picture, a contrast value kept for the reports, and the integer
// zoom "Diff Mag" with which the window shows the central part of its
// picture. Modeless; OK applies and keeps it open, Close hides it.

#include <QPointer>

#include "havrel/core/ui/themeddialog.h"

class CDiffView;

class CDLGCBDcnt : public ThemedDialog {
public:
    enum : int {
        IDC_CBD_DIFF_MAG = 1300,
        IDC_CBD_CONTRAST = 1301,
        IDC_CBD_BRIGHTNESS = 1302,
        IDOK_BUTTON = 1,
        IDCLOSE_BUTTON = 2,
    };

    explicit CDLGCBDcnt(QWidget* parent = nullptr);

    QPointer<CDiffView> m_owner;
    double m_brightness = 1.0;  // "Brightness", 0..1e8
    double m_contrast = 1.0;    // "Contrast", 0..1e8 (read by no drawing)
    int32_t m_diffMag = 1;      // "Diff Mag": the zoom of the window, 0..10000

    void DoDataExchange(CDataExchange& dx) override;
    // Reads the fields, renders the owner's intensity with the brightness,
    // repaints the owner and shows the fields again; the panel stays open.
    void OnOK();
    void OnCancel();

    bool HasWindow() const { return isVisible(); }

protected:
    void reject() override { OnCancel(); }
};
