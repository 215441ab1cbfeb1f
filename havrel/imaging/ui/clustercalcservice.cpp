#include "havrel/imaging/ui/clustercalcservice.h"

// The engine's header before any Qt header (its records use the word "slots").
#include "havrel/core/ui/save_file_dialog.h"
#include "havrel/imaging/cluster_image_calc.h"
#include "havrel/imaging/dose_noise.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMdiSubWindow>
#include <QProgressBar>
#include <algorithm>
#include <optional>

#include "havrel/core/havrel_app.h"
#include "havrel/core/message_sink.h"
#include "havrel/core/ui/havrelview.h"
#include "havrel/core/ui/mainfrm.h"
#include "havrel/core/ui/runwatch.h"
#include "havrel/core/ui/runguard.h"
#include "havrel/imaging/ui/diffview.h"
#include "havrel/imaging/ui/imgview.h"
#include "havrel/multislice/ui/clstrprcs.h"
#include "havrel/multislice/ui/prptview.h"

namespace {

// The shared progress dialog for one run and the run's abort (Shift or the
// box, by the abort mode); the windows paint at every check point (the run
// does not return to the event loop). The dialog shows when the run first
// reports: a run refused before it computes (its memory) never shows it.
// The first image is formed in the same run: with the TCC, whose pairs take
// their time, the multislice and the image's pairs share the bar in
// proportion to their work (the run tells where the pairs begin, the
// middle until it has); a |Wave|2 image (one transform) has no part.
class DialogProgress : public ClusterRunProgress {
public:
    DialogProgress(CHavrelView& view, bool tccImage)
        : view_(view), tccImage_(tccImage), multisliceEnd_(tccImage ? 100 : 200), image_(*this)
    {
    }
    void SetText(const std::string& text) override { Watch().Show(text); }
    void SetImageStart(int position) override
    {
        if (tccImage_)
            multisliceEnd_ = std::clamp(position, 0, 200);
    }
    void SetPosition(int position) override
    {
        Watch().SetPos(position * multisliceEnd_ / 200);
        CRunGuard::Instance().Pump();
    }
    bool KeepRunning() override { return Watch().KeepRunning(); }
    // The image's part of the run: the run's check points, the bar over the
    // rest after the multislice.
    RunControl& ImagePart() { return image_; }

private:
    class ImagePartControl : public RunControl {
    public:
        explicit ImagePartControl(DialogProgress& run) : run_(run) {}
        bool KeepRunning() override { return run_.Watch().KeepRunning(); }
        const std::atomic<int>* RunFlag() const override { return run_.watch_ ? run_.watch_->RunFlag() : nullptr; }
        void SetPos(int pos) override
        {
            const int p = pos < 0 ? 0 : (pos > 200 ? 200 : pos);
            run_.Watch().SetPos(run_.multisliceEnd_ + p * (200 - run_.multisliceEnd_) / 200);
        }
        // The image's work spread whole over the run's positions after the
        // multislice: each stands for the same share of the pairs.
        void SetFraction(double done) override
        {
            run_.Watch().SetPos(run_.multisliceEnd_ + FractionOf(done, 200 - run_.multisliceEnd_));
        }

