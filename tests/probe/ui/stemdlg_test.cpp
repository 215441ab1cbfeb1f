// The "STEM" panel of the electron-beam simulator: opened with the stored
// scan area and detector radii, the detector limit, the run buttons through
// the launch (memory check, refusing runner, a run with its abort watcher in
// both modes), the run buttons switched off, Quit and reopening, the wheel
// and the form-factor export.
#include <QApplication>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "havrel/core/ui/abortwatch.h"
#include "havrel/core/ui/key_state.h"
#include "havrel/probe/stem_runner.h"
#include "havrel/probe/ui/beamdiaview.h"
#include "havrel/probe/ui/probeservice.h"
#include "havrel/probe/ui/stemdlg.h"
#include "recording_message_sink.h"
#include "tests/core/ui/save_question.h"
#include "tests/core/ui/program_fixture.h"
#include "tests/probe/ui/probe_ui_support.h"

using orvane_test::Messages;

namespace {

// Fixture for one open STEM panel. It starts the program with a probe service, opens the panel the
// way the menu does, and finds the dialog through the beam view. Both pointers stay null if either
// step fails, so each test asserts on dlg first.
struct Panel {
    CProbeService service;
    StartedProgram run{WithProbe(service)};
    CBeamDiaView* view = nullptr;
    CSTEMdlg* dlg = nullptr;
    // The before callback runs ahead of OnProbeFormingStem, so values it sets, such as unitX or
    // the detector radii, are the ones the panel reads as it opens.
    explicit Panel(const std::function<void(CHavrelView&)>& before = {})
    {
        if (before)
            before(run.View());
        run.View().OnProbeFormingStem();
        view = dynamic_cast<CBeamDiaView*>(run.View().beamView.data());
        dlg = view ? view->StemDialog() : nullptr;
        // The reported free memory is 64 << 30 bytes, which is 68,719,476,736. The memory check
        // therefore passes in every test that does not install its own source.
        if (dlg)
            dlg->SetFreeMemorySource([] { return std::optional<uint64_t>(uint64_t(64) << 30); });
        // Cleared after opening, so each test sees only the messages its own clicks produce.
        Messages().Clear();
    }
    // The shift-key source and text chooser are process-wide hooks. Resetting them here keeps a
    // lambda that captures this test's locals from outliving the test.
    ~Panel()
    {
        SetShiftKeySource({});
        SetStemTextChooser({});
    }
    CHavrelApp& App() { return run.View().App(); }
    // Reads the control's text, not the dialog member, which can differ until the dialog reads its
    // controls back.
    std::string Text(int id) { return dlg->Field(id)->text().toStdString(); }
    void Click(int id) { dlg->Button(id)->click(); }
};

// The top-level box of the message-box mode, when shown.
QMessageBox* ShownCalcBox()
{
    // Only a visible top-level box with this exact title counts. Returns the first match, or
    // nullptr when none is shown.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible() &&
                                                        box->windowTitle() == "Calculating image(s)")
            return box;
    return nullptr;
}

// A widget removed with deleteLater is gone only after DeferredDelete events are delivered. Tests
// call this before asserting that the calculation box has disappeared.
void LetDeletionsHappen()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// A runner whose STEM run looks at the abort watcher the way a scan does.
class WatchingRunner final : public StemRunner {
public:
    // Holds the dialog by reference, so the dialog must outlive the runner and its AbortWatch must
    // exist whenever a run starts.
    explicit WatchingRunner(CSTEMdlg& d) : dlg(d) {}
    // Records the point count and step sizes, then asks the watcher before each point. When Cancel
    // is clicked at the first point, done goes 0, then 1, and KeepRunning then fails, so done
    // stays 1. When Shift is already down during the hook, done stays 0. The result is 1 whether
    // or not the scan stopped.
    int Run_STEM(int px, int py, float sx, float sy, float, float) override
    {
        points = px * py;
        stepX = sx;
        stepY = sy;
        if (during)
            during();
        // Scan points until the watcher says stop.
        for (done = 0; done < points; ++done) {
            // The break leaves done at the number of points that passed the check, which is what
            // the tests compare.
            if (!dlg.AbortWatch()->KeepRunning())
                break;
            if (done == 0 && atFirstPoint)
                atFirstPoint();
        }
        return 1;
    }
    int Run_STEM_Cc(int px, int py, float sx, float sy, float in, float out) override
    {
        // Counts, then runs the same loop as a plain STEM run, so a test can tell which button
        // reached which entry point.
        ++ccRuns;
        return Run_STEM(px, py, sx, sy, in, out);
    }
    int Run_STEM_Frozen_Phonon(int px, int py, float sx, float sy, float in, float out) override
    {
        // Same as the Cc entry point but with its own counter.
        ++fpRuns;
        return Run_STEM(px, py, sx, sy, in, out);
    }
    int CurrentClusterWindow() const override { return 0; }
    CSTEMdlg& dlg;
    // The two hooks run on the GUI thread inside the click, so they may inspect or click widgets
    // directly.
    std::function<void()> during;        // before the scan
    std::function<void()> atFirstPoint;  // once the scan computes
    // ccRuns and fpRuns add up across clicks, while points and done are overwritten by each run.
    int points = 0, done = 0, ccRuns = 0, fpRuns = 0;
    float stepX = 0, stepY = 0;
};

} // namespace

