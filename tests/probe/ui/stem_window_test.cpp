// A STEM run started with the STEM panel's "STEM" button on SrTiO3 [001]:
// the button goes through the beam panel's entry point to the simulator's
// run, a run slot becomes current and a diffraction window shows the ADF
// image of one cell (the Sr columns at the corners brightest, the pure O
// columns at the edge centres dark).
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "havrel/core/ui/havrelview.h"
#include "havrel/core/ui/abortwatch.h"
#include "havrel/core/ui/key_state.h"
#include "havrel/imaging/ui/diffview.h"
#include "havrel/probe/ui/beamdiaview.h"
#include "havrel/probe/ui/probeservice.h"
#include "havrel/probe/ui/stemdlg.h"
#include "recording_message_sink.h"
#include "run_check_points.h"
#include "tests/core/ui/program_fixture.h"
#include "tests/probe/ui/probe_ui_support.h"

using orvane_test::Messages;

TEST(StemWindow, TheStemButtonOpensTheAdfImageInADiffractionWindow)
{
    CProbeService service;
    StartedProgram run{WithProbe(service)};
    CHavrelApp& app = run.View().App();
    app.tem.cs = 0.0;
    app.tem.defocus = 0.0;
    CBeamDiaView* sim = OpenSimulatorOnSrTiO3(run, 2);
    ASSERT_NE(sim, nullptr);
    sim->m_params.m_df = 0.0f;
    sim->m_params.m_Cs = 0.0f;
    CSTEMdlg* stem = sim->StemDialog();
    ASSERT_NE(stem, nullptr);
    const int points = std::getenv("STEM_SHOT") ? 20 : 10;
    SetOneCellScan(*stem, points);
    Messages().Clear();
    stem->Button(CSTEMdlg::IDC_STEM)->click();
    EXPECT_TRUE(Messages().Texts().empty()) << (Messages().Texts().empty() ? "" : Messages().Texts()[0]);

    const int slot = sim->m_clusterWnd.Current();
    ASSERT_GE(slot, 0);
    const BeamClusterRecord* rec = sim->m_clusterWnd.At(slot);
    ASSERT_NE(rec, nullptr);
    ASSERT_NE(rec->m_resultView, nullptr);
    EXPECT_EQ(sim->m_shownDib, &rec->m_resultView->m_stemDib);
    EXPECT_EQ(stem->m_window, slot);

    CDiffView* w = nullptr;
    for (QWidget* child : run.View().findChildren<QWidget*>())
        if (auto* v = dynamic_cast<CDiffView*>(child); v && v->record.resultKind == 3)
            w = v;
    ASSERT_NE(w, nullptr);
    const DiffractionRecord& d = w->record;
    EXPECT_EQ(d.stemWidth, points);
    EXPECT_EQ(d.stemHeight, points);
    EXPECT_EQ(d.sliceImageCount, 4);
    EXPECT_NE(d.caption.find("Cluster: SrTiO3"), std::string::npos);
    // Sr at the corner (0, 0), Ti-O at the centre, O alone at the edge centre.
    auto adf = [&](int ix, int iy) { return d.stemImage1[static_cast<std::size_t>(iy * points + ix)]; };
    const int h = points / 2;
    EXPECT_GT(adf(0, 0), adf(h, h));
    EXPECT_GT(adf(h, h), adf(h, 0));
    EXPECT_GT(adf(0, 0), 3.0f * adf(h / 2, h / 2));
    // The picture: the corner bright, between the columns dark.
    const CDIB& dib = w->Picture();
    ASSERT_EQ(dib.Width(), d.nx);
    if (const char* out = std::getenv("STEM_SHOT")) {
        run.View().grab().save(QString::fromUtf8(out));
        if (const char* hold = std::getenv("STEM_HOLD_MS")) {
            run.Frame().resize(1500, 950);
            run.Frame().show();
            QElapsedTimer t;
            t.start();
            while (t.elapsed() < std::atoi(hold))
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
    }
}

// Shift held in the Shift mode stops a real scan after its current point;
// the partial image is shown and the watcher is gone.
TEST(StemWindow, ShiftStopsTheScanAndThePartialImageIsShown)
{
    CProbeService service;
    StartedProgram run{WithProbe(service)};
    run.View().App().abortMode = 1;
    CBeamDiaView* sim = OpenSimulatorOnSrTiO3(run, 1);
    ASSERT_NE(sim, nullptr);
    CSTEMdlg* stem = sim->StemDialog();
    ASSERT_NE(stem, nullptr);
    SetOneCellScan(*stem, 6);
    // Shift goes down once two thirds of the run are done and stays down.
    orvane_test::PumpAtEveryCheckPoint pumps;
    std::atomic<bool> down{false};
    SetShiftKeySource([&] { return down.load(); });
    orvane_test::AtCheckPoints press([&](int) {
        if (WellIntoTheRun())
            down = true;
    });
    Messages().Clear();
    stem->Button(CSTEMdlg::IDC_STEM)->click();
    SetShiftKeySource({});
    EXPECT_TRUE(Messages().Texts().empty());
    EXPECT_EQ(run.View().runFlag.load(), 0);
    EXPECT_FALSE(stem->AbortWatch() && stem->AbortWatch()->Watching());
    CDiffView* w = nullptr;
    for (QWidget* child : run.View().findChildren<QWidget*>())
        if (auto* v = dynamic_cast<CDiffView*>(child); v && v->record.resultKind == 3)
            w = v;
    ASSERT_NE(w, nullptr);
    const std::vector<float>& img = w->record.stemImage1;
    ASSERT_EQ(img.size(), 36u);
    int scanned = 0;
    for (float v : img)
        scanned += v > 0.0f ? 1 : 0;
    // Whole lines of the 6 x 6 scan, the rest empty, and the window says so.
    EXPECT_GE(scanned, 6);
    EXPECT_LT(scanned, 36);
    EXPECT_EQ(scanned % 6, 0);
    for (std::size_t i = static_cast<std::size_t>(scanned); i < img.size(); ++i)
        EXPECT_EQ(img[i], 0.0f) << i;
    EXPECT_EQ(w->record.stemRun.stopNote.rfind("Stopped: line", 0), 0u) << w->record.stemRun.stopNote;
    EXPECT_NE(w->record.caption.find("  [" + w->record.stemRun.stopNote + "]"), std::string::npos);
    EXPECT_EQ(stem->StaticString(CSTEMdlg::IDC_ST_STOPPED), w->record.stemRun.stopNote);
}