    private:
        DialogProgress& run_;
    };
    CRunWatch& Watch()
    {
        if (!watch_) {
            watch_.emplace(view_.runFlag, view_.App().abortMode, nullptr);
            watch_->Show(kClusterCalcProgressText);
        }
        return *watch_;
    }
    CHavrelView& view_;
    const bool tccImage_;
    int multisliceEnd_;
    std::optional<CRunWatch> watch_;
    ImagePartControl image_;
};

// The check points of one member of a New Cluster series: the windows paint
// and the series' own abort watcher (the run guard's; its box shows from
// the first check point on) stops the member at the next slice. The
// member's share of the series' bar (`part`, may be null) moves with its
// slices and, with the TCC, over its image's pairs as well, the two sharing
// it in proportion to their work (as the run of one image does).
class SeriesMemberProgress : public ClusterRunProgress {
public:
    SeriesMemberProgress(CHavrelView& view, RunControl* part, bool tccImage)
        : watch_(CRunGuard::Instance().AbortWatch(), &view.runFlag, nullptr), part_(part), tccImage_(tccImage),
          multisliceEnd_(tccImage ? 100 : 200)
    {
    }
    void SetImageStart(int position) override
    {
        if (tccImage_)
            multisliceEnd_ = std::clamp(position, 0, 200);
    }
    void SetPosition(int position) override
    {
        Move(Clamped(position) * multisliceEnd_ / 200);
        CRunGuard::Instance().Pump();
    }
    // The image's positions; its work spread whole over the member's
    // positions after the multislice.
    void SetPos(int pos) override { Move(multisliceEnd_ + Clamped(pos) * (200 - multisliceEnd_) / 200); }
    void SetFraction(double done) override
    {
        const double f = done > 0.0 ? (done < 1.0 ? done : 1.0) : 0.0;
        const double at = (multisliceEnd_ + f * (200 - multisliceEnd_)) / 200.0;
        if (part_ && at > lastFraction_) {
            lastFraction_ = at;
            part_->SetFraction(at);
        }
    }
    bool KeepRunning() override { return watch_.KeepRunning(); }

private:
    static int Clamped(int p) { return p < 0 ? 0 : (p > 200 ? 200 : p); }
    void Move(int p)
    {
        if (part_ && p > last_) {
            last_ = p;
            part_->SetPos(p);
        }
    }
    CRunWatch watch_;
    RunControl* part_;
    const bool tccImage_;
    int multisliceEnd_;
    int last_ = -1;
    double lastFraction_ = -1.0;
};

// The lowest cluster-window slot of the view without a window; -1 when all
// ten hold one.
int FreeClusterSlot(CHavrelView& view)
{
    for (int i = 0; i < view.clusterWindows.Capacity(); ++i)
        if (!view.clusterWindows.At(i))
            return i;
    return -1;
}

ClusterRunContext ContextFor(CHavrelView& view)
{
    ClusterRunContext ctx;
    ctx.freeSlot = [&view] { return FreeClusterSlot(view); };
    // The 3-D crystal view fills the depth-order lists; while it is absent
    // they stay empty and no per-slice atom lists are kept.
    if (!view.DepthOrderLists[0].empty() && !view.DepthOrderLists[1].empty()) {
        ctx.depthSites = &view.DepthOrderLists[0];
        ctx.depthPositions = &view.DepthOrderLists[1];
    }
    return ctx;
}

// The embedding values (layers, ice) of the 3-D crystal view's New Cluster
// dialog while both have windows; null otherwise (no layer, no ice).
const EmbeddingSettings* EmbeddingFor(CHavrelView& view, EmbeddingSettings& out)
{
    CrystalViewer* viewer = view.GetCrystalView();
    ClusterEmbeddingValues e;
    if (!viewer || !viewer->NewClusterEmbedding(e))
        return nullptr;
    out.lowerThickness = e.lowerThickness;
    out.upperThickness = e.upperThickness;
    out.ice = e.ice;
    out.pitch = e.pitch;
    out.density = e.density;
    out.element = e.element;
    out.bFactor = e.bFactor;
    return &out;
}

// The current image window of the result window of cluster-window slot `slot`.
CImgView* CurrentImageOf(CHavrelView& view, int slot)
{
    auto* w = dynamic_cast<CPrptView*>(view.clusterWindows.At(slot));
    auto* result = w ? dynamic_cast<CDiffView*>(w->resultView.data()) : nullptr;
    return result ? result->ImageView(result->imaging.lastImageSlot) : nullptr;
}

// What a run stopped by the user keeps, as the note at the mouse says it
// once the run has ended.
constexpr const char* kClusterImageStoppedNote = "Stopped: the cluster and result windows are kept; no image was formed.";
constexpr const char* kClusterRunStoppedNote = "Stopped: nothing was kept; no window was opened.";
// A New Cluster series member: its first member's windows, a later
// member's in the windows of the members before.
constexpr const char* kFirstMemberImageStoppedNote =
    "Stopped: the cluster and result windows of this image are kept; no image was formed or saved.";
constexpr const char* kFirstMemberStoppedNote = "Stopped: nothing was kept or saved; no window was opened.";
constexpr const char* kMemberImageStoppedNote =
    "Stopped: no image of this member was formed or saved; the image window keeps the one before.";
constexpr const char* kMemberStoppedNote =
    "Stopped: nothing of this member was kept or saved; the windows show the one before.";

// Says what a stopped run kept: in the log, and at the mouse once the run has ended.
void TellStopped(const char* run, const char* note)
{
    LogLine(std::string(run) + ": " + note);
    CRunGuard::Instance().EndNote(note);
}

// The electron-dose noise of a New Cluster series member on the image just
// formed in the result window's current image window, when the series asks
// for it.
void AddMemberShotNoise(const CHavrelApp& app, CDiffView& result)
{
    if (!app.shotNoise)
        return;
    CImgView* image = result.ImageView(result.imaging.lastImageSlot);
    ImageWindowState* s = image ? image->State() : nullptr;
    if (!s)
        return;
    Apply_Dose_Noise(*s, app.shotNoiseDose);
    image->Render_Intensity();
}

const char* StatusText(ClusterImageStatus s)
{
    switch (s) {
    case ClusterImageStatus::Ok: return "done";
    case ClusterImageStatus::NoFreeSlot: return "no free cluster-window slot";
    case ClusterImageStatus::OutOfMemory: return "out of memory";
    case ClusterImageStatus::EmptyCluster: return "no atom";
    case ClusterImageStatus::UnknownElement: return "unknown element";
    case ClusterImageStatus::GpuFailure: return "device failure";
    case ClusterImageStatus::BadInput: return "bad input";
    case ClusterImageStatus::Stopped: return "stopped by the user";
    }
    return "?";
}

} // namespace

