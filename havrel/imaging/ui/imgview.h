#pragma once
// The image window (CImgView): one simulated image of a diffraction window.
// It shows the record that its diffraction window keeps in one of its image
// slots (havrel/imaging/image_control.h does the work), draws the atom
// overlay over it, opens its Image Control panel and the Fourier transform of
// its picture, and clears its slot when it goes.

#include <QPointer>
#include <memory>

#include "havrel/core/dib.h"
#include "havrel/core/ui/resultview.h"
#include "havrel/core/ui/save_file_dialog.h"
#include "havrel/imaging/image_control.h"
#include "havrel/imaging/image_export.h"
#include "havrel/imaging/thickness_series.h"
#include "havrel/imaging/ui/diffview.h"
#include "havrel/imageproc/ui/ftview.h"

class CRunWatch;
class CDialogCnt;
class QMenu;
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
    // the application take the values; the image is formed and redrawn. A
    // TCC image is formed as a run (progress, stop); stopped, nothing
    // changes (result `stopped`).
    ImageApplyResult ApplyImageControl(ImageControlFields& f);
    // "<" / ">" through the stored slices; *stopped when the user stopped
    // the image of the new slice (then the old slice stays).
    bool StepThickness(ImageControlFields& f, bool up, bool* stopped = nullptr);
    // After a change of the shown slice: a 3-D crystal view of the same
    // structure shows only the atoms down to that slice.
    void ImgViewRefreshLinkedView();
    // The watch of a TCC image's formation (null on the |Wave|2 road, which
    // takes a fraction of a second): a run of its own with its progress
    // dialog, or a part of the run that goes on.
    std::unique_ptr<CRunWatch> TccImageWatch();
    // "Utilise " turned off: the plain beam amplitudes again.
    void RestorePlainBeams();

    void ImgViewOnFtIft();
    void ImgViewTransformToFt();
    FtView* FtWindow() const { return m_ftView.data(); }

    // The context menu (items carry their identifiers, 4009 .. 4025) and
    // the command of an item.
    void BuildContextMenu(QMenu& menu) const;
    void RunContextCommand(int id);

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

    // The exports with their save dialogs and side texts; with Shift held
    // (when the command starts) the thickness series of the same format.
    void OnExportBmp256gray();
    void OnExportTiff();
    void OnExportTiff16();
    void OnExportRaw();
    void Export_Image_Raw32();
    // "Save  Exit Wave TIFF (16 bit)": the diffraction window's exit wave as
    // amplitude, sine and cosine of the phase, three 16-bit TIFF files and
    // "_EW.txt".
    void OnExportExitwavetiff();
    // The thickness series (each asks for the name the frames are built from).
    void Export_Series_BMP();
    void Export_Thickness_Series_TIFF();
    void Export_Thickness_Series_16TIF();
    void Export_Series_Raw32();

    // Writers without a dialog (the image series name their files): the
    // picture and, when `sideTextPath` is not empty, its side text there,
    // written together (neither replaced unless both are written). True
    // when written.
    bool Export_Image_BMP(const std::string& path, const std::string& sideTextPath = {});
    bool Export_Image_16TIF(const std::string& path, const std::string& sideTextPath = {});
    bool Write_Raw32_File(const std::string& path, const std::string& sideTextPath = {});
    // The side texts of an image and of the exit wave.
    void Write_Condition_Text(const std::string& path);
    // The side text of the window's picture, to be written at
    // `sideTextPath` together with the picture.
    ExportFile ConditionTextFile(const std::string& sideTextPath) const;
    void Write_Exit_Wave_Text(const std::string& path, const ExitWaveExtremes& extremes);

protected:
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void OnActivateView(bool activate, CView* activateView, CView* deactiveView) override;

private:
    // The Image Control panel beside the window, shown or not.
    void PlaceImageControl();
    ImageApplyTargets Targets();
    void AfterApply(const ImageApplyResult& r, ImageControlFields& f);
    CCtfDisplay* CtfDisplay() const;
    // Asks for the file of an export (the export folder follows the choice).
    std::string AskExportFile(const char* extension, const char* filter, FilesWritten written);
    // What the side texts take from the diffraction window.
    ConditionTextExtras SideTextExtras() const;
    // The thickness series of one format, with its dialog.
    void ExportThicknessSeries(SeriesFormat format, const char* extension, const char* filter);

    QPointer<CDiffView> owner_;
    // The panel's apply forms its image without a stop: a run puts back
    // what it changed (the slice shown before a thickness series, the
    // defocus before a dwell-time series), also after the user stopped it.
    bool unstoppableImage_ = false;
    int m_slot = -1;
    CDIB m_dib;
    CDialogCnt* m_panel = nullptr;
    QPointer<FtView> m_ftView;
};