TEST(StemDialog, OpensWithTheSimulatorWithTheStoredScanAreaAndRadii)
{
    Panel p([](CHavrelView& v) {
        v.unitX = 8.0;
        v.unitY = 6.0;
        v.App().tem.detectorInner = 60.0;
        v.App().tem.detectorOuter = 150.0;
    });
    ASSERT_NE(p.dlg, nullptr);
    EXPECT_TRUE(p.dlg->HasWindow());
    EXPECT_TRUE(p.dlg->isVisible());
    EXPECT_EQ(p.view->StemPanel(), p.dlg);
    EXPECT_EQ(p.dlg->windowTitle(), "STEM");
    // The scan start is minus half the scan area: 8 gives -4 and 6 gives -3.
    EXPECT_EQ(p.Text(CSTEMdlg::IDC_SCAN_AREA_X), "8");
    EXPECT_EQ(p.Text(CSTEMdlg::IDC_SCAN_AREA_Y), "6");
    EXPECT_EQ(p.Text(CSTEMdlg::IDC_SCAN_START_X), "-4");
    EXPECT_EQ(p.Text(CSTEMdlg::IDC_SCAN_START_Y), "-3");
    EXPECT_EQ(p.Text(CSTEMdlg::IDC_INNER), "60");
    EXPECT_EQ(p.Text(CSTEMdlg::IDC_OUTER), "150");
    EXPECT_EQ(p.Text(CSTEMdlg::IDC_DZ), "5");
    EXPECT_EQ(p.Text(CSTEMdlg::IDC_ITERATION), "5");
    EXPECT_EQ(p.Text(CSTEMdlg::IDC_WINDOW), "-1");
    // Default scan points over the application's cell with the simulator's grid.
    StemDialogFields expected;
    expected.m_scanAreaX = 8.0;
    expected.m_scanAreaY = 6.0;
    // The expected pixel counts come from the same helper and inputs (grid n, cell a and b), so
    // this follows the helper rather than a fixed number.
    Default_Scan_Points(expected, p.view->m_params.m_n, p.App().a, p.App().b);
    EXPECT_EQ(p.dlg->m_pixelsX, expected.m_pixelsX);
    EXPECT_EQ(p.Text(CSTEMdlg::IDC_PIXELS_Y), std::to_string(expected.m_pixelsY));
    // The record options as the controls hold them.
    EXPECT_EQ(p.dlg->Is_Slice_Intensity_Recording_On(), 0);
    EXPECT_EQ(p.dlg->Is_Slice_CBD_Recording_On(), 1);
    p.dlg->Control(CSTEMdlg::IDC_POOL_INTENSITY)->setChecked(true);
    EXPECT_EQ(p.dlg->Is_Slice_Intensity_Recording_On(), 1);
    EXPECT_EQ(p.dlg->m_poolIntensity, 0);  // the member follows only on reading the controls
    // The scan origin from the cell centre.
    float x = 0, y = 0;
    // The origin is the scan start plus half the cell, for example -4 + a/2 for x.
    p.dlg->Get_Scan_Origin(x, y);
    EXPECT_EQ(x, static_cast<float>(-4.0 + p.App().a / 2));
    EXPECT_EQ(y, static_cast<float>(-3.0 + p.App().b / 2));
    EXPECT_TRUE(Messages().Texts().empty());
}

