#pragma once
// CCtfContDlg: the small "CTF " panel of the CTF display: the display mode
// ("1D (r, i)", "2D - power", "2D - real", "2D - imaginary") and
// "Save to txt". Modeless, a child of the main view; its mode stays with
// the panel object between openings.

#include <cstdint>

#include "havrel/core/ui/themeddialog.h"

class CCtfDisplay;

class CCtfContDlg : public ThemedDialog {
public:
    enum : int {
        IDC_MODE_1D = 1261,
        IDC_MODE_POWER = 1260,
        IDC_MODE_REAL = 1559,
        IDC_MODE_IMAGINARY = 1562,
        IDC_SAVE_TXT = 1578,
        IDOK_BUTTON = 1,
        IDQUIT_BUTTON = 2,
    };

    CCtfContDlg(CCtfDisplay* display, QWidget* parent);

    void DoDataExchange(CDataExchange& dx) override;

    // Any of the four mode buttons: stores the mode, draws and paints.
    void OnDisplayMode(int mode);
    // "Save to txt".
    void OnSaveToTxt();

    int32_t m_mode = 0;

private:
    CCtfDisplay* m_display;
};
