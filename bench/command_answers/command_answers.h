#pragma once
// What the rows of command_answers_bench share: the three clocks (Meter),
// the program as a user starts it (Program), and the rows with their runs.
// Only the shell's headers here: the imaging and probe layers' panel
// headers name their fields alike, so their rows live in files of their own.

#include <benchmark/benchmark.h>

#include "havrel/core/havrel_app.h"
#include "havrel/core/message_sink.h"
#include "havrel/gpu/runtime/gpu_runtime.h"

#include <QAction>
#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "havrel/core/ui/appshell.h"
#include "havrel/core/ui/havreldoc.h"
#include "havrel/core/ui/havrelview.h"
#include "havrel/core/ui/main_view_services.h"
#include "havrel/core/ui/mainfrm.h"
#include "havrel/core/ui/prgrsdialog.h"
#include "havrel/core/ui/qsettingsprofilestore.h"
#include "havrel/core/ui/runguard.h"
#include "havrel/imageproc/ui/imageprocservice.h"
#include "tests/core/ui/menu_items.h"
#include "havrel/imaging/ui/clustercalcservice.h"
#include "havrel/imaging/ui/crystal_diffraction_commands.h"
#include "havrel/imaging/ui/imagingservice.h"
#include "havrel/probe/ui/probeservice.h"
#include "havrel/viewer3d/ui/viewer3dservice.h"

namespace command_answers {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// ---- the three clocks ----------------------------------------------------

struct Figures {
    double ui = 0.0, check = 0.0, bar = 0.0, total = 0.0;
    long long passes = 0, checks = 0, moves = 0;
    long long uiAfterChecks = 0;  // check points before the longest UI stretch
    int uiBarAt = 0;              // the bar's position through it
    bool uiAtEnd = false;         // it held the run's last check point or came after it
    int barGapAt = 0;             // the bar's position through its longest stillness
    bool ok = true;
};

// Notes every pass of the event loop (a zero timer fires once at every
// pass), every check point (the run guard's clock) and every move of a run's
// progress bar, from Begin to End. The bar's clock stops when the last
// progress dialog has gone (hidden or destroyed) and none shows at End: the
// result windows made after the run are no bar standing still.
class Meter : public QObject {
public:
    Meter()
    {
        beat_.setInterval(0);
        connect(&beat_, &QTimer::timeout, this, [this] { Pass(); });
    }
    void Begin()
    {
        f_ = Figures{};
        checksAtLongest_ = -1;
        start_ = lastPass_ = lastCheck_ = lastMove_ = Clock::now();
        checksAtLastPass_ = 0;
        position_ = 0;
        checksSinceLastPass_ = false;
        watched_.clear();
        shownBars_.clear();
        barsGone_ = false;
        CRunGuard::Instance().SetClock([this] {
            Check();
            return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
        });
        beat_.start();
    }
    // The command has returned: its windows show at the next pass.
    Figures End()
    {
        const Clock::time_point returned = Clock::now();
        passedSince_ = false;
        sinceMark_ = returned;
        for (int i = 0; i < 1000 && !passedSince_; ++i)
            QCoreApplication::processEvents();
        beat_.stop();
        CRunGuard::Instance().SetClock({});
        const Clock::time_point t = Clock::now();
        Stretch(lastPass_, t);
        if (Seconds(lastCheck_, t) > f_.check)
            f_.check = Seconds(lastCheck_, t);
        const Clock::time_point barEnd = shownBars_.empty() && barsGone_ ? goneAt_ : t;
        if (Seconds(lastMove_, barEnd) > f_.bar) {
            f_.bar = Seconds(lastMove_, barEnd);
            f_.barGapAt = position_;
        }
        f_.total = Seconds(start_, t);
        f_.uiAtEnd = f_.checks > 0 && checksAtLongest_ == f_.checks;
        for (auto& c : connections_)
            disconnect(c);
        connections_.clear();
        return f_;
    }

private:
    void Stretch(Clock::time_point from, Clock::time_point to)
    {
        const double s = Seconds(from, to);
        if (s > f_.ui) {
            f_.ui = s;
            f_.uiAfterChecks = checksAtLastPass_;
            f_.uiBarAt = position_;
            checksAtLongest_ = f_.checks;
        }
    }
    void Pass()
    {
        const Clock::time_point t = Clock::now();
        Stretch(lastPass_, t);
        lastPass_ = t;
        checksAtLastPass_ = f_.checks;
        checksSinceLastPass_ = false;
        ++f_.passes;
        if (t >= sinceMark_)
            passedSince_ = true;
        // The progress dialogs that show: their bars watched, and when
        // they go.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = dynamic_cast<CPrgrsDialog*>(w); d && d->m_progress && !watched_.count(d->m_progress)) {
                watched_.insert(d->m_progress);
                connections_.push_back(connect(d->m_progress, &QProgressBar::valueChanged, this,
                                               [this](int v) { Bar(v); }));
                if (d->isVisible()) {
                    shownBars_.insert(d);
                    d->installEventFilter(this);
                    connections_.push_back(connect(d, &QObject::destroyed, this, [this, d] { Gone(d); }));
                }
            }
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Hide)
            Gone(watched);
        return false;
    }
    // A shown progress dialog went (hidden, or destroyed while shown).
    void Gone(QObject* dialog)
    {
        if (shownBars_.erase(dialog) == 0)
            return;
        if (shownBars_.empty()) {
            barsGone_ = true;
            goneAt_ = Clock::now();
        }
    }
    void Check()
    {
        const Clock::time_point t = Clock::now();
        if (Seconds(lastCheck_, t) > f_.check)
            f_.check = Seconds(lastCheck_, t);
        lastCheck_ = t;
        ++f_.checks;
        checksSinceLastPass_ = true;
    }
    void Bar(int v)
    {
        if (v == position_)
            return;
        const Clock::time_point t = Clock::now();
        if (Seconds(lastMove_, t) > f_.bar) {
            f_.bar = Seconds(lastMove_, t);
            f_.barGapAt = position_;
        }
        lastMove_ = t;
        position_ = v;
        ++f_.moves;
    }

    Figures f_;
    QTimer beat_;
    Clock::time_point start_, lastPass_, lastCheck_, lastMove_, sinceMark_ = Clock::time_point::max();
    long long checksAtLastPass_ = 0;
    long long checksAtLongest_ = -1;
    bool checksSinceLastPass_ = false;
    bool passedSince_ = false;
    int position_ = 0;
    std::set<QObject*> shownBars_;  // watched dialogs showing
    bool barsGone_ = false;   // the last of them went, at goneAt_
    Clock::time_point goneAt_;
    std::set<QProgressBar*> watched_;
    std::vector<QMetaObject::Connection> connections_;
};