TEST(StemDialog, AnInnerRadiusBeyondTheGridIsLoweredAfterItsMessage)
{
    Panel p;
    ASSERT_NE(p.dlg, nullptr);
    const float lambda = p.view->m_params.m_lambda;
    const int n = p.view->m_params.m_n;
    // Sets the cell edge from this grid so the test expects a detector limit shown as 213, below
    // the 300 typed as the inner radius.
    const double edge = static_cast<double>(lambda * n) * 1000.0 / (2.0 * 212.7);
    p.App().a = edge;
    p.App().b = edge * 0.5;
    p.dlg->Field(CSTEMdlg::IDC_INNER)->setText("300");
    p.dlg->Field(CSTEMdlg::IDC_OUTER)->setText("400");
    // Redraw reads the fields, which triggers the limit check, its message and the lowered inner
    // radius.
    p.Click(CSTEMdlg::IDC_REDRAW);
    // The message is compared character for character, spelling included, so any change in its
    // wording fails here.
    EXPECT_EQ(Messages().Texts(),
              std::vector<std::string>{"Detector size exseeds the maximum k value used in calculation!!\r inner "
                                       "size will be changed  automatically"});
    EXPECT_EQ(p.dlg->m_inner, 202.0f);
    EXPECT_EQ(p.Text(CSTEMdlg::IDC_INNER), "202");
    EXPECT_EQ(p.dlg->StaticText(CSTEMdlg::IDC_MAX_DETECT)->text(), "213");
}

TEST(StemDialog, TheRunButtonsReachTheBeamPanelsRunEntryPoints)
{
    Panel p;
    ASSERT_NE(p.dlg, nullptr);
    // A fresh panel must not carry the runner that refuses every run.
    EXPECT_NE(&p.dlg->Runner(), &StemRunner::Refusing());
    // Mode 2 is the message-box mode that ShownCalcBox looks for. clusterFlag 0 leaves no cell
    // loaded, so the beam panel refuses.
    p.App().abortMode = 2;
    p.App().clusterFlag = 0;
    p.run.View().runFlag = 0;
    p.Click(CSTEMdlg::IDC_STEM);
    // The beam panel's cell check answers.
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{"Firstly, please read the Cluster unit cell "});
    // The watcher ran and is gone again: no box, the flag cleared.
    LetDeletionsHappen();
    EXPECT_EQ(ShownCalcBox(), nullptr);
    EXPECT_EQ(p.run.View().runFlag.load(), 0);
    Messages().Clear();
    p.Click(CSTEMdlg::IDC_CBD);
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{"Firstly, please read the Cluster unit cell "});
}

// The check compares free memory against the byte need from Stem_Memory_Need_Bytes with the
// panel's own inputs.
TEST(StemDialog, TheMemoryCheckRefusesAt99MbAndStartsNothing)
{
    Panel p;
    ASSERT_NE(p.dlg, nullptr);
    WatchingRunner runner(*p.dlg);
    p.dlg->SetRunner(&runner);
    p.App().abortMode = 2;
    const uint64_t need = Stem_Memory_Need_Bytes(p.view->m_params.m_n, p.App().c, p.dlg->m_dz, true,
                                                 p.dlg->m_pixelsX, p.dlg->m_pixelsY);
    // Free memory is the need truncated to whole MB plus 99 MB. For a need of 1,234,567,890 that
    // is 1,333,000,000, which the check refuses.
    p.dlg->SetFreeMemorySource([need] { return std::optional<uint64_t>((need / 1000000 + 99) * 1000000); });
    p.Click(CSTEMdlg::IDC_STEM);
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{"GPU memory over flow!!"});
    // points still 0 shows the runner was never entered.
    EXPECT_EQ(runner.points, 0);
    EXPECT_EQ(ShownCalcBox(), nullptr);

    Messages().Clear();
    // One more MB, here 1,334,000,000, is accepted and the full scan runs.
    p.dlg->SetFreeMemorySource([need] { return std::optional<uint64_t>((need / 1000000 + 100) * 1000000); });
    p.Click(CSTEMdlg::IDC_STEM);
    EXPECT_TRUE(Messages().Texts().empty());
    EXPECT_EQ(runner.points, p.dlg->m_pixelsX * p.dlg->m_pixelsY);
}

