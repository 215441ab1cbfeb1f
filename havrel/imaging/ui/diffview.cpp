#include "havrel/imaging/ui/diffview.h"

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPainter>
#include <algorithm>
#include <memory>
#include <optional>

#include "havrel/core/havrel_app.h"
#include "havrel/core/message_sink.h"
#include "havrel/core/text_format.h"
#include "havrel/core/ui/abortwatch.h"
#include "havrel/core/ui/context_menu.h"
#include "havrel/core/ui/havrelview.h"
#include "havrel/core/ui/window_placement.h"
#include "havrel/core/ui/runguard.h"
#include "havrel/core/ui/runwatch.h"
#include "havrel/imaging/diffraction_pattern.h"
#include "havrel/imaging/defocus_series.h"
#include "havrel/imaging/image_control.h"
#include "havrel/imaging/image_export.h"
#include "havrel/imaging/stem_accumulation.h"
#include "havrel/imaging/ui/bmpexport.h"
#include "havrel/imaging/ui/dialogcnt.h"
#include "havrel/imaging/ui/defocusseriesplayer.h"
#include "havrel/imaging/ui/dialogdff.h"
#include "havrel/imaging/ui/dlgnimg.h"
#include "havrel/imaging/ui/dlgcbdcnt.h"
#include "havrel/imaging/ui/imgview.h"
#include "havrel/imaging/ui/label_font.h"
#include "havrel/multislice/ui/prptview.h"
#include "havrel/res/command_ids.h"

namespace {

// What a run stopped by the user kept, as the note at the mouse says it.
constexpr const char* kImageStoppedNote = "Stopped: the pattern is kept; no image was formed.";

std::string NImagesStoppedNote(int made, int count)
{
    if (made <= 0)
        return "Stopped: the pattern is kept; no image was formed.";
    return StrPrintf("Stopped: %d of %d images formed and kept.", made, count);
}

QColor Colour(const CHavrelView* view, int entry)
{
    const RgbColour c = view ? view->App().colourTable[static_cast<std::size_t>(entry)]
                             : DrawingColours()[static_cast<std::size_t>(entry)];
    return QColor(c.red, c.green, c.blue);
}

// The base name a saved defocus series writes under, asked once before the
// series starts with one question about every frame and the side text it
// would replace; empty when the series saves nothing (or the dialog was
// cancelled: the series then runs without saving).
// The base name of a series' files: empty for a series that saves nothing,
// nullopt when the user cancelled the save dialog (or declined to replace
// the files): then the series does not run.
std::optional<std::string> AskSeriesBase(QWidget* parent, const std::string& folder, const DefocusSeriesPlan& plan,
                                         int saveMode, const char* bmpFilter)
{
    if (saveMode != kSeriesSaveBmp && saveMode != kSeriesSaveTif16)
        return std::string();
    SaveFileSpec spec = saveMode == kSeriesSaveBmp ? SaveFileSpec{"BMP", bmpFilter, {}}
                                                   : SaveFileSpec{"TIF", "TIF(16bit gray) (*.TIF)", {}};
    spec.written = [plan, saveMode](const std::string& chosen) { return DefocusSeriesFiles(plan, chosen, saveMode); };
    const std::string chosen = AskSaveFile(parent, folder, spec);
    if (chosen.empty())
        return std::nullopt;
    return SeriesBaseName(chosen);
}

} // namespace

CDiffView::CDiffView(CHavrelView* mainView, CPrptView* owner, DiffractionRecord r)
    : DiffractionWindow(mainView, owner), record(std::move(r)), owner_(owner), m_diffDlg(new CDialogDff(this)),
      m_cbdDlg(new CDLGCBDcnt(this))
{
    setObjectName("diffractionWindow");
    AddCommand(ID_CONDITION_DIFF_INDEX, [this] { OnDiffIndex(); });
    AddCommand(ID_EXPORT_BMP, [this] { DiffViewSaveDib(); });
    AddCommand(ID_CALC_N_IMAGES, [this] { OnNImages(); });
    AddCommand(ID_CALC_IMAGE, [this] { OnImage(); }, [this] { return HasWave(); });
    // The TEM dialog runs from here with its voltage lock argument 1.
    AddCommand(ID_CONDITION_TEM, [this] {
        if (CHavrelView* view = MainView())
            view->RunTemConditionsDialog(1);
    });
}

