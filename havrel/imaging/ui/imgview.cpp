#include "havrel/imaging/ui/imgview.h"

#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>

#include "havrel/core/ui/runguard.h"
#include "havrel/core/havrel_app.h"
#include "havrel/core/memory_status.h"
#include "havrel/imageproc/command_memory.h"
#include "havrel/core/message_sink.h"
#include "havrel/core/ui/context_menu.h"
#include "havrel/core/ui/havrelview.h"
#include "havrel/core/ui/runwatch.h"
#include "havrel/core/ui/save_file_dialog.h"
#include "havrel/core/ui/key_state.h"
#include "havrel/core/ui/window_placement.h"
#include "havrel/imaging/exit_wave_export.h"
#include "havrel/imaging/image_export.h"
#include "havrel/imaging/ui/bmpexport.h"
#include "havrel/imaging/ui/ctfdisplay.h"
#include "havrel/imaging/ui/dialogcnt.h"
#include "havrel/imaging/ui/diffview.h"
#include "havrel/imageproc/ui/ftview.h"
#include "havrel/multislice/ui/prptview.h"
#include "havrel/res/command_ids.h"

namespace {

// The check points of an image formed to put back what a run changed: the
// windows paint, nothing stops it.
class PaintingOnly final : public RunControl {
public:
    bool KeepRunning() override
    {
        CRunGuard::Instance().Pump();
        return true;
    }
};

// What an image's own run stopped by the user kept, as the note at the
// mouse says it.
constexpr const char* kApplyStoppedNote = "Stopped: the image and the panel's values are as before.";
constexpr const char* kStepStoppedNote = "Stopped: the image shows the thickness it showed before.";

QWidget* FrameOf(QWidget* w)
{
    if (auto* sub = qobject_cast<QMdiSubWindow*>(w->parentWidget()))
        return sub;
    return w;
}

enum ContextId : int { kCtxImageControl = 4009, kCtxFhkl = 4010, kCtxNImages = 4013, kCtxFtIft = 4016, kCtxExportBmp = 4021,
                 kCtxExportTif = 4022, kCtxExportTif16 = 4023, kCtxExportRaw = 4024, kCtxExportExitWave = 4025 };

// The window's state with the application's device selected for the export
// that follows; null without a state.
ImageWindowState* StateOnDevice(const CImgView& window)
{
    ImageWindowState* s = window.State();
    if (!s)
        return nullptr;
    if (CHavrelView* view = window.MainView())
        view->App().SelectCudaDevice();
    return s;
}

} // namespace

CImgView::CImgView(CHavrelView* mainView, CDiffView* owner, int slot)
    : CResultView(WindowKind::Image, mainView, owner), owner_(owner), m_slot(slot)
{
    setObjectName("imageWindow");
    if (ImageWindowState* s = State())
        overlay = BuildOverlayTables(s->elements);
    AddCommand(ID_CONDITION_TEM, [this] { Show_Image_Control(); });
    AddCommand(ID_CONDITION_IMG_CNTRL, [this] { Show_Image_Control(); });
    AddCommand(ID_PROCESS_FT_IFT, [this] { ImgViewOnFtIft(); });
    AddCommand(ID_FILE_SAVE, [] {});
    AddCommand(ID_EXPORT_BMP, [this] { OnExportBmp256gray(); });
    AddCommand(ID_EXPORT_TIFF_8, [this] { OnExportTiff(); });
    AddCommand(ID_EXPORT_TIFF_16, [this] { OnExportTiff16(); });
    AddCommand(ID_EXPORT_RAW, [this] { OnExportRaw(); });
    AddCommand(ID_EXPORT_EXIT_WAVE_TIFF, [this] { OnExportExitwavetiff(); });
    AddCommand(ID_CALC_N_IMAGES, [this] { OnNImages(); });
    AddCommand(ID_CALC_SHOW_CTF, [this] { OnShowCtf(); });
}