struct CClusterCalcService::SeriesState {
    ClusterImageSeries series;
    int slot = -1;
};

CClusterCalcService::CClusterCalcService() = default;
CClusterCalcService::~CClusterCalcService() = default;

CPrptView* CClusterCalcService::ShowClusterResult(CHavrelView& view, ClusterImageRecords&& r, bool raiseCluster)
{
    if (r.slot < 0 || r.diffraction.waveRe.empty())
        return nullptr;
    CHavrelApp& app = view.App();
    const QPoint at(10, 10);
    auto* w = new CPrptView(&view, &view);
    w->specimen = std::move(r.specimen);
    w->specimen.title = "Cluster" + w->specimen.name;
    view.clusterWindows.Put(r.slot, w);
    view.currentClusterWindow = r.slot;

    // The result window with its pattern, under the cluster window.
    DiffractionRecord d = std::move(r.diffraction);
    d.slot = -1;
    const int dsize = d.dispSize;
    const std::string caption = d.caption;
    auto* result = new CDiffView(&view, w, std::move(d));
    w->resultView = result;
    view.ShowResultWindow(result, caption, at, QSize(dsize, dsize));
    result->Draw_Pattern();
    result->update();
    app.ActivateView(result);

    const int size = w->specimen.dispSize;
    w->RenderProjectedPotential();
    view.ShowResultWindow(w, w->specimen.title, at, QSize(size, size), raiseCluster);
    if (raiseCluster) {
        if (auto* sub = qobject_cast<QMdiSubWindow*>(w->parentWidget()))
            sub->raise();
    }
    return w;
}