CDiffView::~CDiffView()
{
    BeginTeardown();
    // Its image windows go with it (while the main view closes, it deletes
    // every window itself).
    CHavrelView* view = MainView();
    const bool viewClosing = !view || view->IsClosing();
    for (QPointer<CImgView>& w : imageViews_)
        if (w && !viewClosing) {
            QWidget* frame = qobject_cast<QMdiSubWindow*>(w->parentWidget());
            delete (frame ? frame : static_cast<QWidget*>(w.data()));
        }
    if (owner_ && record.slot >= 0 && owner_->diffViews.At(record.slot) == this)
        owner_->DiffractionWindowClosed(record.slot);
}

CPrptView* CDiffView::ClusterOwner() const { return owner_.data(); }

CImgView* CDiffView::ImageView(int slot) const
{
    return slot >= 0 && slot < ImageWindowSlots::kSlots ? imageViews_[static_cast<std::size_t>(slot)].data() : nullptr;
}

void CDiffView::Move_Image_Windows(int x, int y, CImgView* skip)
{
    QWidget* own = qobject_cast<QMdiSubWindow*>(parentWidget());
    for (QPointer<CImgView>& w : imageViews_) {
        if (!w || w.data() == skip)
            continue;
        QWidget* frame = qobject_cast<QMdiSubWindow*>(w->parentWidget());
        if (!frame)
            frame = w.data();
        MoveSubWindowTo(frame, QPoint(x + 10, y));
        if (own)
            frame->stackUnder(own);
        w->ImgViewRepositionImageControl();
    }
}

void CDiffView::ImageWindowClosed(int slot, CImgView* window)
{
    if (slot < 0 || slot >= ImageWindowSlots::kSlots || imageViews_[static_cast<std::size_t>(slot)] != window)
        return;
    imaging.imageSlots.MarkClosed(slot);
    imageViews_[static_cast<std::size_t>(slot)] = nullptr;
}

void CDiffView::Calc_Image_Now()
{
    bool stopped = false;
    FormImageInRun(nullptr, &stopped);
    if (stopped) {
        // Said at the mouse once the run has ended.
        LogLine(std::string("Image: ") + kImageStoppedNote);
        CRunGuard::Instance().EndNote(kImageStoppedNote);
    }
}

CImgView* CDiffView::FormImageInRun(RunControl* run, bool* stopped)
{
    if (stopped)
        *stopped = false;
    CHavrelView* view = MainView();
    if (!view || record.waveRe.size() != record.GridSize() || record.GridSize() == 0)
        return nullptr;
    CHavrelApp& app = view->App();
    // A TCC image of many beams takes its time: without a run to belong to,
    // it is a run of its own with the progress dialog and the abort box;
    // inside a watched run it is a part of that run (the run's watch, no
    // second progress dialog over the run's).
    std::unique_ptr<CRunWatch> own;
    if (!run && app.imagingMode == 0) {
        own = std::make_unique<CRunWatch>(view->runFlag, app.abortMode, this);
        own->Show(kCalcProgressText);
        run = own.get();
    }
    ImagingAppInputs inputs = ImagingAppInputs::FromSettings(app);
    CalcImageOutcome out;
    // A check point before the image: the windows the run has just made
    // paint, and a stop asked for meanwhile makes no image.
    if (run && !run->KeepRunning()) {
        out.stopped = true;
    } else {
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        app.SelectCudaDevice();
        out = FormFirstImage(record, imaging, app, inputs, app, run);
        QGuiApplication::restoreOverrideCursor();
    }
    if (out.stopped) {
        if (stopped)
            *stopped = true;
        return nullptr;
    }
    QWidget* frame = qobject_cast<QMdiSubWindow*>(parentWidget());
    CImgView* w = ShowFormedImage(out, (frame ? frame->pos() : pos()) + QPoint(10, 10));
    if (!w)
        return nullptr;
    app.ActivateView(w);
    if (out.openImageControl)
        w->Show_Image_Control();
    return w;
}