CImgView::~CImgView()
{
    if (m_ftView)
        m_ftView->ClearSource();
    delete m_panel;
    if (owner_)
        owner_->ImageWindowClosed(m_slot, this);
}

ImageWindowState* CImgView::State() const { return owner_ ? owner_->imaging.imageSlots.At(m_slot) : nullptr; }

bool CImgView::OverlayOn() const { return m_panel && m_panel->m_fields.m_superimpose == 1; }

void CImgView::RefreshPicture()
{
    ImageWindowState* s = State();
    if (!s || s->dispSize < 1)
        return;
    const int S = s->dispSize;
    if ((m_dib.Width() != S || m_dib.Height() != S) && !m_dib.Create(S, S))
        return;
    if (s->display.size() == static_cast<std::size_t>(S) * S)
        for (int r = 0; r < S; ++r)
            std::memcpy(m_dib.GetBits() + static_cast<std::size_t>(r) * m_dib.Stride(),
                        s->display.data() + static_cast<std::size_t>(r) * S, static_cast<std::size_t>(S));
    update();
}

void CImgView::Render_Intensity()
{
    if (ImageWindowState* s = State()) {
        RenderImageWindow(*s);
        RefreshPicture();
    }
}

void CImgView::ImgViewUpdateTitle()
{
    if (ImageWindowState* s = State()) {
        s->title = ImageTitle(s->isCluster != 0, s->name, s->name2, s->optics.tem.defocus, s->thickness,
                              s->sliceThickness, s->optics.tem.accVoltage);
        setWindowTitle(QString::fromStdString(s->title));
    }
}

void CImgView::Show_Image_Control()
{
    ImageWindowState* s = State();
    if (!s)
        return;
    if (!m_panel) {
        m_panel = new CDialogCnt(this);
        TakeWindowPanelValues(m_panel->m_fields, s->panel);
    }
    if (!m_panel->isVisible()) {
        SeedImageControl(m_panel->m_fields, *s);
        if (owner_) {
            Show_Thickness(m_panel->m_fields, *s, owner_->record);
            owner_->setWindowTitle(QString::fromStdString(owner_->record.caption));
        }
        ImgViewUpdateTitle();
        // Placed before it shows, so that it opens where it is put: shown
        // first, it would open where the window manager puts a dialog of
        // its own accord (centred on the main window), and a busy window
        // manager may leave it there, over the captions the place chosen
        // keeps in sight.
        PlaceImageControl();
        m_panel->show();
        m_panel->UpdateData(false);
        m_panel->KeepShownValues();
        return;
    }
    // Shown already: brought forward where the user has it.
    if (m_panel->isMinimized())
        m_panel->showNormal();
    m_panel->raise();
}

void CImgView::ImgViewRepositionImageControl()
{
    if (!m_panel || !m_panel->isVisible())
        return;
    PlaceImageControl();
}

void CImgView::PlaceImageControl()
{
    if (!m_panel)
        return;
    // Beside the window, and whole on the screen; clear of the Menus panel,
    // the other panels and the other windows' captions where there is room,
    // cascading from the newest panel where there is none.
    CHavrelView* view = MainView();
    QWidget* frame = FrameOf(this);
    if (!view || !view->isVisible() || !frame || frame == this) {
        PlaceBeside(m_panel, this);
        return;
    }
    // Opening with an image just asked for: the two placed together, the
    // image where its picture and its panel beside it both stay in sight.
    if (!m_panel->isVisible() && view->PlaceWithItsPanel(this, m_panel))
        return;
    PlaceFrameBeside(m_panel, ScreenFrameOf(frame));
}

void CImgView::moveEvent(QMoveEvent* event)
{
    CResultView::moveEvent(event);
    ImgViewRepositionImageControl();
}

