/*
 * Shows an imported 8-bit picture and runs its Process commands, each of which makes a result
 * window: an FtView for FT/IFT or a correlation map, or a new CImpView for sampling and rotation.
 * Each command checks the memory it needs before it changes anything. A run that may take long
 * gets a CRunWatch with progress and stop, and the busy commands hold a RunScope. The window keeps
 * one result per slot (FT, auto-correlation, cross-correlation, sampled picture). A new result
 * replaces the earlier one only after it has been made, so a failed or stopped run leaves the old
 * window open. When ImpPrompts holds a hook, that hook answers in place of the matching dialog.
 */
#include "havrel/imageproc/ui/impview.h"

#include "havrel/imageproc/ui/picture_part.h"

#include <QContextMenuEvent>
#include <QFileDialog>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QThread>
#include <cmath>
#include <filesystem>
#include <memory>
#include <sstream>

#include "havrel/core/file_set.h"
#include "havrel/core/file_util.h"
#include "havrel/core/havrel_app.h"
#include "havrel/core/message_sink.h"
#include "havrel/core/text_format.h"
#include "havrel/core/ui/havrelview.h"
#include "havrel/core/ui/runwatch.h"
#include "havrel/core/ui/runguard.h"
#include "havrel/core/ui/save_file_dialog.h"
#include "havrel/core/memory_status.h"
#include "havrel/imageproc/command_memory.h"
#include "havrel/imageproc/imp_analysis.h"
#include "havrel/imageproc/ui/dialogovsdemo.h"
#include "havrel/imageproc/ui/dlgcalib.h"
#include "havrel/imageproc/ui/dlgimgrot.h"
#include "havrel/imageproc/ui/dlglp.h"
#include "havrel/imageproc/ui/dlgsmpl.h"
#include "havrel/imageproc/ui/dlgxcf.h"
#include "havrel/imageproc/ui/imageprocservice.h"
#include "havrel/imageproc/ui/matchcommands.h"
#include "havrel/core/ui/window_placement.h"
#include "havrel/res/command_ids.h"

namespace {

// Returns the MDI sub-window frame when `w` sits in one, else `w` itself, so that moving or
// deleting acts on the whole window and not just its contents.
QWidget* FrameOf(QWidget* w)
{
    QWidget* p = w ? w->parentWidget() : nullptr;
    return qobject_cast<QMdiSubWindow*>(p) ? p : w;
}

// Empties the slot, frees the old window's arrays and deletes its frame, which takes the FtView
// with it as a Qt child. The slot is cleared first, so nothing that runs while the window is
// destroyed can reach it through the slot. An empty slot does nothing.
void CloseFt(QPointer<FtView>& w)
{
    if (FtView* old = w.data()) {
        w = nullptr;
        old->Free_Arrays();
        QWidget* frame = FrameOf(old);
        delete frame;
    }
}

// The context menu: (entry id, text) per sub-menu, as the menu shows them.
struct MenuEntry {
    // The menu's own number for the entry. Menu clicks dispatch on `command`.
    int item;     // the context-menu identifier
    int command;  // the command it runs
    const char* text;
};
// A row with a null text is a separator. ContextMenuEntries lists it as "Process/-", and
// contextMenuEvent adds a separator for it.
constexpr MenuEntry kProcessEntries[] = {
    {4016, ID_PROCESS_FT_IFT, "FT/IFT"},
    {4017, ID_PROCESS_A_CORRE, "A.Corre."},
    {4018, ID_PROCESS_X_CORRE, "X.Corre."},
    {4019, ID_PROCESS_X_ANGLE_CORRE, "X.Angle-Corre."},
    {4031, ID_PROCESS_CALIB, "Calib."},
    {4020, ID_PROCESS_ROTATE_IMAGE, "Rotate Image"},
    {4030, ID_PROCESS_SAMPLING, "Sampling"},
    {0, 0, nullptr},  // separator
    {4027, ID_PROCESS_IMG_MATCH_2D, "Img Match 2D"},
    {4028, ID_PROCESS_IMG_MATCH_1D, "Img Match 1D"},
    {4029, ID_PROCESS_IMG_MATCH_1D_FOLDERS, "Img Match 1D folders"},
};

// The phase-retrieval demonstration, opened on this picture.
constexpr const char* kOversamplingDemoText = "Over sampling Demo";

std::string ChooseBmpPath(QWidget* parent, const std::string& folder)
{
    return AskSaveFileName(parent, "BMP Files (*.BMP *.bmp)", "BMP", folder);
}

} // namespace