CImgView* CDiffView::ShowFormedImage(const CalcImageOutcome& out, QPoint at, QSize clientSize,
                                     const std::vector<QRect>& layout)
{
    CHavrelView* view = MainView();
    if (!view || out.slot < 0)
        return nullptr;
    if (!out.imageValid) {
        // The failure has been reported; no picture is shown as an image.
        if (out.newWindow)
            imaging.imageSlots.MarkClosed(out.slot);
        return nullptr;
    }
    CImgView* w = ImageView(out.slot);
    if (!w) {
        w = new CImgView(view, this, out.slot);
        imageViews_[static_cast<std::size_t>(out.slot)] = w;
        const ImageWindowState* s = imaging.imageSlots.At(out.slot);
        view->ShowResultWindow(w, s->title, at, clientSize.isValid() ? clientSize : QSize(s->dispSize, s->dispSize),
                               true, {}, layout);
        if (auto* sub = qobject_cast<QMdiSubWindow*>(w->parentWidget()))
            sub->raise();
    } else {
        w->overlay = BuildOverlayTables(imaging.imageSlots.At(out.slot)->elements);
    }
    w->ImgViewUpdateTitle();
    w->RefreshPicture();
    return w;
}

void CDiffView::Draw_Pattern()
{
    const DiffractionRecord& d = record;
    const int S = d.dispSize;
    if (d.resultKind == 2) {
        // A CBED result: the centred pattern of the shown slice.
        if (Render_Centred_Pattern(d, d.accumIndex, S, m_dib))
            update();
        return;
    }
    if (d.resultKind == 3) {
        // A STEM result: the annular-detector image of the last slice over
        // the whole picture (one scan line of the image across its width),
        // scaled to its maximum times the "CBD" panel's brightness.
        const double mx = d.stemMax[0];
        if (!d.stemImage1.empty() && d.stemWidth > 0 && mx > 0.0 &&
            Render_Stem_8bit(d, d.stemImage1.data(), 256.0 / d.stemWidth, m_cbdDlg->m_brightness * 255.0 / mx,
                             m_dib))
            update();
        return;
    }
    if (S < 1)
        return;
    QImage picture(S, S, QImage::Format_RGB32);
    if (picture.isNull())
        AfxMessageBox("Bit set failed");
    else
        picture.fill(Qt::white);

    if (!picture.isNull()) {
        const CHavrelView* view = MainView();
        const CDialogDff& panel = *m_diffDlg;
        QPainter dc(&picture);
        dc.setRenderHint(QPainter::Antialiasing, false);
        dc.setRenderHint(QPainter::TextAntialiasing, false);
        dc.setFont(PatternLabelFont());
        dc.setBackgroundMode(Qt::TransparentMode);
        const QColor text = Colour(view, 9);
        const int half = S / 2;
        for (const DiffSpot& s : DiffPatternSpots(d, panel.m_labelMode)) {
            const int cx = half + s.x, cy = half - s.y;
            dc.setPen(QPen(Qt::black, 1));
            dc.setBrush(QBrush(Qt::black));
            dc.drawEllipse(QRect(cx - s.radius, cy - s.radius, 2 * s.radius, 2 * s.radius));
            if (!s.label.empty()) {
                dc.setPen(text);
                dc.drawText(QRect(cx - 16, cy + 3, 400, 40), Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip,
                            QString::fromStdString(s.label));
            }
        }
        dc.setBrush(Qt::NoBrush);
        auto circle = [&](const DiffCircle& c) {
            dc.setPen(QPen(Colour(view, c.colourEntry), 1));
            dc.drawEllipse(QRect(half + c.cx - c.radius, half + c.cy - c.radius, 2 * c.radius, 2 * c.radius));
        };
        if (panel.m_showAperture)
            circle(ApertureCircle(d));
        if (panel.m_showPhasePlate && panel.m_phasePlateActive) {
            circle(PhasePlateInnerCircle(d));
            circle(PhasePlateOuterCircle(d));
        }
    }

    if (picture.isNull() || !PatternPictureToDib(picture.constBits(), S, static_cast<int>(picture.bytesPerLine()), m_dib))
        AfxMessageBox("Bit get failed");
    update();
}

void CDiffView::ApplyDiffCondition(double diffMag, double minIntensity)
{
    record.diffMag = diffMag;
    record.minIntensity = minIntensity;
    Draw_Pattern();
}

void CDiffView::OnDiffIndex()
{
    if (record.resultKind != 0) {
        CDLGCBDcnt& cbd = *m_cbdDlg;
        if (!cbd.HasWindow()) {
            cbd.m_owner = this;
            cbd.show();
        }
        cbd.raise();
        return;
    }
    CDialogDff& panel = *m_diffDlg;
    if (!panel.HasWindow()) {
        panel.m_ownerKind = CDialogDff::kOwnerDiffraction;
        panel.m_owner = this;
        panel.m_diffMag = record.diffMag;
        panel.m_minIntensity = record.minIntensity;
    }
    QWidget* frame = qobject_cast<QMdiSubWindow*>(parentWidget());
    panel.ShowBeside(frame ? frame : static_cast<QWidget*>(this));
}