ImageApplyTargets CImgView::Targets()
{
    ImageApplyTargets t;
    CHavrelView* view = MainView();
    if (!view || !owner_)
        return t;
    CHavrelApp& app = view->App();
    t.diffraction = &owner_->record;
    t.imaging = &owner_->imaging;
    if (CPrptView* cluster = owner_->ClusterOwner())
        t.cluster = ClusterDisplayLink{&cluster->specimen.zone.rotation, &cluster->specimen.shiftX,
                                       &cluster->specimen.shiftY, &cluster->specimen.dispMag};
    t.app = &app;
    t.cutOffIntensity = app.cutOffIntensity;
    t.cpuImaging = app.imagingMode;
    // The focus offset of the image's own lower amorphous layer: the run's
    // value, which the window keeps (the application's is cleared when the
    // New Cluster run ends, and every later apply must keep the offset).
    const ImageWindowState* s = State();
    t.lowerAmorphousThickness = s ? s->clusterInfo[3] : app.amorphousLower;
    t.table = &app;
    return t;
}

void CImgView::AfterApply(const ImageApplyResult& r, ImageControlFields& f)
{
    ImageWindowState* s = State();
    if (!s || !owner_)
        return;
    if (r.patternChanged)
        owner_->Draw_Pattern();
    CPrptView* cluster = owner_->ClusterOwner();
    if (r.clusterChanged && cluster) {
        cluster->RenderProjectedPotential();
        cluster->update();
    }
    setWindowTitle(QString::fromStdString(s->title));
    if (CCtfDisplay* ctf = CtfDisplay())
        ctf->SetAperture(s->optics.tem.objAperture);
    ImgViewRefreshCtfDisplay();
    if (r.applyDose) {
        WaitCursor wait;
        Apply_Dose(f, *s);
    }
    RefreshPicture();
    if (m_ftView)
        ImgViewTransformToFt();
}

ImageApplyResult CImgView::ApplyImageControl(ImageControlFields& f)
{
    ImageApplyResult r;
    ImageWindowState* s = State();
    CHavrelView* view = MainView();
    if (!s || !view || !owner_)
        return r;
    CHavrelApp& app = view->App();
    ImageApplyTargets t = Targets();
    const bool ownRun = !CRunGuard::Instance().Busy();
    {
        std::unique_ptr<WaitCursor> wait;
        if (!app.imagingMode)
            wait = std::make_unique<WaitCursor>();
        // An image that must be formed (the one a run puts back once it has
        // ended) keeps the windows painted and takes no stop.
        PaintingOnly painting;
        std::unique_ptr<CRunWatch> watch;
        if (!unstoppableImage_)
            watch = TccImageWatch();
        t.control = unstoppableImage_ && !app.imagingMode ? static_cast<RunControl*>(&painting) : watch.get();
        app.SelectCudaDevice();
        r = Apply_Image_Control(f, *s, t);
    }
    if (r.stopped) {
        // The earlier image, as it was; a run of its own says so.
        RefreshPicture();
        if (ownRun)
            CRunGuard::Instance().EndNote(kApplyStoppedNote);
        return r;
    }
    AfterApply(r, f);
    return r;
}

std::unique_ptr<CRunWatch> CImgView::TccImageWatch()
{
    CHavrelView* view = MainView();
    if (!view || view->App().imagingMode)
        return nullptr;
    const bool partOfRun = CRunGuard::Instance().Busy();
    auto watch = std::make_unique<CRunWatch>(view->runFlag, view->App().abortMode, this);
    if (!partOfRun)
        watch->Show(kCalcProgressText);
    return watch;
}

bool CImgView::StepThickness(ImageControlFields& f, bool up, bool* stopped)
{
    if (stopped)
        *stopped = false;
    ImageWindowState* s = State();
    CHavrelView* view = MainView();
    if (!s || !owner_ || !view)
        return false;
    ImageApplyTargets t = Targets();
    ImageApplyResult r;
    view->App().SelectCudaDevice();
    // A step that does nothing starts no run.
    int next = 0;
    if (!NextThicknessIndex(owner_->record, up, next))
        return false;
    bool stepped = false;
    const bool ownRun = !CRunGuard::Instance().Busy();
    {
        const std::unique_ptr<CRunWatch> watch = TccImageWatch();
        t.control = watch.get();
        stepped = Step_Thickness(f, *s, t, up, &r);
    }
    if (!stepped)
        return false;
    if (r.stopped) {
        if (stopped)
            *stopped = true;
        RefreshPicture();
        if (ownRun)
            CRunGuard::Instance().EndNote(kStepStoppedNote);
        return true;
    }
    owner_->setWindowTitle(QString::fromStdString(owner_->record.caption));
    r.patternChanged = true;  // the pattern of the new slice
    AfterApply(r, f);
    ImgViewRefreshLinkedView();
    return true;
}