// One set of hooks, made on first use and shared by every imported-image window. An empty hook
// leaves the real dialog in place.
ImpViewPrompts& ImpPrompts()
{
    static ImpViewPrompts prompts;
    return prompts;
}

// Each command id is tied to its handler here. The context menu's entries reach them by id through
// RunMenuCommand. ID_PROCESS_IMG_MATCH_2D_NO_ROT has no menu row, so it is reachable only by its
// id.
CImpView::CImpView(CHavrelView* mainView) : CResultView(WindowKind::ImportedImage, mainView, nullptr)
{
    setObjectName("importedImageWindow");
    calibDialog_ = new CDlgCalib(this);
    AddCommand(ID_PROCESS_FT_IFT, [this] { OnFtIft(); });
    AddCommand(ID_EXPORT_BMP, [this] { OnExportBmp256gray(); });
    AddCommand(ID_PROCESS_CALIB, [this] { OnCalib(); });
    AddCommand(ID_PROCESS_A_CORRE, [this] { OnACorre(); });
    AddCommand(ID_PROCESS_X_CORRE, [this] { OnXCorre(); });
    AddCommand(ID_PROCESS_X_ANGLE_CORRE, [this] { OnXAngleCorre(); });
    AddCommand(ID_PROCESS_SAMPLING, [this] { OnSampling(); });
    AddCommand(ID_PROCESS_ROTATE_IMAGE, [this] { OnRotateImage(); });
    AddCommand(ID_PROCESS_IMG_MATCH_2D, [this] { OnImgMatch2d(); });
    AddCommand(ID_PROCESS_IMG_MATCH_1D, [this] { OnImgMatch1d(); });
    AddCommand(ID_PROCESS_IMG_MATCH_1D_FOLDERS, [this] { OnImgMatch1dFolders(); });
    AddCommand(ID_PROCESS_IMG_MATCH_2D_NO_ROT, [this] { OnImgMatch2dNoRot(); });
}

void CImpView::OnImgMatch1d() { RunImgMatch1d(*this); }
void CImpView::OnImgMatch1dFolders() { RunImgMatch1dFolders(*this); }
void CImpView::OnImgMatch2d() { RunImgMatch2d(*this, true); }
void CImpView::OnImgMatch2dNoRot() { RunImgMatch2d(*this, false); }

CImpView::~CImpView()
{
    // The result windows stay open; only their link to this window goes.
    for (QPointer<FtView>* w : {&ftView_, &acView_, &xcView_})
        if (FtView* ft = w->data())
            ft->ClearSource();
    for (QPointer<FtView>& w : demoWindows)
        if (FtView* ft = w.data())
            ft->ClearSource();
}

// The default line is the picture's middle half, drawn across its centre row. For a 256 x 256
// picture it runs from (64,128) to (192,128).
void CImpView::SetDefaultCalibrationLine()
{
    const int w = m_dib.Width(), h = m_dib.Height();
    lineX0 = w / 4;
    lineY0 = h / 2;
    lineX1 = 3 * w / 4;
    lineY1 = h / 2;
}

double CImpView::LineLength() const
{
    return Calibration_Line_Length(lineX0, lineY0, lineX1, lineY1);
}

// The picture changes only when the doubling succeeds. Otherwise the old picture stays.
void CImpView::Set_Image_Doubled(const CDIB& source)
{
    CDIB doubled;
    if (::Set_Image_Doubled(source, doubled))
        m_dib = std::move(doubled);
}

bool CImpView::Check_FFT_Size() const
{
    return ::Check_FFT_Size(m_dib.Width(), m_dib.Height());
}

// The result's display values are worked out from its two arrays as they show. Its CTF marker
// starts 5 pixels in from the right edge on the middle row, so a 256 x 256 array gets (251,128).
FtView* CImpView::NewResult(int kind, RunControl* control)
{
    // Released only when its arrays are there: a failed allocation (or a
    // stop while they are filled) leaves nothing behind.
    auto ft = std::make_unique<FtView>(MainView(), this);
    // Its values are worked out from its two arrays as they show.
    ft->data.storeDisplay = false;
    if (!Load_Ft_Arrays(m_dib, ft->data, control))
        return nullptr;
    ft->data.kind = kind;
    ft->markerX = ft->data.nx - 5;
    ft->markerY = ft->data.ny / 2;
    ft->pixelSize = pixelSize;
    return ft.release();
}