TEST(StemDialog, TheBoxStopsTheScanAndGoesWithTheRun)
{
    Panel p;
    ASSERT_NE(p.dlg, nullptr);
    WatchingRunner runner(*p.dlg);
    p.dlg->SetRunner(&runner);
    p.App().abortMode = 2;
    p.dlg->m_pixelsX = 10;
    p.dlg->m_pixelsY = 10;
    // Pushes the 10 x 10 members into the controls, since the run reads the controls.
    p.dlg->ShowFields();

    // Not answered: the whole scan runs, the box closes itself at the end.
    // It shows once the scan computes, not before.
    bool boxBefore = true, boxShown = false;
    // Records whether the box already exists before the scan loop begins.
    runner.during = [&] { boxBefore = ShownCalcBox() != nullptr; };
    runner.atFirstPoint = [&] {
        QMessageBox* box = ShownCalcBox();
        boxShown = box && box->text() == "Cancle Button to abort calculation";
    };
    p.Click(CSTEMdlg::IDC_STEM);
    EXPECT_FALSE(boxBefore);
    EXPECT_TRUE(boxShown);
    EXPECT_EQ(runner.done, 100);
    LetDeletionsHappen();
    EXPECT_EQ(ShownCalcBox(), nullptr);
    EXPECT_EQ(p.run.View().runFlag.load(), 0);
    EXPECT_EQ(p.dlg->m_pageKind, 5);
    EXPECT_EQ(p.dlg->m_window, 0);
    // The step is the scan area divided by the pixel count.
    EXPECT_FLOAT_EQ(runner.stepX, static_cast<float>(p.dlg->m_scanAreaX / 10));

    // Cancel pressed while the run goes on: the scan stops at its next point.
    runner.during = {};
    // Pressing Cancel at the first point stops the loop at its next check, as traced for Run_STEM.
    runner.atFirstPoint = [&] {
        QMessageBox* box = ShownCalcBox();
        ASSERT_NE(box, nullptr);
        box->button(QMessageBox::Cancel)->click();
    };
    p.Click(CSTEMdlg::IDC_STEM_FROZEN_PHONON);
    EXPECT_EQ(runner.fpRuns, 1);
    EXPECT_EQ(runner.done, 1);
    LetDeletionsHappen();
    EXPECT_EQ(ShownCalcBox(), nullptr);
    EXPECT_TRUE(Messages().Texts().empty());  // the box never went through the modal sink
}

// Mode 1 is the Shift mode: the watcher reads the key through the source installed here.
TEST(StemDialog, ShiftStopsTheScanInTheShiftMode)
{
    Panel p;
    ASSERT_NE(p.dlg, nullptr);
    WatchingRunner runner(*p.dlg);
    p.dlg->SetRunner(&runner);
    p.App().abortMode = 1;
    std::atomic<bool> shift{false};
    SetShiftKeySource([&] { return shift.load(); });
    // Shift goes down before the first point, so no point passes the check.
    runner.during = [&] { shift = true; };
    p.Click(CSTEMdlg::IDC_STEM_CC);
    EXPECT_EQ(runner.ccRuns, 1);
    EXPECT_GT(runner.points, 0);
    EXPECT_EQ(runner.done, 0);
    EXPECT_EQ(p.run.View().runFlag.load(), 0);
    EXPECT_EQ(ShownCalcBox(), nullptr);
    // Without Shift the scan runs through; mode 0 cannot be stopped.
    shift = false;
    runner.during = {};
    p.Click(CSTEMdlg::IDC_STEM_CC);
    EXPECT_EQ(runner.done, runner.points);
    // In mode 0 Shift held from the start still lets every point run.
    p.App().abortMode = 0;
    runner.during = [&] { shift = true; };
    p.Click(CSTEMdlg::IDC_STEM_CC);
    EXPECT_EQ(runner.done, runner.points);
    EXPECT_EQ(runner.ccRuns, 3);
    // The watcher is no longer watching after a run finishes in any mode.
    EXPECT_FALSE(p.dlg->AbortWatch()->Watching());
}