void CImgView::ImgViewRefreshLinkedView()
{
    CHavrelView* view = MainView();
    if (!owner_ || !view)
        return;
    const DiffractionRecord& d = owner_->record;
    if (d.sliceIndexA.empty() || d.sliceIndexB.empty())
        return;
    // Atoms consumed down to the shown slice (slice numbers from 1).
    const int k = d.sliceIndex - 1;
    if (k < 0 || k >= static_cast<int>(d.sliceIndexC.size()))
        return;
    CrystalViewer* viewer = view->GetCrystalView();
    if (d.name != view->App().currentFile || !viewer || !viewer->ViewerWindow())
        return;
    // A = positions, B = sites of the depth-ordered atoms.
    viewer->MarkSliceAtoms(d.sliceIndexC[static_cast<std::size_t>(k)], d.sliceIndexB, d.sliceIndexA);
}

void CImgView::RestorePlainBeams()
{
    ImageWindowState* s = State();
    if (!s || !owner_ || owner_->record.waveRe.size() != owner_->record.GridSize())
        return;
    Apply_Phase_Plate(WaveInputOf(owner_->record), s->optics, s->beams, 0.0, 0.0, 0.0, 0.0);
}

void CImgView::ImgViewOnFtIft()
{
    CHavrelView* view = MainView();
    ImageWindowState* s = State();
    if (!view || !s || m_dib.Width() < 1)
        return;
    WaitCursor wait;
    const int w = m_dib.Width(), h = m_dib.Height();
    CHavrelApp& app = view->App();
    app.SelectCudaDevice();
    // Unequal power-of-two sides are reported; the FFT only for a size it takes.
    const bool fft = ChooseImageTransform(w, h) == ImageTransform::Fft;
    // The memory before the earlier transform goes: a refusal changes nothing.
    if (!MemoryForCommand(FtTransformWhat(w, h), FtTransformBytes(w, h, fft, view->App())))
        return;
    if (m_ftView) {
        if (QWidget* frame = FrameOf(m_ftView))
            frame->close();
        m_ftView = nullptr;
    }
    // Owned here until it is shown: a failure (reported) or an allocation
    // that fails leaves no window behind.
    auto owned = std::make_unique<FtView>(view, this);
    owned->pixelSize = s->mag > 0.0 ? 1.0 / s->mag : 0.0;
    owned->title = "FileName";
    if (!owned->TransformImage(m_dib, app, fft))
        return;
    FtView* ft = owned.release();
    m_ftView = ft;
    const QPoint at = FrameOf(this)->pos() + QPoint(10, 10);
    view->ShowResultWindow(ft, windowTitle().toStdString() + "+FT", at, QSize(w, h));
}

void CImgView::ImgViewTransformToFt()
{
    CHavrelView* view = MainView();
    if (!m_ftView || !view || m_dib.Width() < 1)
        return;
    if (!m_ftView->RefreshTransform(m_dib, view->App(), IsFftSize(m_dib.Width(), m_dib.Height())))
        return;
    // The refreshed transform is the one to look at: it carries the image's
    // new caption and becomes the active view, in front of its image.
    m_ftView->setWindowTitle(windowTitle() + "+FT");
    FrameOf(m_ftView)->raise();
    view->App().ActivateView(m_ftView.data());
}