void CDiffView::DiffViewSaveDib()
{
    if (CHavrelView* view = MainView())
        ExportDibAsBmp(view->App(), m_dib, this);
}

void CDiffView::OnAlign()
{
    if (CPrptView* owner = owner_.data())
        owner->AlignDiffractionWindows();
}

void CDiffView::BuildContextMenu(QMenu& menu) const
{
    auto add = [](QMenu* m, const char* text, int id) { m->addAction(text)->setData(id); };
    QMenu* condition = menu.addMenu("Condition");
    add(condition, "Diff.Index", kMenuDiffIndex);
    QMenu* calc = menu.addMenu("Calc");
    if (!record.isCluster)
        add(calc, "Fhkl", kMenuFhkl);
    add(calc, "Image", kMenuImage);
    add(calc, "n-Images", kMenuNImages);
    QMenu* exportMenu = menu.addMenu("Export");
    add(exportMenu, "Export BMP (256 gray)", kMenuExportBmp);
    add(&menu, "Align", kMenuAlign);
}

void CDiffView::RunContextCommand(int id)
{
    switch (id) {
    case kMenuDiffIndex:
        OnDiffIndex();
        break;
    case kMenuFhkl:
        if (CHavrelView* view = MainView())
            view->OnFhkl();
        break;
    case kMenuImage:
        OnImage();
        break;
    case kMenuNImages:
        OnNImages();
        break;
    case kMenuExportBmp:
        DiffViewSaveDib();
        break;
    case kMenuAlign:
        OnAlign();
        break;
    default:
        break;
    }
}

void CDiffView::contextMenuEvent(QContextMenuEvent* event)
{
    ExecContextMenu(*this, *event, [this](QMenu& m) { BuildContextMenu(m); },
                    [this](int id) { RunContextCommand(id); });
}

void CDiffView::Render_Intensity_8bit()
{
    if (record.resultKind == 3) {
        // A STEM result keeps no pattern to show (its intensity is never
        // formed: every pixel 0, the picture went black); the panel's
        // brightness scales its image instead.
        Draw_Pattern();
        return;
    }
    if (m_dib.Width() != record.nx || m_dib.Height() != record.ny)
        Resize_Display_Dib();
    ::Render_Intensity_8bit(record, m_cbdDlg->m_brightness, m_dib);
}

void CDiffView::Resize_Display_Dib()
{
    if (record.nx > 0 && record.ny > 0)
        m_dib.Create(record.nx, record.ny);
}

void CDiffView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (record.resultKind == 0) {
        m_dib.Draw(&p, 0, 0);
        return;
    }
    // A CBED or STEM result: the central 1/z of the picture stretched over
    // the display; a zoom below 1 shows the whole picture.
    const int z = std::max(1, m_cbdDlg->m_diffMag);
    const int W = m_dib.Width(), H = m_dib.Height(), S = record.dispSize;
    const int w = std::max(1, W / z), h = std::max(1, H / z);
    m_dib.DrawRegion(&p, 0, 0, S, S, (W - w) / 2, (H - h) / 2, w, h);
}

void CDiffView::OnActivateView(bool activate, CView* activateView, CView* deactiveView)
{
    DiffractionWindow::OnActivateView(activate, activateView, deactiveView);
    if (activate)
        raise();
}

CDefocusSeriesPlayer* CDiffView::Play_Defocus_Series(int slot, std::function<void(bool completed)> finished)
{
    CHavrelView* view = MainView();
    if (!view || !ImageView(slot))
        return nullptr;
    // Refused at once while another run goes, before any dialog opens; the
    // player holds the guard itself from its start.
    if (!CRunGuard::Instance().MayStart(CRunGuard::RunCommandKind(ID_CALC_N_IMAGES)))
        return nullptr;
    CHavrelApp& app = view->App();
    CDlgNImg dialog(this);
    dialog.m_begin = app.defocusSeriesStart;
    dialog.m_end = app.defocusSeriesEnd;
    dialog.m_inc = app.defocusSeriesStep;
    dialog.m_imageSize = app.defocusSeriesDwellMs;
    dialog.m_dwellMode = 1;
    if (RunNImgDialog(dialog) != IDOK)
        return nullptr;
    app.defocusSeriesStart = dialog.m_begin;
    app.defocusSeriesEnd = dialog.m_end;
    app.defocusSeriesStep = dialog.m_inc;
    app.defocusSeriesDwellMs = dialog.m_imageSize;
    const DefocusSeriesPlan plan = PlanDefocusSeries(dialog.m_begin, dialog.m_end, dialog.m_inc, dialog.m_imageSize);
    if (record.sigma != app.sigma)
        AfxMessageBox(kSeriesKvChangedMessage);
    // Cancel in the save dialog ends the command: nothing plays.
    const std::optional<std::string> base =
        AskSeriesBase(this, app.exportFolder, plan, dialog.m_saveMode, "BMP(8bit gray) (*.BMP)");
    if (!base)
        return nullptr;
    auto* player = new CDefocusSeriesPlayer(this, slot, plan, *base, dialog.m_saveMode, std::move(finished));
    player->Start();
    return player;
}

