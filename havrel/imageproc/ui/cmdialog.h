#pragma once
// The modeless "Mask" dialog of a Fourier-transform window: the kind, sign,
// size and 1/MTF of the masks that clicks in the window add, editing,
// selecting and deleting the current mask, and Apply (the masked window).

#include <QPointer>

#include "havrel/core/ui/dialogt.h"
#include "havrel/core/ui/themeddialog.h"

class FtView;
class QGroupBox;

inline constexpr const char* kMaskEditUnknownMessage = "Edit ??";

class CMDialog : public ThemedDialog {
public:
    enum : int {
        IDC_SINGLE = 1095, IDC_PAIR = 1096, IDC_QUAD = 1097, IDC_HEX = 1098, IDC_NOTYET = 1100,
        IDC_PLUS = 1101, IDC_MINUS = 1102,
        IDC_SIZE = 1104, IDC_MTF = 1115, IDC_POSX = 1108, IDC_POSY = 1107,
        IDC_NEW = 1119, IDC_EDIT = 1120,
        IDC_CTF_OFF = 1193, IDC_CTF_ON = 1194,
        IDC_PHASE = 1473, IDC_AMP = 1516,
        IDC_SELECT = 1105, IDC_DELETE = 1106, IDC_TEM = 1196, IDC_SHOW = 1195, IDC_APPLY = 1118,
        IDC_SPIN_SIZE = 1728, IDC_SPIN_MTF = 1729, IDC_SPIN_POSX = 1730, IDC_SPIN_POSY = 1731,
        IDCLOSE_BUTTON = 2,
    };
    enum : int { kOperationNew = 0, kOperationEdit = 1 };

    explicit CMDialog(FtView* window);

    int32_t m_size = 0;        // 0..256
    int32_t m_kind = 0;        // 0 Single .. 4 NotYet
    int32_t m_sign = 0;        // 0 "+", 1 "-"
    int32_t m_posX = 0, m_posY = 0;  // current centre relative to the client centre
    double m_mtf = 0.0;        // 1/MTF, 0.1..10.0
    int32_t m_operation = kOperationEdit;
    int32_t m_ctfMask = 0;
    double m_phase = 0.0, m_amp = 1.0;

    // FtView::OnMask: size := the window's default, 1/MTF := 1, shown.
    void Open(FtView* window);
    void DoDataExchange(CDataExchange& dx) override;
    void Refresh_From_Mask();
    void OnKind(int kind);
    void OnSign(int sign);
    void OnNew();
    void OnEdit();
    void OnSelect();
    void OnDelete();
    void OnApply();
    void OnSpin(int spinId, int delta);
    // "Show " / "Hide": the CTF overlay of the window on or off.
    void OnShowCtf();
    // "TEM": the TEM dialog as the window's CTF source, made on the first
    // press and shown again by every later one after "Close" hid it.
    void OnTem();
    // The TEM dialog's values into the window's CTF calculator, while the
    // overlay is shown.
    void Update_Ctf_From_Tem();
    CDialogT& TemDialog() { return temDialog_; }
    void OnOK();
    void OnCancel();

    void Show_Size_Edit() { ShowEdit(IDC_SIZE, true); }
    void Hide_Size_Edit() { ShowEdit(IDC_SIZE, false); }
    void Show_Position_Edits() { ShowEdit(IDC_POSX, true), ShowEdit(IDC_POSY, true); }
    void Hide_Position_Edits() { ShowEdit(IDC_POSX, false), ShowEdit(IDC_POSY, false); }
    void Enable_Ctf_Controls() { SetCtfControls(true); }
    void Disable_Ctf_Controls() { SetCtfControls(false); }
    // True while edit `id` shows its value.
    bool EditShown(int id) const;
    // The largest mask size the dialog takes: 256, or on a larger spectrum
    // enough for a Single mask anywhere on it (half its diagonal).
    int MaxMaskSize() const;

protected:
    void reject() override { OnCancel(); }
    void accept() override { OnOK(); }

private:
    void ShowEdit(int id, bool on);
    void SetCtfControls(bool on);
    // Size and position edits as the kind wants them.
    void ShowEditsForKind();
    void Redraw();
    QPointer<FtView> window_;
    CDialogT temDialog_;
};