void CImgView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    m_dib.Draw(&p, 0, 0);
    ImageWindowState* s = State();
    CHavrelView* view = MainView();
    if (!OverlayOn() || !s || !view)
        return;
    const ColourTable& colours = view->App().colourTable;
    const std::vector<OverlayCircle> circles =
        OverlayCircles(DisplayGeometryOf(*s, s->optics.aStar, s->optics.bStar), s->axisX, s->axisY, s->elements, overlay);
    p.setBrush(Qt::NoBrush);
    p.setRenderHint(QPainter::Antialiasing, false);
    for (const OverlayCircle& c : circles) {
        const int colour = c.row < static_cast<int>(overlay.speciesColour.size())
                               ? overlay.speciesColour[static_cast<std::size_t>(c.row)]
                               : 0;
        const RgbColour rgb = colours[static_cast<std::size_t>(std::clamp(colour, 0, kColourTableSize - 1))];
        p.setPen(QPen(QColor(rgb.red, rgb.green, rgb.blue), 1));
        p.drawEllipse(QRect(c.left, c.top, c.right - c.left, c.bottom - c.top));
    }
}

void CImgView::BuildContextMenu(QMenu& menu) const
{
    QMenu* condition = menu.addMenu("Condition");
    condition->addAction("Image Control")->setData(kCtxImageControl);
    QMenu* calc = menu.addMenu("Calc");
    const ImageWindowState* s = State();
    if (s && s->isCluster == 0)
        calc->addAction("Fhkl")->setData(kCtxFhkl);
    calc->addAction("n-Images")->setData(kCtxNImages);
    QMenu* process = menu.addMenu("Process");
    process->addAction("FT/IFT")->setData(kCtxFtIft);
    QMenu* exportMenu = menu.addMenu("Export");
    exportMenu->addAction("Export BMP (256 gray)")->setData(kCtxExportBmp);
    exportMenu->addAction("Export TIFF (256 gray)")->setData(kCtxExportTif);
    exportMenu->addAction("Export TIFF (16 bit gray)")->setData(kCtxExportTif16);
    exportMenu->addAction("Export Raw (32 bit float)")->setData(kCtxExportRaw);
    exportMenu->addAction("Save  Exit Wave TIFF(16 bit)")->setData(kCtxExportExitWave);
}

void CImgView::RunContextCommand(int id)
{
    switch (id) {
    case kCtxImageControl:
        Show_Image_Control();
        break;
    case kCtxFhkl:
        if (CHavrelView* v = MainView())
            v->OnFhkl();
        break;
    case kCtxFtIft:
        RunCommand([this] { ImgViewOnFtIft(); });
        break;
    case kCtxExportBmp:
        OnExportBmp256gray();
        break;
    case kCtxNImages:
        OnNImages();
        break;
    case kCtxExportTif:
        OnExportTiff();
        break;
    case kCtxExportTif16:
        OnExportTiff16();
        break;
    case kCtxExportRaw:
        OnExportRaw();
        break;
    case kCtxExportExitWave:
        OnExportExitwavetiff();
        break;
    default:
        break;
    }
}

void CImgView::contextMenuEvent(QContextMenuEvent* event)
{
    ExecContextMenu(*this, *event, [this](QMenu& m) { BuildContextMenu(m); },
                    [this](int id) { RunContextCommand(id); });
}

void CImgView::OnActivateView(bool activate, CView* activateView, CView* deactiveView)
{
    if (activate) {
        FrameOf(this)->raise();
        // Its own panel comes to the front with it: among panels that all
        // read "Image Control", the one in front is the active image's.
        if (m_panel && m_panel->isVisible() && !m_panel->isMinimized())
            m_panel->raise();
    }
    CResultView::OnActivateView(activate, activateView, deactiveView);
}

CCtfDisplay* CImgView::CtfDisplay() const
{
    CHavrelView* view = MainView();
    return view ? dynamic_cast<CCtfDisplay*>(view->GetCtfDisplay()) : nullptr;
}

