#pragma once
// The Image Control panel (CDialogCnt, caption "Image Control") of an image
// window: the fields of the imaging values with their spin buttons, the
// mouse wheel on the field that last had the focus, and the buttons. It only
// moves fields; stepping and the apply routine are in
// havrel/imaging/image_control.h. "Close " hides it; its values stay with the
// image window.

#include "havrel/core/ui/themeddialog.h"
#include "havrel/imaging/image_control.h"

class CImgView;
class CDlgAtmOv;
class QWidget;

class CDialogCnt : public ThemedDialog {
public:
    explicit CDialogCnt(CImgView* imgView);
    ~CDialogCnt() override;

    void DoDataExchange(CDataExchange& dx) override;

    // The apply routine of every edit. False when the user stopped the
    // image (the image and the values are as before).
    bool Apply_Image_Control();
    void Toggle_Other_Aberrations();
    void Step_Thickness_Down();
    void Step_Thickness_Up();
    // Spin notification of a field (the control's proposed change).
    void OnSpin(int code, int delta);
    // The wheel with its delta and the Shift and Ctrl states.
    void Wheel(int delta, bool shift, bool ctrl);
    void OnEditAtoms();
    // The values shown now are the window's: a stopped apply comes back to
    // them (the panel was seeded, or an apply has ended).
    void KeepShownValues() { m_applied = m_fields; }

    ImageControlFields m_fields;
    int m_otherShown = 0;
    CImgView* m_imgView = nullptr;
    CDlgAtmOv* m_atomDlg = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    // Activated or deactivated: the image window comes to the top and its
    // optics become the application's CTF copies.
    void changeEvent(QEvent* event) override;
    void accept() override;  // Enter: collect the fields, apply
    void reject() override;  // "Close " and Escape: the window goes, the values stay
    // The atom overlay dialog goes with the panel: left open, it would stay
    // behind the main window with nothing to bring it back.
    void hideEvent(QHideEvent* event) override;

private:
    // After a stopped apply: the values of the last apply or seed again.
    void TakeBackValues();
    void StepThickness(bool up);
    // "<" and ">" enabled when the pattern holds per-slice waves.
    void ShowThicknessSteps();

    QWidget* other_ = nullptr;  // the right half
    ImageControlFields m_applied;  // the values of the window's image
};