void CClusterCalcService::OnClusterImageCalc(CHavrelView& view)
{
    CHavrelApp& app = view.App();
    CClstrPrcs dialog(&view);
    dialog.m_sliceThickness = app.sliceDz;
    if (RunClusterCalcDialog(dialog) != IDOK) {
        view.currentClusterWindow = -1;
        return;
    }
    ClusterImageCalcValues v;
    v.sliceThickness = dialog.m_sliceThickness;
    v.tiltAmplitude = dialog.m_tiltAmplitude;
    v.tiltDirection = dialog.m_tiltDirection;
    v.beamTiltAmplitude = dialog.m_beamTiltAmplitude;
    v.beamTiltDirection = dialog.m_beamTiltDirection;
    app.sliceDz = v.sliceThickness;

    // An element of the cluster, of the layers or of the ice that the tables
    // do not know is told of (by the lookup) before the run shows its
    // progress: nothing is computed and no window changes.
    EmbeddingSettings layers;
    if (!ClusterRunElementsKnown(app, EmbeddingFor(view, layers))) {
        LogLine(std::string("Cluster Image Calc: ") + StatusText(ClusterImageStatus::UnknownElement));
        for (float& t : app.clusterTilt)
            t = 0.0f;
        return;
    }

    // The 3-D crystal view, while it has a window, hands the run its atoms
    // in depth order.
    CrystalViewer* viewer = view.GetCrystalView();
    const bool depthLists = viewer && viewer->FillDepthOrderLists();

    ClusterImageRecords records;
    QPointer<CResultView> made;
    {
        WaitCursor wait;
        DialogProgress progress(view, app.imagingMode == 0);
        ClusterRunContext ctx = ContextFor(view);
        EmbeddingSettings embedding;
        ctx.embedding = EmbeddingFor(view, embedding);
        ctx.progress = &progress;
        // The result window forms the image once it is shown, in this run.
        ctx.formImage = false;
        app.SelectCudaDevice();
        const ClusterImageStatus status = CalcClusterImages(app, v, ctx, records);
        if (depthLists)
            viewer->ClusterRunEnded();
        if (status == ClusterImageStatus::Ok) {
            CPrptView* w = ShowClusterResult(view, std::move(records), true);
            // The first image in a new image window over the result window,
            // with its Image Control panel.
            if (auto* result = w ? dynamic_cast<CDiffView*>(w->resultView.data()) : nullptr) {
                bool stopped = false;
                made = result->FormImageInRun(&progress.ImagePart(), &stopped);
                if (stopped)
                    TellStopped("Cluster Image Calc", kClusterImageStoppedNote);
            }
        } else if (status == ClusterImageStatus::Stopped) {
            TellStopped("Cluster Image Calc", kClusterRunStoppedNote);
        } else
            LogLine(std::string("Cluster Image Calc: ") + StatusText(status));
    }
    app.ActivateView(&view);
    view.ShowMemoryLoad();
    // The cluster orientation of a New Cluster run does not outlive the run.
    for (float& t : app.clusterTilt)
        t = 0.0f;
    // The image window the run opened takes the role, so that its commands
    // work at once.
    if (made)
        app.ActivateView(made.data());
}

void CClusterCalcService::CalcClusterImageSeries(CHavrelView& view)
{
    std::unique_ptr<SeriesState>& held = series_[&view];
    if (!held)
        held = std::make_unique<SeriesState>();
    CalcClusterImageSeries(view, view.App().sliceDz, held->slot);
}