void CImgView::ImgViewRefreshCtfDisplay()
{
    CCtfDisplay* ctf = CtfDisplay();
    if (!ctf)
        return;
    // Called after this window's aberrations went to the CTF copies.
    ctf->ShowAppCopies();
    if (!ctf->IsShown())
        return;
    ctf->DrawCtfDisplay();
    ctf->PaintCtfWindow();
}

void CImgView::ImgViewActivateCompanion()
{
    if (CCtfDisplay* ctf = CtfDisplay())
        if (QMdiSubWindow* frame = ctf->WindowFrame())
            frame->raise();
}

void CImgView::ImgViewStoreAberrationsToApp()
{
    ImageWindowState* s = State();
    CHavrelView* view = MainView();
    if (!s || !view)
        return;
    StoreCtfCopies(*s, m_panel ? m_panel->m_fields.m_ppOn : s->panel.ppOn, view->App());
    if (CCtfDisplay* ctf = CtfDisplay())
        ctf->SetAperture(s->optics.tem.objAperture);
}

void CImgView::OnShowCtf()
{
    CHavrelView* view = MainView();
    CCtfDisplay* ctf = CtfDisplay();
    ImageWindowState* s = State();
    if (!view)
        return;
    if (!ctf || !s) {
        view->OnShowCtf();
        return;
    }
    if (ctf->ShowCtfWindow()) {
        StoreImageAberrations(*s, m_panel ? m_panel->m_fields.m_ppOn : s->panel.ppOn, view->App());
        // The display shows this window's transfer function at once, not the
        // copies of whichever window was applied or activated last.
        ImgViewStoreAberrationsToApp();
        ImgViewRefreshCtfDisplay();
    }
}

void CImgView::OnNImages()
{
    ImageWindowState* s = State();
    if (!s || !owner_)
        return;
    const double defocus = s->optics.tem.defocus;
    QPointer<CImgView> self(this);
    owner_->Play_Defocus_Series(m_slot, [self, defocus](bool) {
        if (!self || !self->m_panel || !self->m_panel->isVisible())
            return;
        // The defocus of before comes back whole, also after a series the
        // user stopped (with Shift perhaps still held).
        self->m_panel->m_fields.m_df = static_cast<float>(defocus);
        self->unstoppableImage_ = true;
        self->m_panel->Apply_Image_Control();
        if (self)
            self->unstoppableImage_ = false;
    });
}

// The save dialog of an export; its one question covers every file the
// export writes for the chosen name (`written`).
std::string CImgView::AskExportFile(const char* extension, const char* filter, FilesWritten written)
{
    CHavrelView* view = MainView();
    if (!view)
        return {};
    CHavrelApp& app = view->App();
    const std::string chosen = AskSaveFile(this, app.exportFolder, SaveFileSpec{extension, filter, std::move(written)});
    if (!chosen.empty())
        app.exportFolder = std::filesystem::path(chosen).parent_path().string();
    return chosen;
}

ConditionTextExtras CImgView::SideTextExtras() const
{
    ConditionTextExtras extras;
    if (owner_) {
        extras.sliceIndex = owner_->record.sliceIndex;
        extras.amorphousElement = owner_->record.amorphousElement;
        extras.amorphousFill = static_cast<int>(owner_->record.amorphousFill);
    }
    return extras;
}

void CImgView::Write_Condition_Text(const std::string& path)
{
    if (ImageWindowState* s = State())
        ::Write_Condition_Text(*s, SideTextExtras(), path);
}

void CImgView::Write_Exit_Wave_Text(const std::string& path, const ExitWaveExtremes& extremes)
{
    if (ImageWindowState* s = State())
        ::Write_Exit_Wave_Text(*s, SideTextExtras(), path, extremes);
}

namespace {

// A picture with its side text (when `sideText` holds a path).
std::vector<ExportFile> WithSideText(ExportFile picture, const CImgView& w, const std::string& sideTextPath)
{
    std::vector<ExportFile> files{std::move(picture)};
    if (!sideTextPath.empty())
        files.push_back(w.ConditionTextFile(sideTextPath));
    return files;
}

} // namespace

