#pragma once
// The "Calculation" dialog: zone axis, specimen thickness, calculation array
// size, imaging mode, scattering-factor parametrisation and cut-off
// intensity, with the two base reflections the zone axis gives. "Update"
// applies the zone axis to the application at once, so that the base
// reflections and the automatic array size show before the user decides.

#include <cstdint>

#include "havrel/core/ui/themeddialog.h"

class CHavrelApp;

class CDialogCal : public ThemedDialog {
public:
    enum : int {
        IDC_U = 1029,
        IDC_V = 1030,
        IDC_W = 1031,
        IDC_G1K = 1032,
        IDC_G1H = 1033,
        IDC_G1L = 1034,
        IDC_G2H = 1035,
        IDC_G2L = 1036,
        IDC_G2K = 1037,
        IDC_UPDATE = 1042,
        IDC_THICKNESS = 1050,
        IDC_ARRAY_X = 1066,
        IDC_ARRAY_Y = 1067,
        IDC_TCC = 1193,
        IDC_WAVE2 = 1194,
        IDC_DEFAULT_SETTING = 1217,
        IDC_WK = 1298,
        IDC_DT = 1436,
        IDC_CUT_OFF = 1478,
        IDOK_BUTTON = 1,
        IDCANCEL_BUTTON = 2,
    };

    explicit CDialogCal(CHavrelApp& app, QWidget* parent = nullptr);

    int32_t g1h = 0, g2h = 0, g1k = 0, g2k = 0, g1l = 0, g2l = 0;
    int32_t u = 0, v = 0, w = 0;
    double thickness = 0.0;           // angstrom
    int32_t arrayX = 0, arrayY = 0;   // pixels
    int32_t defaultSetting = 0;       // 1: the array size follows the automatic choice
    int32_t imagingMode = 0;          // 0 "TCC", 1 "|Wave|2"
    int32_t scatteringFactors = 0;    // 0 "W and K", 1 "D and T"
    double cutOffIntensity = 0.0001;  // relative

    void DoDataExchange(CDataExchange& dx) override;
    // "Update": applies the zone axis to the application and shows the base
    // reflections and (with "  Default setting") the automatic array size.
    void CalcDialogUpdate();
    void OnDefaultSetting() { CalcDialogUpdate(); }
    void OnTcc() { imagingMode = 0; }
    void OnWave2() { imagingMode = 1; }
    // OK: array sizes that are not powers of two from 32 to 2048 are corrected
    // and shown, and the dialog stays open; otherwise Update, then close.
    void OnOK();

    // The power of two from 32 to 2048 that an array size becomes: itself
    // when it is one, else the next larger, 2048 above all of them.
    static int32_t SnapArraySize(int32_t size);

private:
    CHavrelApp& app_;
};