TEST(StemDialog, SwitchingTheRunButtonsOffCentresTheScanArea)
{
    Panel p;
    ASSERT_NE(p.dlg, nullptr);
    // A set reuse flag lets the test show it is cleared on switching off.
    p.dlg->m_scanAreaX = p.dlg->m_scanAreaY = 3.96;
    p.dlg->m_reusePrpt = 1;
    // Switching off disables every run button, recentres the scan start fields and clears
    // m_reusePrpt.
    p.dlg->Enable_Run_Buttons(0);
    for (int id : CSTEMdlg::kRunButtons)
        EXPECT_FALSE(p.dlg->Button(id)->isEnabled()) << id;
    EXPECT_EQ(p.Text(CSTEMdlg::IDC_SCAN_START_X), "-1");
    EXPECT_EQ(p.Text(CSTEMdlg::IDC_SCAN_START_Y), "-1");
    EXPECT_EQ(p.dlg->m_reusePrpt, 0);
    p.dlg->m_scanStartX = 0.5;
    // Switching back on keeps a start set in between, so 0.5 is shown unchanged.
    p.dlg->Enable_Run_Buttons(1);
    for (int id : CSTEMdlg::kRunButtons)
        EXPECT_TRUE(p.dlg->Button(id)->isEnabled()) << id;
    EXPECT_EQ(p.Text(CSTEMdlg::IDC_SCAN_START_X), "0.5");
}

TEST(StemDialog, QuitKeepsTheRadiiAndTheScanAreaForTheNextOpening)
{
    Panel p;
    ASSERT_NE(p.dlg, nullptr);
    p.dlg->Field(CSTEMdlg::IDC_INNER)->setText("70");
    p.dlg->Field(CSTEMdlg::IDC_OUTER)->setText("180");
    p.dlg->Field(CSTEMdlg::IDC_SCAN_AREA_X)->setText("12");
    p.dlg->Field(CSTEMdlg::IDC_SCAN_AREA_Y)->setText("10");
    // Reads the fields into the members, which Quit then stores.
    p.dlg->UpdateData(true);
    // Quit closes the window, detaches the panel from the view and saves the radii and scan area
    // on the application and view.
    p.Click(CSTEMdlg::IDC_QUIT);
    EXPECT_FALSE(p.dlg->HasWindow());
    EXPECT_EQ(p.view->StemPanel(), nullptr);
    EXPECT_EQ(p.App().tem.detectorInner, 70.0);
    EXPECT_EQ(p.App().tem.detectorOuter, 180.0);
    EXPECT_EQ(p.run.View().unitX, 12.0);
    EXPECT_EQ(p.run.View().unitY, 10.0);

    // Reopening must reload the stored 70, not this member value.
    p.dlg->m_inner = 1.0f;
    p.run.View().OnProbeFormingStem();  // the simulator exists: its panels come back
    EXPECT_TRUE(p.dlg->HasWindow());
    EXPECT_EQ(p.Text(CSTEMdlg::IDC_INNER), "70");
    EXPECT_EQ(p.Text(CSTEMdlg::IDC_OUTER), "180");
    // The start is recentred from the stored area: -12/2 = -6.
    EXPECT_EQ(p.Text(CSTEMdlg::IDC_SCAN_START_X), "-6");
}

