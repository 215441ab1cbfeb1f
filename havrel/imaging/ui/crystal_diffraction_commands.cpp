#include "havrel/imaging/ui/crystal_diffraction_commands.h"

#include <QGuiApplication>
#include <QMdiSubWindow>
#include <QPointer>
#include <algorithm>

#include "havrel/core/havrel_app.h"
#include "havrel/core/message_sink.h"
#include "havrel/core/run_control.h"
#include "havrel/core/text_format.h"
#include "havrel/core/ui/havrelview.h"
#include "havrel/core/ui/window_placement.h"
#include "havrel/core/ui/runguard.h"
#include "havrel/core/ui/runwatch.h"
#include "havrel/core/ui/save_file_dialog.h"
#include "havrel/imaging/crystal_diffraction_run.h"
#include "havrel/imaging/ui/diffview.h"
#include "havrel/multislice/grid_memory.h"
#include "havrel/multislice/ui/dlgndiff.h"
#include "havrel/multislice/ui/prptview.h"
#include "havrel/res/command_ids.h"

namespace {

// A Diff(MSS) stopped before its slices (its grating or its propagator).
constexpr const char* kDiffMssNothingNote = "Stopped: no pattern was formed.";

// The window's frame in the main view (or the window itself).
QWidget* Frame(QWidget* w)
{
    if (auto* sub = qobject_cast<QMdiSubWindow*>(w->parentWidget()))
        return sub;
    return w;
}

CDiffView* ShowPattern(CPrptView& owner, DiffractionRecord&& record, QPoint topLeft)
{
    CHavrelView* view = owner.MainView();
    const int slot = record.slot;
    const int size = record.dispSize;
    auto* w = new CDiffView(view, &owner, std::move(record));
    owner.diffViews.Put(slot, w);
    view->ShowResultWindow(w, w->record.caption, topLeft, QSize(size, size));
    Frame(w)->raise();
    w->Draw_Pattern();
    return w;
}

} // namespace

void CrystalDiffractionCommands::RunDiffMss(CPrptView& window) { RunDiffMssOf(window, std::nullopt); }

void CrystalDiffractionCommands::RunAskedDiffMss(CPrptView& window, bool keepSliceRecords)
{
    RunDiffMssOf(window, keepSliceRecords);
}

void CrystalDiffractionCommands::RunDiffMssOf(CPrptView& window, std::optional<bool> askedKeepRecords)
{
    CHavrelView* view = window.MainView();
    if (!view)
        return;
    CHavrelApp& app = view->App();
    ClusterSpecimen& s = window.specimen;
    WarnIfVoltageChanged(s, app.sigma, kDiffKvChangedMessage);
    DiffractionRecord d;
    {
        const int slot = window.diffViews.FindFree();
        if (slot < 0)
            return;
        FillDiffractionRecord(s, app, slot, d);
        // A run that the memory cannot hold, with the margin kept for the
        // rest of the machine, is refused before it shows its progress;
        // per-slice records that do not fit beside it are told of, and the
        // run goes on without them. A run that asked for this step before
        // its first has decided both.
        bool recordSlices = askedKeepRecords.value_or(true);
        if (!askedKeepRecords) {
            if (!DiffMssRunFits(s, d)) {
                AfxMessageBox(kMemoryMessage);
                return;
            }
            recordSlices = DiffMssWaveCopiesFit(s, d);
            if (!recordSlices)
                AfxMessageBox(kWaveCopyMessage);
        }
        WaitCursor wait;
        app.SelectCudaDevice();
        // The slice loop shows its progress and stops at the next slice when
        // the user aborts; the pattern reached so far is kept.
        CRunWatch watch(view->runFlag, app.abortMode, &window);
        watch.Show(kCalcProgressText);
        RunStopSeen run(&watch);
        if (!::RunDiffMss(s, d, app, app.fftMethod, &run, recordSlices)) {
            // Stopped while the grating or the propagator was made.
            if (run.Stopped()) {
                LogLine(std::string("Diff(MSS): ") + kDiffMssNothingNote);
                CRunGuard::Instance().EndNote(kDiffMssNothingNote);
            }
            return;
        }
        // Stopped: the pattern of the slices the wave went through, and its
        // caption says so.
        if (run.Stopped())
            d.caption += StrPrintf("  [Stopped: thickness reached %.1lf A]", d.thickness);
    }
    const QPoint at = Frame(&window)->pos() + QPoint(10, 10);
    CDiffView* w = ShowPattern(window, std::move(d), at);
    app.ActivateView(w);
    view->ShowMemoryLoad();
    app.ActivateView(w);
}