int CClusterCalcService::CalcClusterImageSeries(CHavrelView& view, double dz, int slot)
{
    CHavrelApp& app = view.App();
    // A series stops between members once the run flag is cleared.
    memberStop_.erase(&view);
    if (view.runFlag.load() == 0) {
        // A series that says how far it got learns that nothing of this
        // member was made (and makes no picture of it from the windows as
        // they stand).
        if (memberPart_.count(&view) > 0) {
            MemberStopped(view, slot < 0 ? SeriesMemberStop::FirstNoWindow : SeriesMemberStop::LaterNothing,
                          "stopped before this member");
            return -1;
        }
        LogLine("Cluster image series: stopped before this member");
        return slot;
    }
    std::unique_ptr<SeriesState>& held = series_[&view];
    if (!held)
        held = std::make_unique<SeriesState>();
    SeriesState& st = *held;
    // Slot -1 starts a new series; the windows to go with its first member
    // leave their slots to it.
    const bool closing = slot < 0 && closeWithFirstMember_.erase(&view) > 0;
    if (slot < 0) {
        st.series = ClusterImageSeries{};
        st.slot = -1;
    }
    // A series whose windows have gone starts again.
    if (st.slot >= 0 && !view.clusterWindows.At(st.slot)) {
        st.series = ClusterImageSeries{};
        st.slot = -1;
    }
    ClusterSeriesOutcome out;
    // The member's image is formed in the series' run too: its pairs have
    // the series' check points and its stop.
    const auto part = memberPart_.find(&view);
    SeriesMemberProgress progress(view, part == memberPart_.end() ? nullptr : part->second, app.imagingMode == 0);
    {
        WaitCursor wait;
        app.SelectCudaDevice();
        ClusterRunContext ctx = ContextFor(view);
        EmbeddingSettings embedding;
        ctx.embedding = EmbeddingFor(view, embedding);
        ctx.formImage = false;
        ctx.progress = &progress;
        if (closing)
            ctx.freeSlot = [] { return 0; };
        out = ::CalcClusterImageSeries(app, dz, st.slot, st.series, ctx);
    }
    if (out.slot < 0) {
        if (out.status == ClusterImageStatus::Stopped) {
            if (st.slot < 0)
                MemberStopped(view, SeriesMemberStop::FirstNoWindow, kFirstMemberStoppedNote);
            else
                MemberStopped(view, SeriesMemberStop::LaterNothing, kMemberStoppedNote);
        }
        st.series = ClusterImageSeries{};
        st.slot = -1;
        return -1;
    }
    if (closing)
        CloseClusterWindows(view);
    if (out.windowsCreated) {
        // The windows show copies; the series keeps its records for the next member.
        ClusterImageRecords shown;
        shown.slot = st.series.records.slot;
        shown.specimen = st.series.records.specimen;
        shown.diffraction = st.series.records.diffraction;
        shown.image = st.series.records.image;
        CPrptView* w = ShowClusterResult(view, std::move(shown), false);
        st.slot = out.slot;
        // The image silently: the application's aberrations, no panel.
        if (auto* result = w ? dynamic_cast<CDiffView*>(w->resultView.data()) : nullptr) {
            bool stopped = false;
            result->imaging.batch = 1;
            result->FormImageInRun(&progress, &stopped);
            result->imaging.batch = 0;
            if (stopped) {
                MemberStopped(view, SeriesMemberStop::FirstWithoutImage, kFirstMemberImageStoppedNote);
                return -1;
            }
            AddMemberShotNoise(app, *result);
        }
        return st.slot;
    }
    // A later member: the same windows show the new potential and pattern.
    auto* w = dynamic_cast<CPrptView*>(view.clusterWindows.At(st.slot));
    if (!w)
        return -1;
    w->specimen.potentialShown = st.series.records.specimen.potentialShown;
    w->specimen.UpdateArrayMax(w->specimen.potentialShown);
    w->RenderProjectedPotential();
    w->update();
    if (auto* result = dynamic_cast<CDiffView*>(w->resultView.data())) {
        result->record.waveRe = st.series.records.diffraction.waveRe;
        result->record.waveIm = st.series.records.diffraction.waveIm;
        result->record.intensity = st.series.records.diffraction.intensity;
        result->Draw_Pattern();
        result->update();
        // The member's image in the same image window, the defocus following
        // the bottom of the cluster.
        CImgView* iw = result->ImageView(result->imaging.lastImageSlot);
        bool stopped = false;
        if (!iw) {
            // Its image window has been closed: a new one, silently.
            result->imaging.batch = 1;
            iw = result->FormImageInRun(&progress, &stopped);
            result->imaging.batch = 0;
        }
        if (iw && !stopped) {
            stopped = ReformClusterImage(result->record, result->imaging, app, app, st.series.imageDefocus, &progress)
                          .stopped;
            iw->ImgViewUpdateTitle();
            iw->RefreshPicture();
        }
        if (stopped) {
            MemberStopped(view, SeriesMemberStop::LaterWithoutImage, kMemberImageStoppedNote);
            return -1;
        }
        AddMemberShotNoise(app, *result);
    }
    return st.slot;
}