// Boxes answered by their first button; the texts kept for the table.
class Sink final : public MessageSink {
public:
    int Show(const std::string& text, const std::string&, unsigned type) override
    {
        texts.push_back(text);
        return FirstButtonAnswer(type);
    }
    std::vector<std::string> texts;
};

inline Sink& Messages()
{
    static Sink sink;
    return sink;
}

// ---- the program ---------------------------------------------------------

namespace fs = std::filesystem;

inline fs::path Scratch()
{
    static const fs::path p = [] {
        fs::path d = fs::temp_directory_path() / ("command_answers_" + std::to_string(::getpid()));
        fs::remove_all(d);
        fs::create_directories(d);
        return d;
    }();
    return p;
}

// The program as a user starts it: every window layer's service, one
// emulated device on every core, its profile in a file of its own, the main
// frame shown at 1600 x 1000.
struct Program {
    Program()
    {
        gpuhost::SetDeviceCount(1);
        gpuhost::SetHostThreads(0);
        gpuhost::SetCheckedMode(false);
        MainViewServices s;
        s.imaging = &imaging;
        s.multislice = &clusterCalc;
        s.probe = &probe;
        s.viewer3d = &viewer3d;
        s.imageproc = &imageproc;
        SetMainViewServices(s);
        SetClusterDiffractionService(&CrystalDiffractionService());
        SetHavrelApp(&app);
        profile = std::make_unique<QSettingsProfileStore>(QString::fromStdString((Scratch() / "Orvane.conf").string()));
        AppShellOptions o;
        o.splashDelayMs = 0;
        o.profile = profile.get();
        o.showFrame = false;
        shell = std::make_unique<AppShell>(app, o);
        started = shell->InitInstance();
        if (started) {
            Frame().resize(1600, 1000);
            Frame().show();
            QCoreApplication::processEvents();
        }
    }
    ~Program()
    {
        for (const std::function<void()>& undo : onExit)
            undo();
        if (started)
            shell->DestroyMainWindow();
        shell->ExitInstance();
        shell.reset();
        SetClusterDiffractionService(nullptr);
        SetMainViewServices({});
        SetHavrelApp(nullptr);
    }
    CHavrelView& View() { return *shell->MainView(); }
    CMainFrame& Frame() { return *shell->MainFrame(); }