// The pixel size is copied again here, because OnFtIft builds its FtView without NewResult. The
// window opens 10 pixels right of and below this window's frame, sized to its picture. With no
// main view it is only shown.
void CImpView::ShowResult(FtView* ft, const std::string& caption)
{
    ft->pixelSize = pixelSize;
    CHavrelView* view = MainView();
    if (!view) {
        ft->show();
        return;
    }
    view->ShowResultWindow(ft, caption, FrameOf(this)->pos() + QPoint(10, 10),
                           QSize(ft->Picture().Width(), ft->Picture().Height()));
}

// ---- FT/IFT ----

FtView* CImpView::OnFtIft()
{
    // An empty picture or a missing main view gives no result and changes nothing.
    CHavrelView* view = MainView();
    if (!view || m_dib.Width() < 1)
        return nullptr;
    const bool fft = Check_FFT_Size();
    const int w = m_dib.Width(), h = m_dib.Height();
    // The memory first: a refusal leaves every window as it was.
    if (!MemoryForCommand(FtTransformWhat(w, h), FtTransformBytes(w, h, fft, view->App())))
        return nullptr;
    WaitCursor wait;
    // Owned here until it is shown: a failure (reported) or an allocation
    // that fails leaves no window behind, and the earlier transform stays.
    auto owned = std::make_unique<FtView>(view, this);
    CHavrelApp& app = view->App();
    // The device is selected before the transform, which uses the app's GPU table.
    app.SelectCudaDevice();
    {
        // A large picture transforms for seconds: progress and stop; stopped,
        // no window opens and the earlier transform stays.
        std::unique_ptr<CRunWatch> watch;
        // The FFT counts as the faster path only when the size check passed and the size is an FFT
        // size. Otherwise the DFT's cost decides whether a watch is shown.
        if (TransformTakesLong(w, h, fft && IsFftSize(w, h))) {
            watch = std::make_unique<CRunWatch>(view->runFlag, app.abortMode, this);
            watch->Show(kCalcProgressText);
        }
        if (!owned->TransformImage(m_dib, app, fft, watch.get()))
            return nullptr;
    }
    FtView* ft = owned.release();
    // The BMP export of the FT window proposes "FT-" followed by this name.
    ft->title = name;
    // The old FT child is closed only after the new transform succeeded.
    CloseFt(ftView_);
    ftView_ = ft;
    ShowResult(ft, windowTitle().toStdString() + "+FT");
    return ft;
}

// ---- Correlations ----

void CImpView::Collect_Partners(QWidget* self, int w, int h, std::vector<QPointer<CImpView>>& images,
                                std::vector<QPointer<FtView>>& fts)
{
    // Holds the windows to visit, from this window back to the bottom of the MDI stacking order;
    // it includes this window, and later windows lie behind it. Outside an MDI area only this
    // window is visited.
    std::vector<QWidget*> order;
    QWidget* frame = FrameOf(self);
    auto* sub = qobject_cast<QMdiSubWindow*>(frame);
    QMdiArea* area = sub ? sub->mdiArea() : nullptr;
    if (area) {
        const QList<QMdiSubWindow*> stack = area->subWindowList(QMdiArea::StackingOrder);
        const auto at = stack.indexOf(sub);
        for (auto i = at; i >= 0; --i)
            order.push_back(stack[i]->widget());
    } else {
        order.push_back(self);
    }
    // Counted first, then filled: each visit asks every imported picture.
    for (int pass = 0; pass < 2; ++pass) {
        images.clear();
        fts.clear();
        for (QWidget* wdg : order) {
            if (auto* ft = dynamic_cast<FtView*>(wdg)) {
                const int k = ft->data.kind;
                // Only real-image and correlation-map FT windows of the same size can be partners.
                // Imported pictures must also pass the FFT size check.
                if ((k == kFtRealImage || k == kFtCorrelationMap) && ft->data.nx == w && ft->data.ny == h)
                    fts.emplace_back(ft);
            } else if (auto* imp = dynamic_cast<CImpView*>(wdg)) {
                if (imp->Check_FFT_Size() && imp->m_dib.Width() == w && imp->m_dib.Height() == h)
                    images.emplace_back(imp);
            }
        }
    }
}