bool CImgView::Export_Image_BMP(const std::string& path, const std::string& sideTextPath)
{
    ImageWindowState* s = State();
    return s && Write_Export_Files(WithSideText(Bmp_File(*s, path), *this, sideTextPath)) == FrameWrite::Written;
}

bool CImgView::Export_Image_16TIF(const std::string& path, const std::string& sideTextPath)
{
    ImageWindowState* s = StateOnDevice(*this);
    if (!s)
        return false;
    // The raster first: its noise sets the dose the side text gives.
    const std::vector<uint16_t> raster = ExportRaster16(*s);
    return Write_Export_Files(WithSideText(Tif16_File(raster, s->dispSize, path), *this, sideTextPath)) ==
           FrameWrite::Written;
}

bool CImgView::Write_Raw32_File(const std::string& path, const std::string& sideTextPath)
{
    ImageWindowState* s = StateOnDevice(*this);
    if (!s)
        return false;
    const std::vector<float> raster = ExportRasterFloat(*s);
    if (s->dispSize < 1) {
        AfxMessageBox(WithFileName(kCantOpenFileMessage, path) + "\n" + kNoPictureMessage);
        return false;
    }
    return Write_Export_Files(WithSideText(Raw32_File(raster, s->dispSize, path), *this, sideTextPath)) ==
           FrameWrite::Written;
}

void CImgView::OnExportTiff()
{
    if (ShiftKeyHeld()) {
        Export_Thickness_Series_TIFF();
        return;
    }
    ImageWindowState* s = State();
    if (!s)
        return;
    const std::string path = AskExportFile("TIF", "TIF Files (*.TIF)", PictureAndSideText);
    if (path.empty())
        return;
    // The picture and the side text that describes it are replaced together.
    Write_Export_Files({Tif8_File(*s, path), ConditionTextFile(SideTextPath(path))});
}

ExportFile CImgView::ConditionTextFile(const std::string& sideTextPath) const
{
    const ImageWindowState* s = State();
    return Side_Text_File(s ? Condition_Text(*s, SideTextExtras()) : std::string(), sideTextPath);
}

void CImgView::OnExportTiff16()
{
    if (ShiftKeyHeld()) {
        Export_Thickness_Series_16TIF();
        return;
    }
    if (!State())
        return;
    const std::string path = AskExportFile("TIF", "16 bit TIF Files (*.TIF)", PictureAndSideText);
    if (path.empty())
        return;
    WaitCursor wait;
    Export_Image_16TIF(path, SideTextPath(path));
}

void CImgView::OnExportRaw() { Export_Image_Raw32(); }

void CImgView::Export_Image_Raw32()
{
    if (ShiftKeyHeld()) {
        Export_Series_Raw32();
        return;
    }
    if (!State())
        return;
    const std::string path = AskExportFile("Raw", "32 bit float image (*.Raw)", PictureAndSideText);
    if (path.empty())
        return;
    WaitCursor wait;
    Write_Raw32_File(path, SideTextPath(path));
}

void CImgView::OnExportBmp256gray()
{
    if (ShiftKeyHeld()) {
        Export_Series_BMP();
        return;
    }
    CHavrelView* view = MainView();
    if (!view)
        return;
    ExportDibAsBmpWith(view->App(), m_dib, this, PictureAndSideText, [this](const std::string& chosen) {
        return std::vector<ExportFile>{ConditionTextFile(SideTextPath(chosen))};
    });
}

void CImgView::OnExportExitwavetiff()
{
    ImageWindowState* s = State();
    CHavrelView* view = MainView();
    if (!s || !view || !owner_)
        return;
    // The chosen name itself is not written: its three images and side text are.
    const std::string path = AskExportFile("TIF", "16 bit TIF Files (*.TIF)", [](const std::string& chosen) {
        const ExitWaveNames names = ExitWaveFileNames(chosen);
        return std::vector<std::string>{names.amplitude, names.sine, names.cosine, names.text};
    });
    if (path.empty())
        return;
    RunScope run("Exit wave export");
    if (!run)
        return;
    WaitCursor wait;
    CHavrelApp& app = view->App();
    app.SelectCudaDevice();
    Export_Exit_Wave(*s, owner_->record.waveRe, owner_->record.waveIm, SideTextExtras(), path, app);
}