bool CClusterCalcService::ExportCurrentImage(CHavrelView& view, int slot, const std::string& path, int format,
                                             const std::string& sideTextPath)
{
    CImgView* image = CurrentImageOf(view, slot);
    ImageWindowState* s = image ? image->State() : nullptr;
    if (!s)
        return false;
    // The orientation of the member (the application's cluster tilt).
    const CHavrelApp& app = view.App();
    for (int k = 0; k < 3; ++k)
        s->clusterInfo[k] = app.clusterTilt[k];
    return format == 1 ? image->Write_Raw32_File(path, sideTextPath) : image->Export_Image_BMP(path, sideTextPath);
}

void CClusterCalcService::SetCurrentImageAmorphous(CHavrelView& view, float lower, float upper, float density,
                                                   float bFactor, const std::string& element, int ice)
{
    CImgView* image = CurrentImageOf(view, view.currentClusterWindow);
    ImageWindowState* s = image ? image->State() : nullptr;
    if (!s)
        return;
    s->clusterInfo[3] = lower;
    s->clusterInfo[4] = upper;
    s->clusterInfo[5] = bFactor;
    s->clusterInfo[6] = density;
    if (CDiffView* owner = image->DiffView()) {
        owner->record.amorphousElement = element;
        owner->record.amorphousFill = ice ? 1u : 0u;
    }
}

void CClusterCalcService::ShowCurrentImageControl(CHavrelView& view, int slot)
{
    CImgView* image = CurrentImageOf(view, slot);
    ImageWindowState* s = image ? image->State() : nullptr;
    if (!s)
        return;
    s->optics.tem.defocus = view.App().tem.defocus;
    image->Show_Image_Control();
}

void CClusterCalcService::CloseMainClusterWindows(CHavrelView& view)
{
    CloseClusterWindows(view);
    series_.erase(&view);
}

void CClusterCalcService::CloseMainClusterWindowsWithFirstMember(CHavrelView& view)
{
    closeWithFirstMember_.insert(&view);
}

void CClusterCalcService::KeepMainClusterWindows(CHavrelView& view) { closeWithFirstMember_.erase(&view); }

void CClusterCalcService::SetSeriesMemberPart(CHavrelView& view, RunControl* part)
{
    if (part)
        memberPart_[&view] = part;
    else
        memberPart_.erase(&view);
}

SeriesMemberStop CClusterCalcService::TakeMemberStop(CHavrelView& view)
{
    const auto found = memberStop_.find(&view);
    if (found == memberStop_.end())
        return SeriesMemberStop::None;
    const SeriesMemberStop stop = found->second;
    memberStop_.erase(found);
    return stop;
}

void CClusterCalcService::MemberStopped(CHavrelView& view, SeriesMemberStop stop, const char* note)
{
    if (memberPart_.count(&view) == 0) {
        TellStopped("Cluster image series", note);
        return;
    }
    LogLine(std::string("Cluster image series: ") + note);
    memberStop_[&view] = stop;
}

void CClusterCalcService::CloseClusterWindows(CHavrelView& view)
{
    for (int i = 0; i < view.clusterWindows.Capacity(); ++i) {
        QWidget* w = view.clusterWindows.At(i);
        if (!w)
            continue;
        // Closed as the user closes it (the window goes once control is back
        // in the event loop); its slot is free at once.
        if (auto* sub = qobject_cast<QMdiSubWindow*>(w->parentWidget()))
            sub->close();
        else
            w->close();
        view.clusterWindows.Put(i, nullptr);
    }
    view.currentClusterWindow = -1;
}