// A set hook decides instead of the modal dialog. Otherwise the dialog's OK accepts.
bool CImpView::Run_XCF_Dialog(CDlgXCF& dialog)
{
    if (ImpPrompts().crossCorrelation)
        return ImpPrompts().crossCorrelation(dialog);
    return dialog.exec() == QDialog::Accepted;
}

// Asks first whether to save, then for a path. A cancel at either step writes nothing. The text is
// the profile through `row` and `column` of the map.
void CImpView::Offer_Line_Profile(QWidget* parent, const FtData& data, int row, int column)
{
    const ImpViewPrompts& prompts = ImpPrompts();
    if (prompts.saveLineProfile) {
        if (!prompts.saveLineProfile(parent))
            return;
    } else {
        CDlgLP ask(parent);
        if (ask.exec() != QDialog::Accepted)
            return;
    }
    const std::string path = prompts.lineProfilePath ? prompts.lineProfilePath(parent)
                                                     : AskSaveFileName(parent, "txt Files (*.txt)", "txt");
    if (path.empty())
        return;
    SaveFileReporting(path, Line_Profile_Text(data, row, column), kLineProfileFileMessage);
}

FtView* CImpView::OnACorre()
{
    CHavrelView* view = MainView();
    if (!view || m_dib.Width() < 1)
        return nullptr;
    const bool fft = Check_FFT_Size();
    const int w = m_dib.Width(), h = m_dib.Height();
    if (!MemoryForCommand(AutoCorrelationWhat(w, h), AutoCorrelationBytes(w, h, fft, view->App())))
        return nullptr;
    // The map's caption shows the peak, each coordinate padded to 4 characters: peakX 3 prints as
    // "   3". The profile runs through the map's centre, not its peak.
    return ShowCorrelationMap(
        ID_PROCESS_A_CORRE, acView_,
        [fft](CHavrelApp& app, FtData& data, RunControl* control) { return Auto_Correlation(app, data, fft, control); },
        [this](const FtData& data) {
            return windowTitle().toStdString() + "+ACF" + StrPrintf("%4d", data.peakX) + "," +
                   StrPrintf("%4d", data.peakY);
        },
        false);
}

FtView* CImpView::ShowCorrelationMap(int command, QPointer<FtView>& slotOf,
                                     const std::function<bool(CHavrelApp&, FtData&, RunControl*)>& compute,
                                     const std::function<std::string(const FtData&)>& caption, bool throughPeak)
{
    CHavrelView* view = MainView();
    if (!view)
        return nullptr;
    FtView* ft = nullptr;
    {
        // A run of the same command that is already going makes RunScope false, and nothing
        // happens.
        RunScope run(command);
        if (!run)
            return nullptr;
        WaitCursor wait;
        CHavrelApp& app = view->App();
        app.SelectCudaDevice();
        std::unique_ptr<FtView> owned;
        {
            // A picture whose transforms take long: progress and stop from
            // its arrays to the map's picture; stopped, no map and the
            // earlier one stays.
            const int w = m_dib.Width(), h = m_dib.Height();
            std::unique_ptr<CRunWatch> watch;
            if (TransformTakesLong(w, h, IsFftSize(w, h))) {
                watch = std::make_unique<CRunWatch>(view->runFlag, app.abortMode, this);
                watch->Show(kCalcProgressText);
            }
            // The progress is split into 20 steps: loading the arrays takes step 0, the
            // computation steps 1 to 18, and the drawing step 19. Without a watch, no check point
            // is passed.
            RunPart loading(watch.get(), 0, 1, 20), computing(watch.get(), 1, 18, 20), drawing(watch.get(), 19, 1, 20);
            // Owned here until it is shown, also when the computation runs out of memory.
            owned.reset(NewResult(kFtCorrelationMap, watch ? &loading : nullptr));
            if (!owned || !compute(app, owned->data, watch ? &computing : nullptr))
                return nullptr;
            // A stop during the drawing is caught by the Stopped check below, and no map is kept.
            owned->Display_Linear(watch ? &drawing : nullptr);
            if (watch && watch->Stopped())
                return nullptr;
        }
        ft = owned.release();
        // The earlier map goes only now: a run that failed or was stopped
        // leaves it.
        CloseFt(slotOf);
        slotOf = ft;
        ShowResult(ft, caption(ft->data));
    }
    const FtData& d = ft->data;
    // With throughPeak set, the profile runs through the peak. A 256 x 256 map with its peak at
    // (3,-2) gives row 126 and column 131. The dialog runs after the map is shown and may be left
    // open.
    Offer_Line_Profile(ft, d, d.ny / 2 + (throughPeak ? d.peakY : 0), d.nx / 2 + (throughPeak ? d.peakX : 0));
    // Read again through the slot, because the map may have been closed while the profile dialog
    // was open. The result is then null.
    return slotOf.data();
}