    // Chooses the command `id` from the main frame's menu bar, every menu on
    // the way opened first (their item states refreshed); false when the
    // item is missing or greyed.
    bool Choose(int id)
    {
        QAction* item = OpenMenuItem(*Frame().menuBar(), id);
        if (!item || !item->isEnabled())
            return false;
        item->trigger();
        return true;
    }

    // The windows of the main view of type W, in creation order.
    template <class W>
    std::vector<W*> Windows()
    {
        std::vector<W*> out;
        for (QMdiSubWindow* sub : View().subWindowList(QMdiArea::CreationOrder))
            if (auto* w = dynamic_cast<W*>(sub->widget()))
                out.push_back(w);
        return out;
    }
    template <class W>
    W* LastWindow()
    {
        const std::vector<W*> all = Windows<W>();
        return all.empty() ? nullptr : all.back();
    }

    // Run when the program ends (the dialog hooks a row set, put back).
    std::vector<std::function<void()>> onExit;
    CImagingService imaging;
    CClusterCalcService clusterCalc;
    CProbeService probe;
    CViewer3dService viewer3d;
    CImageProcService imageproc;
    CHavrelApp app;
    std::unique_ptr<QSettingsProfileStore> profile;
    std::unique_ptr<AppShell> shell;
    bool started = false;
};

// ---- rows ------------------------------------------------------------------

// What a row's command says of its result (its grid, say), shown in the table.
inline std::string& Note()
{
    static std::string note;
    return note;
}

struct Row {
    std::string command, input, note;
    std::vector<Figures> runs;
    std::vector<std::string> messages;
};

inline std::vector<Row>& Rows()
{
    static std::vector<Row> rows;
    return rows;
}

inline Row& RowOf(const std::string& command, const std::string& input)
{
    for (Row& r : Rows())
        if (r.command == command)
            return r;
    Rows().push_back(Row{command, input, {}, {}, {}});
    return Rows().back();
}

// Measures `command` (which starts the command as the user does and says
// whether its result came) once per iteration; `prepare` runs before each,
// unmeasured.
inline void Measure(benchmark::State& state, const std::string& name, const std::string& input,
             const std::function<bool()>& command, const std::function<bool()>& prepare = {})
{
    Row& row = RowOf(name, input);
    static Meter meter;
    for (auto _ : state) {
        state.PauseTiming();
        const bool ready = !prepare || prepare();
        Messages().texts.clear();
        Note().clear();
        state.ResumeTiming();
        if (!ready) {
            state.SkipWithError("could not prepare the command");
            break;
        }
        meter.Begin();
        const bool ok = command();
        Figures f = meter.End();
        f.ok = ok;
        row.runs.push_back(f);
        row.note = Note();
        for (const std::string& m : Messages().texts)
            if (std::find(row.messages.begin(), row.messages.end(), m) == row.messages.end())
                row.messages.push_back(m);
        state.counters["ui_stretch_s"] = f.ui;
        state.counters["check_gap_s"] = f.check;
        state.counters["bar_gap_s"] = f.bar;
        if (!ok) {
            state.SkipWithError("the command brought no result");
            break;
        }
    }
}

// The rows of the imaging and probe layers.
void RegisterImagingRows();
void RegisterProbeRows();
void RegisterImageProcRows();

// Registers a row's benchmark: one run per repetition, in seconds.
inline benchmark::internal::Benchmark* Add(const char* name, void (*f)(benchmark::State&))
{
    return benchmark::RegisterBenchmark(name, f)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
}

} // namespace command_answers
