#pragma once
// The "Diff Condition" panel: magnification and minimum intensity of a
// diffraction pattern or a structure-factor map, the label of each spot and
// the overlays of the objective aperture and the phase plate. Modeless: it
// belongs to its window (a member, created with it) and every change applies
// at once; "Close" hides it. Out-of-range values are clamped on Apply
// (Diff Mag 10..10000, minimum intensity 0.001..20).

#include <QPointer>

#include "havrel/core/ui/themeddialog.h"

class CDiffView;
class CFhklVew;
class SpinButtonCtrl;

class CDialogDff : public ThemedDialog {
public:
    enum : int {
        IDC_DIFF_MAG = 1122,
        IDC_MIN_INTENSITY = 1123,
        IDC_LABEL_NONE = 1100,
        IDC_LABEL_HKL = 1193,
        IDC_LABEL_AMPLITUDE = 1194,
        IDC_LABEL_PHASE = 1212,
        IDC_LABEL_DSPACING = 1213,
        IDC_SHOW_APERTURE = 1490,
        IDC_SHOW_PHASE_PLATE = 1545,
        IDC_SPIN_DIFF_MAG = 1726,
        IDC_SPIN_MIN_INTENSITY = 1727,
        IDCLOSE_BUTTON = 2,
    };
    // Owner kinds.
    enum : int { kOwnerFhklMap = 0, kOwnerDiffraction = 1 };

    explicit CDialogDff(QWidget* parent = nullptr);

    QPointer<QWidget> m_owner;  // the window the panel belongs to
    int32_t m_ownerKind = kOwnerDiffraction;
    int32_t m_wheelTarget = 0;     // 0 Diff Mag, 1 Minimum Intensity
    double m_diffMag = 0.0;
    double m_minIntensity = 0.0;
    int32_t m_labelMode = 4;       // " h k l" 0 .. "No index" 4
    int32_t m_showAperture = 1;
    int32_t m_showPhasePlate = 1;
    // 1 while the phase plate of the newest image window is switched on.
    int32_t m_phasePlateActive = 0;

    void DoDataExchange(CDataExchange& dx) override;
    // Clamps the two values, shows them, and hands them to the owner, which
    // redraws; an unknown owner kind shows "Sorry, Idon't know this diffraction".
    void Apply_Condition();
    // Reads the fields and applies; the panel stays open.
    void OnOK();
    // Hides the panel.
    void OnCancel();
    // Spin notifications: a positive delta lowers the value by its step (10,
    // 0.1), a negative one raises it. The result is 0.
    int OnDeltaPosDiffMag(int delta);
    int OnDeltaPosMinIntensity(int delta);
    // The wheel (delta 120 a notch) on the field that last had the focus:
    // Diff Mag by delta / 12, the minimum intensity by delta / 1200.
    void OnMouseWheel(int delta);
    // Greys "Show OL aperture" and "Show phase plate" (a map has neither).
    void Disable_Overlay_Checks();

    // Whether the panel is up (shown) now.
    bool HasWindow() const { return isVisible(); }
    // Shows the panel with its top-left corner at the top-right corner of
    // `window` on the screen, without resizing it.
    void ShowBeside(QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void reject() override { OnCancel(); }

private:
    // Reads the controls, then applies.
    void ReadAndApply();
};