void CrystalDiffractionCommands::OnNDiffMss(CPrptView& window)
{
    // Refused at once while another run goes, before any dialog opens; the
    // guard is held from the checks that can refuse the series through its
    // computation.
    const char* kind = CRunGuard::RunCommandKind(ID_CALC_N_DIFF_MSS);
    if (!CRunGuard::Instance().MayStart(kind))
        return;
    ClusterSpecimen& s = window.specimen;
    if (s.isCluster) {
        RunScope run(kind);
        if (run)
            RunDiffMss(window);
        return;
    }
    CHavrelView* view = window.MainView();
    if (!view)
        return;
    CHavrelApp& app = view->App();
    WarnIfVoltageChanged(s, app.sigma, kNDiffKvChangedMessage);
    CDlgNDiff dialog(view);
    dialog.m_begin = app.thickness;
    dialog.m_end = app.thickness + 50.0;
    dialog.m_dispSize = 128;
    if (RunNDiffDialog(dialog) != IDOK)
        return;
    if (!NDiffRangeValid(dialog.m_begin, dialog.m_end, dialog.m_count)) {
        AfxMessageBox(kNDiffRangeMessage);
        return;
    }
    QPointer<CPrptView> alive(&window);
    RunScope run(kind);
    // The window may have gone while a dialog was open.
    if (!run || !alive)
        return;
    const int n = dialog.m_count;
    const NDiffPlan plan = PlanNDiffSeries(dialog.m_begin, dialog.m_end, n, s.dz, dialog.m_dispSize);
    // Every pattern needs a diffraction window of its own: a series that does
    // not fit into the slots it will have is refused, once, before it
    // computes and before any earlier pattern is closed.
    const int usable = dialog.m_deletePrevious ? window.diffViews.Capacity() : window.diffViews.FreeCount();
    if (static_cast<int>(plan.patterns.size()) > usable) {
        AfxMessageBox(window.diffViews.FullMessage());
        return;
    }
    if (dialog.m_deletePrevious)
        window.CloseDiffractionWindows();
    const int size = plan.dispSize;
    WaitCursor wait;
    app.SelectCudaDevice();
    // Stopped by the user, the series keeps the patterns that are whole.
    CRunWatch watch(view->runFlag, app.abortMode, &window);
    watch.Show(kCalcProgressText);
    // One column beside the window's left edge, below its caption, all in
    // the view: every pattern framed whole and every caption in sight.
    QWidget* own = Frame(&window);
    const QPoint origin = own->pos();
    const int caption = view->CaptionHeight(own);
    const int x = origin.x() + 10;
    const QMargins margins = own != &window ? own->contentsMargins() : QMargins();
    const std::vector<int> tops =
        ColumnTops(static_cast<int>(plan.patterns.size()), origin.y() + caption,
                   size + margins.top() + margins.bottom(), view->viewport()->height(), 4, caption);
    const DiffractionRecord* previous = nullptr;
    // The bar follows the propagations: the first pattern of a thick series
    // makes most of them.
    const int count = static_cast<int>(plan.patterns.size());
    const long long work = NDiffWorkBefore(plan, count);
    RunStopSeen seen(&watch);
    int made = 0;
    for (int i = 0; i < count; ++i) {
        const int slot = window.diffViews.FindFree();
        if (slot < 0)
            break;
        DiffractionRecord d;
        FillDiffractionRecord(s, app, slot, d);
        d.dispSize = size;
        const NDiffPattern& pattern = plan.patterns[static_cast<std::size_t>(i)];
        const long long before = NDiffWorkBefore(plan, i);
        RunPart propagations(&seen, before, pattern.propagations, work);
        watch.SetPos(RunPosition(before, work));
        if (!seen.KeepRunning() || !RunNDiffPattern(s, pattern, previous, d, app, &propagations))
            break;
        watch.SetPos(RunPosition(before + NDiffPatternWork(pattern), work));
        CDiffView* w = ShowPattern(window, std::move(d), QPoint(x, tops[static_cast<std::size_t>(i)]));
        app.ActivateView(w);
        previous = &w->record;
        ++made;
    }
    // What the series kept, said at the mouse once its run has ended.
    if (seen.Stopped()) {
        const std::string note = made > 0 ? StrPrintf("Stopped: %d of %d patterns formed and kept.", made, count)
                                          : std::string("Stopped: no pattern was formed.");
        LogLine("n-Diff(MSS): " + note);
        CRunGuard::Instance().EndNote(note);
    }
}

ClusterDiffractionService& CrystalDiffractionService()
{
    static CrystalDiffractionCommands commands;
    return commands;
}
