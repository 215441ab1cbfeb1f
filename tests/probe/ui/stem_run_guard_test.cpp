// The six runs of the STEM panel on a small SrTiO3 cluster, driven by
// clicks on the panel's buttons: one run at a time (a second click on the
// run button while the run goes is refused and the run ends whole), the
// abort answers (a click on the box's Cancel, a Shift press between two
// check points) with the partial result shown, the box stands clear of
// the progress dialog, and a run whose result has no run slot left is
// refused before it computes.
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QCloseEvent>
#include <QtTest/qtestspontaneevent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "havrel/core/ui/abortwatch.h"
#include "havrel/core/ui/key_state.h"
#include "havrel/core/ui/prgrsdialog.h"
#include "havrel/core/message_sink.h"
#include "havrel/core/ui/runguard.h"
#include "havrel/imaging/ui/diffview.h"
#include "havrel/probe/ui/beamdiaview.h"
#include "havrel/probe/ui/probeservice.h"
#include "havrel/probe/ui/stemdlg.h"
#include "recording_message_sink.h"
#include "run_check_points.h"
#include "tests/core/ui/program_fixture.h"
#include "tests/probe/ui/probe_ui_support.h"

using orvane_test::AtCheckPoints;
using orvane_test::Messages;
using orvane_test::ShownCalcBox;
using orvane_test::ShownProgress;

namespace {

struct RunKind {
    const char* name;
    int button;
    bool stem;  // a STEM scan (the CBD runs make patterns, not scans)
};

const RunKind kRunKinds[] = {
    {"STEM", CSTEMdlg::IDC_STEM, true},
    {"STEM Cc", CSTEMdlg::IDC_STEM_CC, true},
    {"STEM F.Phonon", CSTEMdlg::IDC_STEM_FROZEN_PHONON, true},
    {"CBD", CSTEMdlg::IDC_CBD, false},
    {"CBD Cc", CSTEMdlg::IDC_CBD_CC, false},
    {"CBD F.Phonon", CSTEMdlg::IDC_CBD_FROZEN_PHONON, false},
};

void PrintTo(const RunKind& kind, std::ostream* os) { *os << kind.name; }

std::string KindName(const testing::TestParamInfo<RunKind>& info)
{
    std::string s = info.param.name;
    for (char& c : s)
        if (c == ' ' || c == '.')
            c = '_';
    return s;
}

// A 2 x 2 cell SrTiO3 slab, a 6 x 6 scan of one cell, the STEM panel open.
struct StemProgram {
    CProbeService service;
    StartedProgram run{WithProbe(service)};
    CBeamDiaView* sim = nullptr;
    CSTEMdlg* stem = nullptr;
    orvane_test::PumpAtEveryCheckPoint pumpAtEveryCheckPoint;