TEST(StemDialog, TheWheelStepsTheFieldThatLastHadTheFocus)
{
    Panel p;
    ASSERT_NE(p.dlg, nullptr);
    // Sends a bare focus event so the dialog tracks which field to step without real keyboard
    // focus.
    auto focus = [&](int id, QEvent::Type type) {
        QFocusEvent e(type);
        QApplication::sendEvent(p.dlg->Field(id), &e);
    };
    auto wheel = [&](int delta) {
        QWheelEvent e(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QApplication::sendEvent(p.dlg, &e);
    };
    const int before = p.dlg->m_pixelsX;
    focus(CSTEMdlg::IDC_PIXELS_X, QEvent::FocusIn);
    EXPECT_EQ(p.dlg->m_focusField, 11);
    // A 120 delta steps the field by one. A 60 delta does not change the value.
    wheel(120);
    EXPECT_EQ(p.Text(CSTEMdlg::IDC_PIXELS_X), std::to_string(before + 1));
    wheel(60);
    EXPECT_EQ(p.dlg->m_pixelsX, before + 1);
    focus(CSTEMdlg::IDC_PIXELS_X, QEvent::FocusOut);
    // Losing focus clears the tracked field, so the next wheel changes nothing.
    EXPECT_EQ(p.dlg->m_focusField, 0);
    wheel(120);
    EXPECT_EQ(p.dlg->m_pixelsX, before + 1);

    focus(CSTEMdlg::IDC_MAG, QEvent::FocusIn);
    // The test expects MAG to stop at 20 even after 200 notches.
    for (int i = 0; i < 200; ++i)
        wheel(120);
    EXPECT_EQ(p.Text(CSTEMdlg::IDC_MAG), "20");
    focus(CSTEMdlg::IDC_SCAN_START_X, QEvent::FocusIn);
    wheel(120);
    // One notch leaves the x start at 0.1.
    EXPECT_NEAR(p.dlg->m_scanStartX, 0.1, 1e-12);
}

TEST(StemDialog, FormFactorExportWritesForTheDetectorAndTheGrid)
{
    Panel p;
    ASSERT_NE(p.dlg, nullptr);
    const std::filesystem::path path = p.run.dir / "ff.txt";
    // An empty chosen path writes no file.
    SetStemTextChooser([&](QWidget*) { return std::string(); });
    p.Click(CSTEMdlg::IDC_WRITE_FORM_FACTOR);
    EXPECT_FALSE(std::filesystem::exists(path));
    SetStemTextChooser([&](QWidget*) { return path.string(); });
    p.App().nx = p.App().ny = 64;
    p.Click(CSTEMdlg::IDC_WRITE_FORM_FACTOR);
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_GT(std::filesystem::file_size(path), 0u);
    // The export sets the application's nx to the simulator's grid size, replacing the 64 set
    // above.
    EXPECT_EQ(p.App().nx, p.view->m_params.m_n);
    EXPECT_TRUE(Messages().Texts().empty());
}

// The form-factor export through the save dialog asks about the file it writes.
TEST(StemDialog, FormFactorExportAsksAboutTheFileItWrites)
{
    Panel p;
    ASSERT_NE(p.dlg, nullptr);
    p.App().nx = p.App().ny = 64;
    // The shared helper checks which file the save dialog asks about when the export writes its
    // text file.
    orvane_test::ExpectAskedAboutTheFileWritten(p.run.dir / "ff.dat", p.run.dir / "ff.dat.txt",
                                                [&] { p.Click(CSTEMdlg::IDC_WRITE_FORM_FACTOR); });
}

TEST(StemDialog, AChangedScanAreaIsWrittenIntoTheCrystalFileOnce)
{
    Panel p([](CHavrelView& v) { v.unitX = v.unitY = 3.96; });
    ASSERT_NE(p.dlg, nullptr);
    WatchingRunner runner(*p.dlg);
    p.dlg->SetRunner(&runner);
    const std::filesystem::path file = p.run.dir / "c.txt";
    // The helpers write and read raw bytes, so the CRLF line ends are compared exactly.
    auto write = [&](const std::string& text) {
        std::FILE* f = std::fopen(file.string().c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    };
    auto read = [&] {
        std::string text(4096, '\0');
        std::FILE* f = std::fopen(file.string().c_str(), "rb");
        text.resize(std::fread(text.data(), 1, text.size(), f));
        std::fclose(f);
        return text;
    };
    write("x\r\nCluster\r\nunit X (in A) = 3.9600\r\nunit Y (in A) = 3.9600\r\n");
    // The folder needs its trailing slash because currentFile is joined to it. clusterFlag 1 lets
    // the run start.
    p.App().crystalFolder = p.run.dir.path().string() + "/";
    p.App().currentFile = "c.txt";
    p.App().clusterFlag = 1;

    p.dlg->Field(CSTEMdlg::IDC_SCAN_AREA_X)->setText("8");
    p.Click(CSTEMdlg::IDC_STEM);
    // Only the unit X line is rewritten, with four decimals.
    EXPECT_EQ(read(), "x\r\nCluster\r\nunit X (in A) = 8.0000\r\nunit Y (in A) = 3.9600\r\n");
    EXPECT_EQ(p.run.View().unitX, 8.0);
    // The same area again: the file is left alone.
    write("x\r\nCluster\r\nunit X (in A) = 99.0000\r\nunit Y (in A) = 3.9600\r\n");
    p.Click(CSTEMdlg::IDC_STEM);
    EXPECT_EQ(read(), "x\r\nCluster\r\nunit X (in A) = 99.0000\r\nunit Y (in A) = 3.9600\r\n");
    EXPECT_TRUE(Messages().Texts().empty());
}

TEST(StemDialog, Screenshot)
{
    // Runs only when a screenshot folder is given, and otherwise skips.
    const char* dir = std::getenv("ORVANE_SHOT_DIR");
    if (!dir)
        GTEST_SKIP() << "ORVANE_SHOT_DIR not set";
    Panel p;
    ASSERT_NE(p.dlg, nullptr);
    p.dlg->grab().save(QString(dir) + "/stem_dialog.png");
}
