#pragma once
// The image window (CImgView): one simulated image of a diffraction window.
// It shows the record that its diffraction window keeps in one of its image
// slots (havrel/imaging/image_control.h does the work), draws the atom
// overlay over it, opens its Image Control panel and the Fourier transform of
// its picture, and clears its slot when it goes.

#include <QPointer>

#include "havrel/core/dib.h"
#include "havrel/core/ui/resultview.h"
#include "havrel/imaging/image_control.h"
#include "havrel/imaging/ui/diffview.h"
#include "havrel/imageproc/ui/ftview.h"

class CDialogCnt;
class CCtfDisplay;

class CImgView : public CResultView {
public:
    CImgView(CHavrelView* mainView, CDiffView* owner, int slot);
    ~CImgView() override;

    // The window's record (null once its diffraction window has gone).
    ImageWindowState* State() const;
    int Slot() const { return m_slot; }
    CDiffView* DiffView() const { return owner_.data(); }
    const CDIB* PrintPicture() const override { return &m_dib; }
    const CDIB& Picture() const { return m_dib; }

    // The overlay tables (rows, colours, radii), edited by the atom dialog.
    OverlayTables overlay;

    void Show_Image_Control();
    void ImgViewRepositionImageControl();
    CDialogCnt* Panel() const { return m_panel; }
    // The display image of the record into the picture and repaint.
    void RefreshPicture();
    // Renders the intensity again (magnification changed) without forming it.
    void Render_Intensity();
    void ImgViewUpdateTitle();

    // The panel's apply: the record, the diffraction and cluster windows and
    // the application take the values; the image is formed and redrawn.
    ImageApplyResult ApplyImageControl(ImageControlFields& f);
    // "<" / ">" through the stored slices.
    bool StepThickness(ImageControlFields& f, bool up);
    // After a change of the shown slice: a 3-D crystal view of the same
    // structure shows only the atoms down to that slice.
    void ImgViewRefreshLinkedView();
    // "Utilise " turned off: the plain beam amplitudes again.
    void RestorePlainBeams();

    void ImgViewOnFtIft();
    void ImgViewTransformToFt();
    FtView* FtWindow() const { return m_ftView.data(); }

    // The overlay is drawn when the panel's " Superimpose Atoms" is on.
    bool OverlayOn() const;

    // The CTF display follows this window: redrawn when shown, brought to
    // the front, its aperture the window's objective aperture.
    void ImgViewRefreshCtfDisplay();
    void ImgViewActivateCompanion();
    // The window's optics into the application's CTF copies (and the CTF
    // display's aperture).
    void ImgViewStoreAberrationsToApp();
    // "Show CTF": toggles the display; when it opens, it shows this window's
    // optics.
    void OnShowCtf();

    // "n-Images": the dwell-time defocus series of this window; when it
    // ends, the panel (if open) takes the defocus the window had and applies.
    void OnNImages();

    // The exports with their save dialogs, and the side text.
    void OnExportBmp256gray();
    void OnExportTiff();
    void OnExportTiff16();
    void OnExportRaw();
    void Write_Condition_Text(const std::string& path);

protected:
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void OnActivateView(bool activate, CView* activateView, CView* deactiveView) override;

private:
    ImageApplyTargets Targets();
    void AfterApply(const ImageApplyResult& r, ImageControlFields& f);
    CCtfDisplay* CtfDisplay() const;
    // Asks for the file of an export (the export folder follows the choice).
    std::string AskExportFile(const char* extension, const char* filter);

    QPointer<CDiffView> owner_;
    int m_slot = -1;
    CDIB m_dib;
    CDialogCnt* m_panel = nullptr;
    QPointer<FtView> m_ftView;
};