FtView* CImpView::OnXCorre()
{
    CHavrelView* view = MainView();
    if (!view || m_dib.Width() < 1)
        return nullptr;
    const bool fft = Check_FFT_Size();
    const int w = m_dib.Width(), h = m_dib.Height();
    // Before the partner is chosen: the memory does not depend on it.
    if (!MemoryForCommand(CrossCorrelationWhat(w, h), CrossCorrelationBytes(w, h, fft, view->App())))
        return nullptr;
    CDlgXCF dialog(this);
    Collect_Partners(this, w, h, dialog.imageWindows, dialog.ftWindows);
    dialog.title = windowTitle().toStdString();
    if (!Run_XCF_Dialog(dialog))
        return nullptr;
    const int sel = dialog.selection;
    const int imageCount = dialog.ImageWindowCount();
    std::vector<double> partner;
    // The dialog lists image windows first and FT windows after them. Selection imageCount + k
    // picks ftWindows[k], whose real array becomes the partner.
    if (sel >= imageCount && sel - imageCount < static_cast<int>(dialog.ftWindows.size())) {
        if (FtView* p = dialog.ftWindows[static_cast<std::size_t>(sel - imageCount)].data())
            partner = p->data.re;
    } else if (sel >= 0 && sel < imageCount) {
        if (CImpView* p = dialog.imageWindows[static_cast<std::size_t>(sel)].data())
            partner = ImagePixelsAsDoubles(p->m_dib);
    }
    // Only a partner with exactly w x h values is used. This also covers a cancelled choice and a
    // window closed meanwhile.
    if (partner.size() != static_cast<std::size_t>(w) * static_cast<std::size_t>(h))
        return nullptr;  // nothing selected (or the partner has gone)
    const CrossCorrelationOptions options{dialog.realWeight, dialog.imgWeight, dialog.convolution == 1};
    double fit = 0.0;
    // The lambdas capture `fit` and `partner` by reference. This works because ShowCorrelationMap
    // computes first, then builds the caption, before it returns.
    return ShowCorrelationMap(
        ID_PROCESS_X_CORRE, xcView_,
        [&](CHavrelApp& app, FtData& data, RunControl* control) {
            return Cross_Correlation(app, data, std::move(partner), options, fft, &fit, control);
        },
        [&](const FtData& data) {
            return windowTitle().toStdString() + "+XCF" + StrPrintf("%4d", data.peakX) + "," +
                   StrPrintf("%4d", data.peakY) + StrPrintf(" fit= %.4lf", fit);
        },
        true);
}

FtView* CImpView::OnXAngleCorre()
{
    CHavrelView* view = MainView();
    if (!view || m_dib.Width() < 1)
        return nullptr;
    const bool fft = Check_FFT_Size();
    const int n = m_dib.Width();
    // Only square pictures are turned, so a non-square one gives no result.
    if (n != m_dib.Height())
        return nullptr;
    if (!MemoryForCommand(AngleCorrelationWhat(n), AngleCorrelationBytes(n, fft, view->App())))
        return nullptr;
    CDlgXCF dialog(this);
    Collect_Partners(this, n, n, dialog.imageWindows, dialog.ftWindows);
    dialog.title = windowTitle().toStdString();
    if (!Run_XCF_Dialog(dialog))
        return nullptr;
    const int sel = dialog.selection;
    // An FT window's index lies past the image windows, so choosing one gives no map.
    if (sel < 0 || sel >= dialog.ImageWindowCount())
        return nullptr;  // nothing, or a Fourier-transform window: no result
    CImpView* partnerWindow = dialog.imageWindows[static_cast<std::size_t>(sel)].data();
    if (!partnerWindow)
        return nullptr;
    const std::vector<uint8_t> partner = ImagePixels(partnerWindow->m_dib);
    const CrossCorrelationOptions options{dialog.realWeight, dialog.imgWeight, false};
    AngleCorrelationResult result;
    // The angle map takes the cross-correlation slot and closes any map that was there before.
    return ShowCorrelationMap(
        ID_PROCESS_X_ANGLE_CORRE, xcView_,
        [&](CHavrelApp& app, FtData& data, RunControl* control) {
            // 360 turned correlations: the progress shows and the user may
            // stop them (no map then).
            if (control)
                return Angle_Cross_Correlation(app, data, partner, options, fft, result, control);
            // A picture fast enough to get no watch from ShowCorrelationMap still gets its own
            // watch here, because the 360 turns take long.
            CRunWatch watch(view->runFlag, app.abortMode, this);
            watch.Show(kCalcProgressText);
            return Angle_Cross_Correlation(app, data, partner, options, fft, result, &watch);
        },
        [&](const FtData& data) {
            return StrPrintf("dx,dy = %d", data.peakX) + "," + StrPrintf(" %d ", data.peakY) +
                   StrPrintf("angle = %d ", static_cast<int>(result.bestAngle)) + StrPrintf(" (Mch = %lf)", result.best);
        },
        true);
}

