#pragma once
// The diffraction window (CDiffView): holds the result record of one
// calculation (havrel/imaging/diffraction_record.h) and draws its spot
// pattern (havrel/imaging/diffraction_pattern.h). It sits in a slot of the
// cluster window that made it and empties that slot when it goes. Its
// "Diff Condition" panel sets the magnification, the minimum intensity, the
// labels and the overlays; "Export BMP (256 gray)" writes the pattern.

#include <QPointer>
#include <QRect>
#include <array>
#include <functional>
#include <vector>

#include "havrel/core/dib.h"
#include "havrel/core/ui/result_windows.h"
#include "havrel/imaging/diffraction_record.h"
#include "havrel/imaging/image_slots.h"

class CDefocusSeriesPlayer;
class CDialogDff;
class CDLGCBDcnt;
class CImgView;
class CPrptView;
class QMenu;

class CDiffView : public DiffractionWindow {
public:
    // Context-menu items.
    enum : int {
        kMenuDiffIndex = 4005,
        kMenuFhkl = 4010,
        kMenuImage = 4012,
        kMenuNImages = 4013,
        kMenuExportBmp = 4021,
        kMenuAlign = 4026,
    };

    CDiffView(CHavrelView* mainView, CPrptView* owner, DiffractionRecord record);
    ~CDiffView() override;

    // "Image": the first image of this pattern in a new image window, a run
    // of its own (see FormImageInRun).
    void Calc_Image_Now() override;
    // The first image of this pattern in a new image window as part of the
    // run `run`: the pairs of a TCC image have its check points and move its
    // bar. Null: a run of its own, whose progress dialog and abort box show
    // while a TCC image is formed. Stopped there, no image window is opened
    // and `stopped` (when given) is set. Returns the window shown, null when
    // none was.
    CImgView* FormImageInRun(RunControl* run, bool* stopped = nullptr);
    const CDIB* PrintPicture() const override { return &m_dib; }

    // The spot pattern of the intensity into the display image (dispSize
    // square): a black disc for every beam of the drawn range with
    // I > 0.0005 minIntensity, radius 1..4 growing with log10(I 1e5 + 1), at
    // the beam's place on the oblique grid (DiffMag pixels per 1/A) rotated
    // by the image geometry's rotation, labelled as the panel says; the
    // objective aperture and the phase plate drawn over it when the panel
    // shows them. A CBED result (kind 2) shows its centred pattern of slot
    // accumIndex instead. Repaints the window.
    void Draw_Pattern();
    const CDIB& Picture() const { return m_dib; }

    // What the "Diff Condition" panel sets when it applies (clamped there).
    void ApplyDiffCondition(double diffMag, double minIntensity);
    // "Diff.Index": for a pattern the "Diff Condition" panel beside this
    // window, opened with this window's magnification and minimum intensity
    // when it is not up; for a CBED or STEM result the "CBD" panel.
    void OnDiffIndex();
    // The intensity into the picture (nx x ny) with the "CBD" panel's
    // brightness, scaled to the pattern maximum; for a STEM result, its
    // image scaled to its maximum times that brightness.
    void Render_Intensity_8bit();
    // The picture at nx x ny.
    void Resize_Display_Dib();
    // "Export BMP (256 gray)": the pattern as an 8-bit BMP file.
    void DiffViewSaveDib();
    // "Image": the image of this pattern in a new image window (offered
    // while the window holds a wave).
    void OnImage() { Calc_Image_Now(); }
    bool HasWave() const { return record.GridSize() > 0 && record.waveRe.size() == record.GridSize(); }
    // "Align": the cluster window lines up its diffraction windows.
    void OnAlign();

    // The right-click menu ("Condition", "Calc", "Export", "Align"; "Fhkl"
    // only outside cluster mode; its actions carry the item ids) and
    // running an item.
    void BuildContextMenu(QMenu& menu) const;
    void RunContextCommand(int id);

    // The "Diff Condition" and "CBD" panels (members; shown on demand).
    CDialogDff& DiffDlg() const { return *m_diffDlg; }
    CDLGCBDcnt& CbdDlg() const { return *m_cbdDlg; }

    DiffractionRecord record;

    // "Image": the image windows of this pattern, their records in the slots
    // of `imaging`; an image window that closes frees its slot.
    DiffractionImagingState imaging;
    CImgView* ImageView(int slot) const;
    void ImageWindowClosed(int slot, CImgView* window);
    CPrptView* ClusterOwner() const;
    // "n-Images": one new image window per defocus of the dialog's range,
    // lined up to the right of this window at the series size, optionally
    // saved frame by frame; with "Delete previous images" this window's
    // image windows close first.
    void OnNImages();

    // The dwell-time defocus series in image window `slot`: the "n-Images"
    // dialog in dwell mode, the plan, the file to save to, then the player
    // (it runs on a timer; `finished` is called when it ends). Null when the
    // dialog was cancelled or the window is not there.
    CDefocusSeriesPlayer* Play_Defocus_Series(int slot, std::function<void(bool completed)> finished = {});

    // Every open image window but `skip` to (x + 10, y) in the main view,
    // directly behind this window, its panel following it.
    void Move_Image_Windows(int x, int y, CImgView* skip = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void OnActivateView(bool activate, CView* activateView, CView* deactiveView) override;

private:
    // The window of an image just formed in slot out.slot: made and shown at
    // `at` when new, else refreshed. Null when the image is not valid.
    // `clientSize`, when given, instead of the image's own size;
    // `layout`: the frames of a layout weighed as a whole, `at` its place
    // in it (CHavrelView::ShowResultWindow).
    CImgView* ShowFormedImage(const CalcImageOutcome& out, QPoint at, QSize clientSize = QSize(),
                              const std::vector<QRect>& layout = {});

    QPointer<CPrptView> owner_;
    CDIB m_dib;
    CDialogDff* m_diffDlg = nullptr;
    CDLGCBDcnt* m_cbdDlg = nullptr;
    std::array<QPointer<CImgView>, ImageWindowSlots::kSlots> imageViews_{};
};
