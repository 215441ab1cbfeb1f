#pragma once
// The "TEM" dialog: accelerating voltage, spherical and chromatic
// aberration, defocus, objective aperture, energy spread and convergence,
// with three derived values beside them (electron wavelength, Scherzer
// defocus, defocus spread), recomputed when the user presses Enter.
//
// Mode 0: modal dialog of the TEM command; the command copies the values back
// into the application on OK. Mode 1: modeless companion of a
// Fourier-transform window; each apply (Enter or "Update") drives that
// window's CTF, and "Close" only hides the dialog.

#include <cstdint>
#include <string>

#include "havrel/core/ui/themeddialog.h"

class CHavrelApp;
class CHavrelView;
class TemCtfTarget;

class CDialogT : public ThemedDialog {
public:
    enum : int {
        IDC_VOLTAGE = 1012,
        IDC_CS = 1014,
        IDC_CC = 1015,
        IDC_DEFOCUS = 1016,
        IDC_APERTURE = 1017,
        IDC_ENERGY_SPREAD = 1018,
        IDC_CONVERGENCE = 1021,
        IDC_WAVELENGTH = 1186,
        IDC_DEFOCUS_SPREAD = 1187,
        IDC_UPDATE = 1188,
        IDC_SCHERZER = 1268,
        IDOK_HIDDEN = 1,
        IDCANCEL_BUTTON = 2,
    };

    explicit CDialogT(QWidget* parent = nullptr);

    double wavelength = 0.0; // angstrom, derived
    double scherzer = 0.0;   // angstrom, derived
    int32_t mode = 0;        // 0 modal (TEM command), 1 modeless (Fourier-transform window)
    int32_t lockVoltage = 0; // nonzero: the voltage field is disabled when the dialog opens
    TemCtfTarget* targetFtView = nullptr;
    CHavrelView* mainView = nullptr;
    float convergence = 0.0f;  // mrad
    float aperture = 0.0f;     // 1/angstrom
    float cc = 0.0f;           // mm
    float cs = 0.0f;           // mm
    float energySpread = 0.0f; // eV
    float defocus = 0.0f;      // angstrom
    float voltage = 0.0f;      // kV
    std::string defocusSpreadText;
    std::string wavelengthText;
    std::string scherzerText;

    // Fills the fields from the application's TEM condition.
    void TemDialogLoad(const CHavrelApp& app);
    void DoDataExchange(CDataExchange& dx) override;
    void CalcWavelength();
    void CalcScherzerDefocus();
    // Enter (both modes) and "Update" (mode 1): recomputes and shows the
    // derived values; the dialog stays open.
    void TemDialogApply();
    void OnUpdateButton();
    void OnCancel();

    // Mode 1: shows the dialog for `target`, creating its window on the
    // first call ("Update" / "Close" buttons, `parent` as its owner) and
    // showing a hidden window again later.
    void ShowModeless(TemCtfTarget* target, QWidget* parent);
    bool HasWindow() const { return windowCreated_; }

    // The derived values' display: four significant digits.
    static std::string FormatDerived(double value);

protected:
    void OnInitDialog() override;
    void keyPressEvent(QKeyEvent* event) override;
    void reject() override { OnCancel(); }

private:
    void SendToBeamPanel();
    void SendToCtf();

    bool windowCreated_ = false;
};