// ---- Calibration ----

void CImpView::OnCalib()
{
    // When the dialog is already shown, the command does nothing more.
    if (calibDialog_->isVisible())
        return;
    // While calibMode is 1, paintEvent draws the line and mouse drags move its ends.
    calibMode = 1;
    // Beside the image, among the program's windows: the line to draw
    // stays in sight, and so do the other dialogs' captions.
    PlaceBeside(calibDialog_, this);
    calibDialog_->show();
    calibDialog_->raise();
    calibDialog_->UpdateLineLength();
    update();
}

// Passes the new pixel size on to the FT child, whose mask dialog takes up the CTF values again.
void CImpView::Update_Calibration()
{
    if (FtView* ft = ftView_.data()) {
        ft->pixelSize = pixelSize;
        ft->Refresh_Mask_Dialog();
    }
}

void CImpView::Draw_Calibration_Line(QPainter& p)
{
    // With no pixel size yet and no end being dragged, the line is reset to its default at each
    // paint.
    if (pixelSize <= 0.0 && dragEnd0 == 0 && dragEnd1 == 0)
        SetDefaultCalibrationLine();
    calibDialog_->UpdateLineLength();
    p.setPen(QPen(QColor(255, 32, 32), 2));
    const double l = LineLength();
    if (l > 0.0) {
        // The ticks are 15 pixels each way, perpendicular to the line, at both ends. For a level
        // line s is 0 and c is 1, so each tick is vertical: at (64,128) it runs from y 113 to 143.
        const double s = (lineY1 - lineY0) / l, c = (lineX1 - lineX0) / l;
        const int ox = static_cast<int>(15 * s), oy = static_cast<int>(15 * c);
        p.drawLine(lineX0 + ox, lineY0 - oy, lineX0 - ox, lineY0 + oy);
        p.drawLine(lineX1 + ox, lineY1 - oy, lineX1 - ox, lineY1 + oy);
    }
    // A zero-length line is drawn without ticks, since they cannot be oriented.
    p.drawLine(lineX0, lineY0, lineX1, lineY1);
}

void CImpView::PressAt(int x, int y)
{
    // An end is grabbed within 4 pixels on each axis. When both ends are that close, the second
    // check wins and end 1 is dragged.
    if (std::abs(lineX0 - x) < 5 && std::abs(lineY0 - y) < 5) {
        dragEnd0 = 1;
        dragEnd1 = 0;
    }
    if (std::abs(lineX1 - x) < 5 && std::abs(lineY1 - y) < 5) {
        dragEnd0 = 0;
        dragEnd1 = 1;
    }
}

void CImpView::DragTo(int x, int y)
{
    if (calibMode != 1 || (dragEnd0 == 0 && dragEnd1 == 0))
        return;
    // Leaving the picture ends the drag and releases any mouse grab, so the end stays where it
    // last was inside.
    const bool inside = x >= 0 && x <= m_dib.Width() - 1 && y >= 0 && y <= m_dib.Height() - 1;
    if (!inside) {
        dragEnd0 = dragEnd1 = 0;
        if (QWidget::mouseGrabber() == this)
            releaseMouse();
    } else if (dragEnd0) {
        lineX0 = x;
        lineY0 = y;
    } else {
        lineX1 = x;
        lineY1 = y;
    }
    update();
}

void CImpView::Release()
{
    dragEnd0 = dragEnd1 = 0;
}

