#pragma once
// CDlgRonchi: the small "Ronchi" panel of the Ronchigram window. Nudges the
// specimen shift, the defocus, Cs and one named higher-order aberration in
// coarse, medium or fine steps; every change goes into the owner's beam
// panel texts and the Ronchigram is traced again. The panel keeps no values
// of its own between uses: it loads them from the beam panel and stores them
// back.
#include <string>

#include "havrel/core/ui/themeddialog.h"

class CRonchiView;
class RonchigramHost;

class CDlgRonchi : public ThemedDialog {
public:
    // Control ids.
    enum : int {
        IDC_DF = 1016,
        IDC_CS = 1014,
        IDC_ABR_VALUE = 1315,
        IDC_X = 1318,
        IDC_Y = 1319,
        IDC_STEP_C = 1320,
        IDC_STEP_M = 1102,
        IDC_STEP_F = 1321,
        IDC_ABR_NAME = 1322,
        IDC_X_LEFT = 1308,
        IDC_X_RIGHT = 1305,
        IDC_Y_LEFT = 1306,
        IDC_Y_RIGHT = 1307,
        IDC_DF_LEFT = 1311,
        IDC_DF_RIGHT = 1312,
        IDC_CS_LEFT = 1313,
        IDC_CS_RIGHT = 1314,
        IDC_ABR_LEFT = 1316,
        IDC_ABR_RIGHT = 1317,
        IDC_SPIN_X = 1718,
        IDC_SPIN_Y = 1719,
        IDC_SPIN_DF = 1679,
        IDC_SPIN_CS = 1683,
        IDC_SPIN_ABR = 1685,
    };

    explicit CDlgRonchi(CRonchiView* owner);

    void DoDataExchange(CDataExchange& dx) override;

    // Shift, Cs, defocus and the named aberration from the owner, shown.
    void Load_Parameters();
    // The members into the owner's shift and beam panel texts (the controls
    // are not read).
    void Store_Parameters();
    // The owner traces the Ronchigram again.
    void Recalculate();

    // Handlers.
    void OnShiftX(int delta);
    void OnShiftY(int delta);
    void OnSpinX(int change);
    void OnSpinY(int change);
    void OnDfStep(bool up);
    void OnCsStep(bool up);
    void OnSpinDf(int change);
    void OnSpinCs(int change);
    // Aberration step down / up.
    void OnAberrationStep(bool up);
    void OnSpinAberration(int change);
    void OnStepSize(int size) { m_stepSize = size; }
    void OnCsKillFocus();
    void OnDfKillFocus();
    void OnOK();
    void OnCancel();

    CRonchiView* m_ronchiView;
    std::string m_abrValue;
    std::string m_cs;
    std::string m_df;
    int m_x = 0;
    int m_y = 0;
    int m_stepSize = 1;
    std::string m_abrName = "C5(mm)";

protected:
    void accept() override { OnOK(); }
    void reject() override { OnCancel(); }
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    RonchigramHost* Host() const;
};