    explicit StemProgram(int abortMode)
    {
        run.View().App().abortMode = abortMode;
        sim = OpenSimulatorOnSrTiO3(run, 1);
        stem = sim ? sim->StemDialog() : nullptr;
        if (!stem)
            return;
        SetOneCellScan(*stem, 6);
        Messages().Clear();
    }
    ~StemProgram() { SetShiftKeySource({}); }
    QPushButton* Button(int id) { return stem->Button(id); }
    void Click(int id) { QTest::mouseClick(Button(id), Qt::LeftButton); }
    int TakenSlots() const
    {
        int n = 0;
        for (int i = 0; i < kBeamClusterSlots; ++i)
            n += sim->m_clusterWnd.At(i) ? 1 : 0;
        return n;
    }
    std::vector<CDiffView*> StemImages()
    {
        std::vector<CDiffView*> shown;
        for (QWidget* child : run.View().findChildren<QWidget*>())
            if (auto* v = dynamic_cast<CDiffView*>(child); v && v->record.resultKind == 3)
                shown.push_back(v);
        return shown;
    }
    // The STEM image of the run that `click` starts, shown in a new
    // diffraction window (null when none came).
    const DiffractionRecord* RunAndTakeImage(int button)
    {
        const std::vector<CDiffView*> before = StemImages();
        Click(button);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        for (CDiffView* v : StemImages())
            if (std::find(before.begin(), before.end(), v) == before.end())
                return &v->record;
        return nullptr;
    }
    const DiffractionRecord* LastStemImage()
    {
        const std::vector<CDiffView*> shown = StemImages();
        return shown.empty() ? nullptr : &shown.back()->record;
    }
    // The mean ADF signal of the whole run, unwatched: what a stopped run
    // falls short of.
    double WholeRunMean(int button)
    {
        CHavrelApp& app = run.View().App();
        const int mode = app.abortMode;
        app.abortMode = 0;
        const DiffractionRecord* d = RunAndTakeImage(button);
        app.abortMode = mode;
        return d ? Mean(*d) : 0.0;
    }
    static double Mean(const DiffractionRecord& d)
    {
        double sum = 0.0;
        for (float v : d.stemImage1)
            sum += v;
        return d.stemImage1.empty() ? 0.0 : sum / static_cast<double>(d.stemImage1.size());
    }
};

void LetEventsThrough()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

int ScannedPoints(const DiffractionRecord& d)
{
    int n = 0;
    for (float v : d.stemImage1)
        n += v > 0.0f ? 1 : 0;
    return n;
}

// A stopped run's result: it says so in the window's caption; a plain scan
// holds whole lines of its 6 x 6 points (the others 0), a series the passes
// or configurations it made (an average, not a share of the whole run).
void ExpectStopped(const DiffractionRecord& d, const RunKind& kind)
{
    EXPECT_GT(StemProgram::Mean(d), 0.0);
    const std::string& note = d.stemRun.stopNote;
    EXPECT_EQ(note.rfind("Stopped: ", 0), 0u) << note;
    EXPECT_NE(d.caption.find("  [" + note + "]"), std::string::npos) << d.caption;
    if (kind.button == CSTEMdlg::IDC_STEM) {
        const int scanned = ScannedPoints(d);
        EXPECT_EQ(scanned % 6, 0);
        EXPECT_GE(scanned, 6);
        EXPECT_LT(scanned, 36);
        for (std::size_t i = static_cast<std::size_t>(scanned); i < d.stemImage1.size(); ++i)
            EXPECT_EQ(d.stemImage1[i], 0.0f);
        EXPECT_EQ(note, StrPrintf(scanned == 6 ? "Stopped: line 1 of 6 scanned" : "Stopped: lines 1-%d of 6 scanned",
                                  scanned / 6));
    } else {
        EXPECT_NE(note.find(kind.button == CSTEMdlg::IDC_STEM_CC ? "defocus passes" : "configurations"),
                  std::string::npos)
            << note;
    }
}

class StemPanelRun : public testing::TestWithParam<RunKind> {};

} // namespace

// A second click on the run button while the run goes starts nothing: the
// click is refused, one run slot is filled and the run ends whole. The
// run's progress dialog is listed by the window manager under the button's
// name and the program's.
TEST_P(StemPanelRun, ASecondClickOnTheRunButtonStartsNoSecondRun)
{
    const RunKind kind = GetParam();
    StemProgram p(2);
    ASSERT_NE(p.stem, nullptr);
    CRunGuard& guard = CRunGuard::Instance();
    const int started = guard.RunsStarted(), refusedInput = guard.InputRefused();
    bool clickedDuringRun = false;
    std::string progressTitle;
    AtCheckPoints second([&](int n) {
        if (CPrgrsDialog* progress = ShownProgress(); progress && progressTitle.empty())
            progressTitle = progress->windowTitle().toStdString();
        if (n != 1)
            return;
        clickedDuringRun = true;
        p.Click(kind.button);
    });
    p.Click(kind.button);
    LetEventsThrough();
    EXPECT_TRUE(clickedDuringRun);
    EXPECT_EQ(progressTitle, std::string(kind.name) + " - Orvane");
    EXPECT_EQ(guard.RunsStarted(), started + 1);
    EXPECT_GT(guard.InputRefused(), refusedInput);
    EXPECT_FALSE(guard.Busy());
    EXPECT_EQ(p.TakenSlots(), 1);
    EXPECT_TRUE(Messages().Texts().empty()) << Messages().Texts().front();
    if (kind.stem) {
        const DiffractionRecord* d = p.LastStemImage();
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(ScannedPoints(*d), 36);  // not cut short by the refused run
        EXPECT_EQ(ShownCalcBox(), nullptr);
    }
    EXPECT_EQ(ShownProgress(), nullptr);
}