void CImpView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        PressAt(event->pos().x(), event->pos().y());
    CResultView::mousePressEvent(event);
}

void CImpView::mouseMoveEvent(QMouseEvent* event)
{
    DragTo(event->pos().x(), event->pos().y());
    CResultView::mouseMoveEvent(event);
}

void CImpView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        Release();
    CResultView::mouseReleaseEvent(event);
}

// ---- Sampling and rotation ----

CImpView* CImpView::OnSampling()
{
    // The sampling dialog gets the picture itself and proposes "Smpl_" followed by this window's
    // caption as the new name.
    CHavrelView* view = MainView();
    if (!view || m_dib.Width() < 1)
        return nullptr;
    CDlgSmpl dialog(this, &m_dib);
    dialog.sourceName = windowTitle().toStdString();
    dialog.newName = "Smpl_" + dialog.sourceName;
    const bool ok = ImpPrompts().sampling ? ImpPrompts().sampling(dialog) : dialog.exec() == QDialog::Accepted;
    if (!ok)
        return nullptr;
    RunScope run(ID_PROCESS_SAMPLING);
    if (!run)
        return nullptr;
    // The memory before the earlier sampled window goes.
    if (!MemoryForCommand(SamplingWhat(dialog.state.size), SamplingBytes(dialog.state.size)))
        return nullptr;
    // The earlier sampled window is deleted only after the memory check passed.
    if (CImpView* old = sampled_.data()) {
        sampled_ = nullptr;
        delete FrameOf(old);
    }
    auto* w = new CImpView(view);
    // Failed sampling deletes the new window, which was never shown.
    if (!Sample_Image(m_dib, dialog.state, w->m_dib)) {
        delete w;
        return nullptr;
    }
    w->outsideTable = 1;
    w->loaded = 1;
    // The new window records its source, and this window keeps it as the one sampled result.
    w->samplingSource_ = this;
    sampled_ = w;
    const int n = dialog.state.size;
    view->ShowResultWindow(w, dialog.newName, QPoint(100, 100), QSize(n, n));
    // Sampling scales the pixel size by 1/mag: 2.0 with mag 4 gives 0.5. This is set after the
    // window is shown.
    w->pixelSize = pixelSize / dialog.state.mag;
    w->SetDefaultCalibrationLine();
    return w;
}

int CImpView::OnRotateImage()
{
    CHavrelView* view = MainView();
    if (!view || m_dib.Width() < 1)
        return -1;
    // The memory before the angle is asked: it does not depend on it.
    if (!MemoryForCommand(RotationWhat(m_dib.Width(), m_dib.Height()), RotationBytes(m_dib.Width(), m_dib.Height())))
        return -1;
    CDlg_Img_Rot dialog(this);
    const bool ok = ImpPrompts().rotation ? ImpPrompts().rotation(dialog) : dialog.exec() == QDialog::Accepted;
    if (!ok)
        return -1;
    RunScope run(ID_PROCESS_ROTATE_IMAGE);
    if (!run)
        return -1;
    const int w = m_dib.Width(), h = m_dib.Height();
    // One byte per pixel, row by row, in the order OpenImageWindowFromData copies them.
    std::vector<uint8_t> buffer(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    {
        // A large picture turns for seconds: progress and stop; stopped,
        // no window opens.
        CRunWatch watch(view->runFlag, view->App().abortMode, this);
        // This run always shows its progress, whatever the picture's size.
        watch.Show(kCalcProgressText);
        if (!Rotate_Image(m_dib, buffer.data(), dialog.m_angle, w, h, Image_Mean(m_dib), &watch))
            return -1;
    }
    // Returns the new window's slot, or -1 when none was free.
    return OpenImageWindowFromData(*view, buffer.data(), "Test", w, h);
}

// ---- Export, arrangement, matching directions ----

void CImpView::OnExportBmp256gray()
{
    CHavrelView* view = MainView();
    // The file's bytes are made at once: the memory before the dialog.
    if (!MemoryForCommand(BmpExportWhat(m_dib.Width(), m_dib.Height()), BmpExportBytes(m_dib.Width(), m_dib.Height())))
        return;
    const std::string folder = view ? view->App().exportFolder : std::string();
    const std::string path = ImpPrompts().bmpPath ? ImpPrompts().bmpPath(this, folder) : ChooseBmpPath(this, folder);
    if (path.empty())
        return;
    if (view) {
        // The chosen folder is kept with a trailing '/' as the next export's start folder.
        std::string dir = std::filesystem::path(path).parent_path().string();
        if (!dir.empty() && dir.back() != '/')
            dir += '/';
        view->App().exportFolder = dir;
    }
    // A path that cannot be opened is reported before any bytes are written.
    if (!CanOpenForWriting(path)) {
        AfxMessageBox(CantOpenMessage(kImpExportOpenMessage, path));
        return;
    }
    // Opened, but not written whole (a full disk): the old file stays.
    AtomicWriteFailure failure = AtomicWriteFailure::None;
    int error = 0;
    if (!WriteFileAtomically(path, m_dib.ToBmpString(), &failure, &error))
        AfxMessageBox(SaveFailureMessage(failure, kCantWriteFileMessage, path, error));
}

void CImpView::OnAlign()
{
    QWidget* mine = FrameOf(this);
    // Results step from this frame's position. A frame at (100,50) puts the FT child at (110,60),
    // then the auto and cross maps at (110,70) and (110,80). Without an FT child, x stays 100.
    int x = mine->pos().x(), y = mine->pos().y();
    auto place = [&](FtView* ft) {
        QWidget* frame = FrameOf(ft);
        MoveSubWindowTo(frame, QPoint(x, y));
        // Each result sits under this window, so this window stays on top. Its own children are
        // then arranged from its position.
        frame->stackUnder(mine);
        ft->Arrange_Related_Windows(x, y, this);
    };
    if (FtView* ft = ftView_.data()) {
        x += 10;
        y += 10;
        place(ft);
    }
    for (FtView* ft : {acView_.data(), xcView_.data()})
        if (ft) {
            y += 10;
            place(ft);
        }
}

void CImpView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The double click steps the matching result to its next direction before the base class
    // handles it.
    ShowNextMatchDirection(*this);
    CResultView::mouseDoubleClickEvent(event);
}