void CDiffView::OnNImages()
{
    CHavrelView* view = MainView();
    if (!view || record.waveRe.size() != record.GridSize() || record.GridSize() == 0)
        return;
    // Every question comes first: refused at once while another run goes,
    // before any dialog opens; the guard is held from the checks that can
    // refuse the series through its computation.
    if (!CRunGuard::Instance().MayStart(CRunGuard::RunCommandKind(ID_CALC_N_IMAGES)))
        return;
    CHavrelApp& app = view->App();
    CDlgNImg dialog(this);
    dialog.m_begin = app.defocusSeriesStart;
    dialog.m_end = app.defocusSeriesEnd;
    dialog.m_inc = app.defocusSeriesStep;
    dialog.m_imageSize = app.defocusSeriesCount;
    dialog.m_dwellMode = 0;
    if (RunNImgDialog(dialog) != IDOK)
        return;
    app.defocusSeriesStart = dialog.m_begin;
    app.defocusSeriesEnd = dialog.m_end;
    app.defocusSeriesStep = dialog.m_inc;
    app.defocusSeriesCount = dialog.m_imageSize;
    if (record.sigma != app.sigma)
        AfxMessageBox(kSeriesKvChangedMessage);
    // The file dialog comes while every earlier image window is still open;
    // Cancel there ends the command: nothing is computed, closed or deleted.
    const DefocusSeriesPlan plan = PlanDefocusSeries(dialog.m_begin, dialog.m_end, dialog.m_inc, dialog.m_imageSize);
    const std::optional<std::string> chosenBase =
        AskSeriesBase(this, app.exportFolder, plan, dialog.m_saveMode, "BMP Files (*.BMP)");
    if (!chosenBase)
        return;
    const std::string base = *chosenBase;
    QPointer<CDiffView> self(this);
    RunScope run(ID_CALC_N_IMAGES);
    // The window may have gone while a dialog was open.
    if (!run || !self || record.waveRe.size() != record.GridSize() || record.GridSize() == 0)
        return;

    // Every frame needs an image window of its own: a series that does not
    // fit into the image slots it will have is refused, once, before it
    // computes and before any earlier image window is closed.
    int deleted = 0;
    if (dialog.m_deletePrevious)
        for (int i = 0; i < ImageWindowSlots::kSlots; ++i)
            deleted += imageViews_[static_cast<std::size_t>(i)] && imaging.imageSlots.IsOpen(i) ? 1 : 0;
    if (plan.count > imaging.imageSlots.FreeCount() + deleted) {
        AfxMessageBox(kTooManyWindowsMessage);
        return;
    }
    // The same field of view at the series size, for the length of the series.
    const double savedMag = app.imageMag;
    if (app.imageWindowSize > 0)
        app.imageMag = savedMag * dialog.m_imageSize / app.imageWindowSize;
    if (dialog.m_deletePrevious)
        for (QPointer<CImgView>& w : imageViews_)
            if (w) {
                QWidget* frame = qobject_cast<QMdiSubWindow*>(w->parentWidget());
                delete (frame ? frame : static_cast<QWidget*>(w.data()));
            }

    QWidget* own = qobject_cast<QMdiSubWindow*>(parentWidget());
    const QRect W = own ? own->geometry() : geometry();
    const int R = view->viewport() ? view->viewport()->width() : view->width();
    // The frames line up in rows, 5 pixels apart: steps of the framed size.
    // They start below this window's caption, which stays in sight.
    const QMargins frameMargins = own ? own->contentsMargins() : QMargins();
    const int x0 = W.left() + 70, y0 = W.top() + frameMargins.top();
    const int framedWidth = plan.size + frameMargins.left() + frameMargins.right();
    const int framedHeight = plan.size + frameMargins.top() + frameMargins.bottom();
    // Moved as a whole, where the rows leave the other windows' captions and
    // the panels in sight, nearest to that place.
    auto rowsAt = [&](QPoint o) {
        std::vector<QRect> frames;
        for (int f = 0; f < plan.count; ++f) {
            const SeriesSpot s = SeriesWindowSpot(o.x(), o.y(), f, framedWidth, framedHeight, R);
            frames.emplace_back(s.x, s.y, framedWidth, framedHeight);
        }
        return frames;
    };
    std::vector<QRect> frames = rowsAt(view->FreeOriginFor(QPoint(x0, y0), rowsAt));
    // Rows that do not fit into the view would pile up where the view ends,
    // caption over caption: the frames go down a diagonal instead, one
    // caption apart and no larger than the view leaves them, so that every
    // caption and close box shows.
    const QRect viewArea = view->viewport() ? view->viewport()->rect() : QRect();
    if (view->isVisible() && !std::all_of(frames.begin(), frames.end(), [&](const QRect& r) {
            return viewArea.contains(r);
        })) {
        // The places are tried on several threads: the caption's height is
        // read once, here.
        const int caption = view->CaptionHeight(own);
        auto cascadeAt = [&](QPoint o) {
            return CascadeFrames(plan.count, QSize(framedWidth, framedHeight), o, viewArea, caption);
        };
        frames = cascadeAt(view->FreeOriginFor(QPoint(x0, y0), cascadeAt));
    }
    // Stopped by the user, the series ends after the last whole frame.
    CRunWatch watch(view->runFlag, app.abortMode, this);
    watch.Show(kCalcProgressText);
    int made = 0;
    bool stopped = false;
    for (int f = 0; f < plan.count; ++f) {
        watch.SetPos(RunPosition(f, plan.count));
        if (!watch.KeepRunning()) {
            stopped = true;
            break;
        }
        const double df = plan.Defocus(f);
        // The condition of this window is the application's current one, at the frame's defocus.
        const double sigma = record.sigma;
        record.tem = app.tem;
        record.tem.defocus = df;
        ImagingAppInputs inputs = ImagingAppInputs::FromSettings(app);
        inputs.imageWindowSize = plan.size;
        inputs.sigma = sigma;  // warned once above
        CalcImageOutcome out;
        {
            // The frame's pairs have the series' check points and move its
            // bar over the frame's part.
            RunPart frame(&watch, f, 1, plan.count);
            QGuiApplication::setOverrideCursor(Qt::WaitCursor);
            app.SelectCudaDevice();
            out = FormFirstImage(record, imaging, app, inputs, app, &frame);
            QGuiApplication::restoreOverrideCursor();
        }
        // Stopped inside the frame: the whole frames stay, no window for this one.
        if (out.stopped) {
            stopped = true;
            break;
        }
        // A frame without a window of its own (the slots ran out) ends the series.
        if (!out.newWindow)
            break;
        const QRect spot = frames[static_cast<std::size_t>(f)];
        // The frames' places were weighed together above.
        CImgView* w = ShowFormedImage(out, spot.topLeft(), spot.size().shrunkBy(frameMargins), frames);
        if (!w)
            continue;
        ++made;
        ImageWindowState* s = w->State();
        if (CDialogCnt* panel = w->Panel(); panel && panel->m_fields.m_takeEffect && s) {
            Apply_Dose(panel->m_fields, *s);
            w->RefreshPicture();
        }
        w->repaint();
        app.ActivateView(w);
        SeriesFrameWriters writers;
        writers.bmp = [w](const std::string& path, const std::string& text) { return w->Export_Image_BMP(path, text); };
        writers.tif16 = [w](const std::string& path, const std::string& text) {
            return w->Export_Image_16TIF(path, text);
        };
        if (!SaveSeriesFrame(base, dialog.m_saveMode, f, df, writers))
            break;
        watch.SetPos(RunPosition(f + 1, plan.count));
    }
    app.imageMag = savedMag;
    // What the series kept, said at the mouse once its run has ended.
    if (stopped) {
        const std::string note = NImagesStoppedNote(made, plan.count);
        LogLine("n-Images: " + note);
        CRunGuard::Instance().EndNote(note);
    }
}