void CImgView::Export_Series_BMP() { ExportThicknessSeries(SeriesFormat::Bmp, "BMP", "BMP Files (*.BMP)"); }

void CImgView::Export_Thickness_Series_TIFF()
{
    ExportThicknessSeries(SeriesFormat::Tif8, "TIF", "8bit TIFF Files (*.TIF)");
}

void CImgView::Export_Thickness_Series_16TIF()
{
    ExportThicknessSeries(SeriesFormat::Tif16, "TIF", "16bit TIFF Files (*.TIF)");
}

void CImgView::Export_Series_Raw32()
{
    ExportThicknessSeries(SeriesFormat::Raw32, "Raw", "float image series Files (*.Raw)");
}

void CImgView::ExportThicknessSeries(SeriesFormat format, const char* extension, const char* filter)
{
    if (!State() || !owner_)
        return;
    // Asked once, before any frame is written, about every frame and side
    // text of the series that exists (the chosen name itself is not written).
    QPointer<CImgView> asking(this);
    const std::string path = AskExportFile(extension, filter, [asking, format](const std::string& chosen) {
        return asking && asking->owner_ ? ThicknessSeriesFiles(format, asking->owner_->record, chosen)
                                        : std::vector<std::string>{};
    });
    if (path.empty())
        return;
    ImageWindowState* s = State();
    if (!s || !owner_)
        return;
    RunScope run("Thickness series export");
    if (!run)
        return;
    // Every frame is formed by the panel's apply with all its current values.
    if (!m_panel)
        Show_Image_Control();
    if (!m_panel)
        return;
    QPointer<CImgView> self(this);
    ThicknessSeriesHooks hooks;
    // Whether the user stopped the last frame's image (it was not formed).
    auto imageStopped = std::make_shared<bool>(false);
    hooks.formImage = [self, imageStopped] {
        *imageStopped = false;
        if (!self || !self->m_panel || !self->owner_)
            return;
        if (ImageWindowState* st = self->State()) {
            Show_Thickness(self->m_panel->m_fields, *st, self->owner_->record);
            self->owner_->setWindowTitle(QString::fromStdString(self->owner_->record.caption));
        }
        *imageStopped = !self->m_panel->Apply_Image_Control();
        self->repaint();
    };
    hooks.imageStopped = [imageStopped] { return *imageStopped; };
    // The slice shown before comes back whole, also after a stop.
    hooks.restoreImage = [self, form = hooks.formImage] {
        if (!self)
            return;
        self->unstoppableImage_ = true;
        form();
        if (self)
            self->unstoppableImage_ = false;
    };
    hooks.sideText = [self] {
        const ImageWindowState* st = self ? self->State() : nullptr;
        return st ? Condition_Text(*st, self->SideTextExtras()) : std::string();
    };
    WaitCursor wait;
    // The frames show their progress; stopped by the user, the series ends
    // after the last whole frame.
    std::unique_ptr<CRunWatch> watch;
    if (CHavrelView* view = MainView()) {
        watch = std::make_unique<CRunWatch>(view->runFlag, view->App().abortMode, this);
        watch->Show(kCalcProgressText);
        hooks.control = watch.get();
    }
    const ThicknessSeriesOutcome out = Export_Thickness_Series(format, *s, owner_->record, path, hooks);
    watch.reset();
    if (self)
        ImgViewRefreshLinkedView();
    // A series the user stopped says what it wrote, once its run has ended.
    if (out.aborted) {
        const std::string note = ThicknessSeriesStoppedNote(out.framesWritten, out.frames);
        LogLine("Thickness series export: " + note);
        CRunGuard::Instance().EndNote(note);
    }
}