// ---- Drawing and the context menu ----

void CImpView::paintEvent(QPaintEvent* event)
{
    QPainter p(this);
    // The black fill shows wherever the picture does not reach.
    p.fillRect(rect(), Qt::black);
    // Only what the event shows of a picture up to 16384 x 16384.
    DrawPicturePart(p, m_dib, event->rect());
    // The calibration line is drawn over the picture, and only while calibration mode is on.
    if (calibMode == 1)
        Draw_Calibration_Line(p);
}

std::vector<std::string> CImpView::ContextMenuEntries() const
{
    std::vector<std::string> e;
    for (const MenuEntry& m : kProcessEntries)
        e.push_back(m.text ? std::string("Process/") + m.text : std::string("Process/-"));
    e.push_back("Process/-");
    e.push_back(std::string("Process/") + kOversamplingDemoText);
    e.push_back("Export/Export BMP (256 gray)");
    e.push_back("Align");
    return e;
}

void CImpView::RunMenuCommand(int id)
{
    OnCmdMsg(id, true);
}

void CImpView::contextMenuEvent(QContextMenuEvent* event)
{
    // Clicks outside the client area open no menu.
    if (!rect().contains(event->pos()))
        return;
    QMenu menu(this);
    QMenu* process = menu.addMenu("Process");
    for (const MenuEntry& m : kProcessEntries) {
        if (!m.text) {
            process->addSeparator();
            continue;
        }
        const int command = m.command;
        // The entries run by command id through RunMenuCommand. The demo, Export and Align entries
        // call their handlers directly.
        process->addAction(m.text, this, [this, command] { RunMenuCommand(command); });
    }
    process->addSeparator();
    process->addAction(kOversamplingDemoText, this, [this] { Open_Oversampling_Demo(); });
    QMenu* exportMenu = menu.addMenu("Export");
    exportMenu->addAction("Export BMP (256 gray)", this, [this] { OnExportBmp256gray(); });
    menu.addAction("Align", this, [this] { OnAlign(); });
    menu.exec(event->globalPos());
}

// Made on first use with this window as its parent, then kept, so later opens reuse the same
// dialog.
CDialog_OVS_demo* CImpView::OversamplingDemo()
{
    if (!ovsDemo_)
        ovsDemo_ = new CDialog_OVS_demo(this);
    return ovsDemo_;
}

void CImpView::Open_Oversampling_Demo()
{
    OversamplingDemo()->Open();
}