// All 20 run slots taken: the run is refused with the slot message before
// anything is computed.
TEST_P(StemPanelRun, WithEveryRunSlotTakenTheRunIsRefusedBeforeItComputes)
{
    const RunKind kind = GetParam();
    StemProgram p(0);
    ASSERT_NE(p.stem, nullptr);
    for (int i = 0; i < kBeamClusterSlots; ++i)
        ASSERT_EQ(p.sim->m_clusterWnd.Create([](int slot) {
            auto r = std::make_unique<BeamClusterRecord>();
            r->m_slot = slot;
            return r;
        }, {}), i);
    int checkPoints = 0;
    AtCheckPoints count([&](int) { ++checkPoints; });
    p.Click(kind.button);
    LetEventsThrough();
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{"Too many Cluster windows...,please close some of them."});
    // Nothing was computed: no scan point, no slice, no stored CBED settings.
    EXPECT_EQ(p.sim->m_nSlices, 0);
    EXPECT_EQ(p.sim->m_cbedState.lastDz, -1.0f);
    EXPECT_LE(checkPoints, 1);  // at most the end of the refused run
    EXPECT_EQ(p.LastStemImage(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(AllSix, StemPanelRun, testing::ValuesIn(kRunKinds), KindName);

namespace {

class WatchedStemRun : public testing::TestWithParam<RunKind> {};

const RunKind kWatchedKinds[] = {kRunKinds[0], kRunKinds[1], kRunKinds[2]};

} // namespace

// Cancel clicked in the box once two thirds of the run are done stops the scan
// there: the partial image is shown and says it was stopped (a plain scan
// keeps its whole lines; the series the passes made), the box and the
// progress have gone. While the box shows, it stands clear of the progress
// dialog and above it.
TEST_P(WatchedStemRun, CancelInTheBoxStopsTheRunAndThePartialImageIsShown)
{
    const RunKind kind = GetParam();
    StemProgram p(2);
    ASSERT_NE(p.stem, nullptr);
    const double whole = p.WholeRunMean(kind.button);
    ASSERT_GT(whole, 0.0);
    bool clicked = false, clear = false, onTop = false;
    // Once two thirds of the work are done, with the box shown.
    AtCheckPoints cancel([&](int) {
        if (!WellIntoTheRun() || clicked)
            return;
        QMessageBox* box = ShownCalcBox();
        CPrgrsDialog* progress = ShownProgress();
        if (!box || !progress)
            return;
        clear = !box->frameGeometry().intersects(progress->frameGeometry());
        onTop = box->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
        clicked = true;
        QTest::mouseClick(box->button(QMessageBox::Cancel), Qt::LeftButton);
    });
    const DiffractionRecord* d = p.RunAndTakeImage(kind.button);
    ASSERT_TRUE(clicked);
    EXPECT_TRUE(clear);
    EXPECT_TRUE(onTop);
    EXPECT_EQ(ShownCalcBox(), nullptr);
    EXPECT_EQ(ShownProgress(), nullptr);
    EXPECT_EQ(p.run.View().runFlag.load(), 0);
    EXPECT_TRUE(Messages().Texts().empty()) << Messages().Texts().front();
    // The partial result, shown with its window: what it holds in its caption.
    ASSERT_NE(d, nullptr);
    ExpectStopped(*d, kind);
}

// A Shift tap between two check points (down and up again before the run
// looks) stops the run in the Shift mode: the key is read for the whole run.
TEST_P(WatchedStemRun, AShiftTapBetweenCheckPointsStopsTheRun)
{
    const RunKind kind = GetParam();
    StemProgram p(1);
    ASSERT_NE(p.stem, nullptr);
    const double whole = p.WholeRunMean(kind.button);
    ASSERT_GT(whole, 0.0);
    std::atomic<bool> down{false};
    std::atomic<int> reads{0};
    SetShiftKeySource([&] {
        ++reads;
        return down.load();
    });
    bool tapped = false;
    AtCheckPoints tap([&](int) {
        if (tapped || !WellIntoTheRun())
            return;
        // Down until the key has been read twice more, then up again: the
        // run's own check point comes only after the key is up.
        const int seen = reads.load();
        down = true;
        while (reads.load() < seen + 2 && p.run.View().runFlag.load() == 1)
            std::this_thread::yield();
        down = false;
        tapped = true;
    });
    const DiffractionRecord* d = p.RunAndTakeImage(kind.button);
    ASSERT_TRUE(tapped);
    EXPECT_EQ(p.run.View().runFlag.load(), 0);
    ASSERT_NE(d, nullptr);
    ExpectStopped(*d, kind);
}

// A Shift press that reaches the program as a key event stops the run too,
// whichever window it goes to.
TEST_P(WatchedStemRun, AShiftKeyEventDuringTheRunStopsIt)
{
    const RunKind kind = GetParam();
    StemProgram p(1);
    ASSERT_NE(p.stem, nullptr);
    const double whole = p.WholeRunMean(kind.button);
    ASSERT_GT(whole, 0.0);
    SetShiftKeySource([] { return false; });
    bool pressed = false;
    AtCheckPoints press([&](int) {
        if (pressed || !WellIntoTheRun())
            return;
        pressed = true;
        QTest::keyClick(p.stem, Qt::Key_Shift);
    });
    const DiffractionRecord* d = p.RunAndTakeImage(kind.button);
    ASSERT_TRUE(pressed);
    ASSERT_NE(d, nullptr);
    ExpectStopped(*d, kind);
}

INSTANTIATE_TEST_SUITE_P(StemScans, WatchedStemRun, testing::ValuesIn(kWatchedKinds), KindName);

namespace {

class WatchedCbdRun : public testing::TestWithParam<RunKind> {};

const RunKind kWatchedCbdKinds[] = {kRunKinds[4], kRunKinds[5]};

// The newest CBD pattern shown and the current its last table holds.
double NewestPatternSum(StemProgram& p)
{
    const DiffractionRecord* newest = nullptr;
    for (QWidget* child : p.run.View().findChildren<QWidget*>())
        if (auto* v = dynamic_cast<CDiffView*>(child); v && v->record.resultKind == 2)
            newest = &v->record;
    if (!newest || newest->accumCount < 1)
        return -1.0;
    double sum = 0.0;
    for (float v : newest->accumB[static_cast<std::size_t>(newest->accumCount - 1)])
        sum += v;
    return sum;
}

} // namespace

// The chromatic and frozen-phonon CBD runs of several passes: Cancel in the
// box once two thirds of the run are done stops the run (inside the first pass
// or configuration the slice in hand is the last); the pattern of what was
// made is shown, holding the probe current as the whole run's does (an
// average, not a share), and its caption says it was stopped; the box and
// the progress have gone.
TEST_P(WatchedCbdRun, CancelInTheBoxStopsTheRunAfterAPassAndItsPatternIsShown)
{
    const RunKind kind = GetParam();
    StemProgram p(0);
    ASSERT_NE(p.stem, nullptr);
    p.Click(kind.button);
    LetEventsThrough();
    const double whole = NewestPatternSum(p);
    ASSERT_GT(whole, 0.0);
    const double wholeMean = std::atof(p.stem->StaticString(CSTEMdlg::IDC_ST_MEAN).c_str());
    ASSERT_GT(wholeMean, 0.0);
    p.run.View().App().abortMode = 2;
    bool clicked = false, progressShown = false;
    AtCheckPoints cancel([&](int) {
        progressShown = progressShown || ShownProgress() != nullptr;
        QMessageBox* box = ShownCalcBox();
        if (clicked || !box || !WellIntoTheRun())
            return;
        clicked = true;
        QTest::mouseClick(box->button(QMessageBox::Cancel), Qt::LeftButton);
    });
    p.Click(kind.button);
    LetEventsThrough();
    ASSERT_TRUE(clicked);
    EXPECT_TRUE(progressShown);
    EXPECT_EQ(ShownCalcBox(), nullptr);
    EXPECT_EQ(ShownProgress(), nullptr);
    EXPECT_FALSE(CRunGuard::Instance().Busy());
    EXPECT_TRUE(Messages().Texts().empty()) << Messages().Texts().front();
    EXPECT_EQ(p.TakenSlots(), 2);
    const double part = NewestPatternSum(p);
    EXPECT_NEAR(part, whole, 0.1 * whole);
    const DiffractionRecord* newest = nullptr;
    for (QWidget* child : p.run.View().findChildren<QWidget*>())
        if (auto* v = dynamic_cast<CDiffView*>(child); v && v->record.resultKind == 2)
            newest = &v->record;
    ASSERT_NE(newest, nullptr);
    EXPECT_EQ(newest->stemRun.stopNote.rfind("Stopped: ", 0), 0u) << newest->stemRun.stopNote;
    EXPECT_NE(newest->caption.find("  [Stopped: "), std::string::npos) << newest->caption;
    // The panel says it too; a frozen-phonon run counts the configurations
    // made, and its mean is the whole run's (an average, not a share).
    EXPECT_EQ(p.stem->StaticString(CSTEMdlg::IDC_ST_STOPPED), newest->stemRun.stopNote);
    if (kind.button == CSTEMdlg::IDC_CBD_FROZEN_PHONON) {
        int made = 0, total = 0;
        ASSERT_EQ(std::sscanf(newest->stemRun.stopNote.c_str(), "Stopped: %d of %d configurations", &made, &total), 2);
        EXPECT_LT(made, total);
        EXPECT_EQ(p.stem->StaticString(CSTEMdlg::IDC_ST_FP_COUNT), std::to_string(made));
        const double mean = std::atof(p.stem->StaticString(CSTEMdlg::IDC_ST_MEAN).c_str());
        EXPECT_NEAR(mean, wholeMean, 0.1 * wholeMean);
    }
}

INSTANTIATE_TEST_SUITE_P(CbdRuns, WatchedCbdRun, testing::ValuesIn(kWatchedCbdKinds), KindName);

// Esc on the progress dialog neither hides the progress nor stops the run.
TEST(StemPanelProgress, EscOnTheProgressDialogKeepsTheProgressOfTheRunShown)
{
    StemProgram p(2);
    ASSERT_NE(p.stem, nullptr);
    bool pressed = false, shownAfter = false;
    AtCheckPoints esc([&](int n) {
        CPrgrsDialog* progress = ShownProgress();
        if (n == 2 && progress) {
            pressed = true;
            QTest::keyClick(progress, Qt::Key_Escape);
        } else if (n == 4 && pressed) {
            shownAfter = ShownProgress() != nullptr;
        }
    });
    const DiffractionRecord* d = p.RunAndTakeImage(CSTEMdlg::IDC_STEM);
    ASSERT_TRUE(pressed);
    EXPECT_TRUE(shownAfter);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(ScannedPoints(*d), 36);
}

namespace {

// Records each message with whether the abort box showed when it came.
class BoxAtMessages final : public MessageSink {
public:
    BoxAtMessages() : previous_(SetMessageSink(this)) {}
    ~BoxAtMessages() override { SetMessageSink(previous_); }
    int Show(const std::string& text, const std::string&, unsigned type) override
    {
        texts.push_back(text);
        boxShown.push_back(ShownCalcBox() != nullptr);
        return FirstButtonAnswer(type);
    }
    std::vector<std::string> texts;
    std::vector<bool> boxShown;

private:
    MessageSink* previous_;
};

enum class Refusal { NoClusterCell, NoRunSlot };

struct RefusedRun {
    RunKind kind;
    Refusal refusal;
    const char* message;
};

void PrintTo(const RefusedRun& r, std::ostream* os)
{
    *os << r.kind.name << (r.refusal == Refusal::NoClusterCell ? " without a cluster cell" : " without a run slot");
}

const RefusedRun kRefusedRuns[] = {
    {kRunKinds[0], Refusal::NoClusterCell, "Firstly, please read the Cluster unit cell "},
    {kRunKinds[1], Refusal::NoClusterCell, "Firstly, please read the Cluster unit cell "},
    {kRunKinds[2], Refusal::NoClusterCell, "Firstly, please read the Cluster unit cell "},
    {kRunKinds[0], Refusal::NoRunSlot, "Too many Cluster windows...,please close some of them."},
    {kRunKinds[1], Refusal::NoRunSlot, "Too many Cluster windows...,please close some of them."},
    {kRunKinds[2], Refusal::NoRunSlot, "Too many Cluster windows...,please close some of them."},
};

class RefusedStemRun : public testing::TestWithParam<RefusedRun> {};

} // namespace

// A watched run refused before it computes (a crystal read instead of a
// cluster, no run slot left) says only its message: the abort box never
// shows, and the flag is cleared.
TEST_P(RefusedStemRun, ShowsItsMessageWithoutTheAbortBox)
{
    const RefusedRun r = GetParam();
    StemProgram p(2);
    ASSERT_NE(p.stem, nullptr);
    if (r.refusal == Refusal::NoClusterCell) {
        p.run.View().App().clusterFlag = 0;
    } else {
        for (int i = 0; i < kBeamClusterSlots; ++i)
            ASSERT_EQ(p.sim->m_clusterWnd.Create([](int slot) {
                auto rec = std::make_unique<BeamClusterRecord>();
                rec->m_slot = slot;
                return rec;
            }, {}), i);
    }
    bool boxAtCheckPoint = false;
    AtCheckPoints look([&](int) { boxAtCheckPoint = boxAtCheckPoint || ShownCalcBox() != nullptr; });
    BoxAtMessages messages;
    p.Click(r.kind.button);
    LetEventsThrough();
    EXPECT_EQ(messages.texts, std::vector<std::string>{r.message});
    EXPECT_EQ(messages.boxShown, std::vector<bool>{false});
    EXPECT_FALSE(boxAtCheckPoint);
    EXPECT_EQ(ShownCalcBox(), nullptr);
    EXPECT_EQ(p.run.View().runFlag.load(), 0);
    EXPECT_EQ(p.LastStemImage(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(StemScans, RefusedStemRun, testing::ValuesIn(kRefusedRuns),
                         [](const testing::TestParamInfo<RefusedRun>& info) {
                             std::string s = KindName({info.param.kind, info.index});
                             return s + (info.param.refusal == Refusal::NoClusterCell ? "_NoClusterCell" : "_NoRunSlot");
                         });

// The STEM panel closed by the window system during the scan stays open;
// the refusal is noted in the progress dialog and at the mouse without a
// box, the scan goes on, and Cancel in the abort box afterwards stops it.
TEST(StemPanelRun, ARefusedCloseNeitherPausesTheScanNorItsAbort)
{
    StemProgram p(2);
    ASSERT_NE(p.stem, nullptr);
    QWidget* panel = p.stem->window();
    CRunGuard& guard = CRunGuard::Instance();
    const int signs = guard.Signs();
    int closedAt = 0, cancelledAt = 0;
    bool modal = false, noted = false, boxAfterClose = false, closeRefused = false;
    AtCheckPoints act([&](int n) {
        modal = modal || QApplication::activeModalWidget() != nullptr;
        if (!closedAt && WellIntoTheRun()) {
            // As the window system delivers it.
            QCloseEvent close;
            QSpontaneKeyEvent::setSpontaneous(&close);
            QApplication::instance()->notify(panel, &close);
            closeRefused = !close.isAccepted();
            closedAt = n;
        } else if (closedAt && n == closedAt + 5 && !cancelledAt) {
            CPrgrsDialog* progress = ShownProgress();
            noted = progress && progress->ShownNote() == QString(kRunCloseRefusedMessage);
            QMessageBox* box = ShownCalcBox();
            boxAfterClose = box != nullptr;
            if (box) {
                cancelledAt = n;
                QTest::mouseClick(box->button(QMessageBox::Cancel), Qt::LeftButton);
            }
        }
    });
    const DiffractionRecord* d = p.RunAndTakeImage(CSTEMdlg::IDC_STEM);
    EXPECT_GT(closedAt, 0);
    EXPECT_TRUE(closeRefused);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_FALSE(modal);
    EXPECT_TRUE(Messages().Texts().empty()) << Messages().Texts().front();
    EXPECT_EQ(guard.Signs(), signs + 1);
    EXPECT_EQ(guard.LastSign(), kRunCloseRefusedMessage);
    EXPECT_TRUE(noted);
    EXPECT_TRUE(boxAfterClose);
    EXPECT_EQ(cancelledAt, closedAt + 5);
    // Scan points came after the close; Cancel stopped the scan short.
    ASSERT_NE(d, nullptr);
    EXPECT_GT(ScannedPoints(*d), 3);
    ExpectStopped(*d, kRunKinds[0]);
    EXPECT_EQ(p.run.View().runFlag.load(), 0);
    EXPECT_FALSE(guard.Busy());
    EXPECT_EQ(guard.SignNote(), nullptr);
}

// A click on the run button while the run goes is refused with a sign that
// waits for nothing (a note at the mouse, the progress and the abort box to
// the front), once per click.
TEST(StemPanelRun, ARefusedStartIsSignedWithoutABox)
{
    StemProgram p(2);
    ASSERT_NE(p.stem, nullptr);
    CRunGuard& guard = CRunGuard::Instance();
    const int signs = guard.Signs();
    bool note = false, noted = false, box = false, modal = false;
    AtCheckPoints second([&](int n) {
        modal = modal || QApplication::activeModalWidget() != nullptr;
        if (n == 2) {
            p.Click(CSTEMdlg::IDC_STEM);
            p.Click(CSTEMdlg::IDC_CBD);
        } else if (n == 3) {
            note = guard.SignNote() != nullptr;
            CPrgrsDialog* progress = ShownProgress();
            noted = progress && progress->ShownNote() == QString(kRunStartRefusedMessage);
        }
        if (n >= 3)
            box = box || ShownCalcBox() != nullptr;
    });
    const DiffractionRecord* d = p.RunAndTakeImage(CSTEMdlg::IDC_STEM);
    EXPECT_EQ(guard.Signs(), signs + 2);  // one per click
    EXPECT_EQ(guard.LastSign(), kRunStartRefusedMessage);
    EXPECT_TRUE(note);
    EXPECT_TRUE(noted);
    EXPECT_TRUE(box);
    EXPECT_FALSE(modal);
    EXPECT_TRUE(Messages().Texts().empty()) << Messages().Texts().front();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(ScannedPoints(*d), 36);
    EXPECT_EQ(p.TakenSlots(), 1);
}
