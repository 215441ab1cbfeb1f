// A CBD run started from the STEM panel puts its result away with the
// windows answering: once the computation has ended (its progress dialog
// gone) and before the pattern's window shows, the copy of the per-slice
// patterns that the run slot keeps lets events through after every pattern,
// while the run still holds the guard. The slot's copy is the window's
// record without the per-slice waves and pooled intensities.
#include <QCoreApplication>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "havrel/imaging/ui/diffview.h"
#include "havrel/probe/ui/beamdiaview.h"
#include "havrel/probe/ui/stemdlg.h"
#include "recording_message_sink.h"
#include "run_check_points.h"
#include "tests/core/ui/program_fixture.h"
#include "tests/probe/ui/probe_ui_support.h"

using orvane_test::AtCheckPoints;
using orvane_test::Messages;
using orvane_test::ShownProgress;

namespace {

struct CbdKind {
    const char* name;
    int button;
};

void PrintTo(const CbdKind& k, std::ostream* os) { *os << k.name; }

std::vector<CDiffView*> Patterns(StartedProgram& run)
{
    std::vector<CDiffView*> shown;
    for (QWidget* child : run.View().findChildren<QWidget*>())
        if (auto* v = dynamic_cast<CDiffView*>(child); v && v->record.resultKind == 2)
            shown.push_back(v);
    return shown;
}

class CbdResultAnswers : public testing::TestWithParam<CbdKind> {};

} // namespace

TEST_P(CbdResultAnswers, ThePerSlicePatternsArePutAwayWithTheWindowsAnswering)
{
    CProbeService service;
    StartedProgram run{WithProbe(service)};
    CBeamDiaView* sim = OpenSimulatorOnSrTiO3(run, 4);  // 8 slices
    ASSERT_NE(sim, nullptr);
    CSTEMdlg* stem = sim->StemDialog();
    ASSERT_NE(stem, nullptr);
    SetOneCellScan(*stem, 2);
    stem->Field(CSTEMdlg::IDC_ITERATION)->setText("2");
    Messages().Clear();

    const std::size_t before = Patterns(run).size();
    // At every pass of the event loop while the run holds the guard: were
    // we past the computation (its progress seen, then gone) with the
    // pattern's window not there yet?
    bool progressSeen = false;
    int passesPuttingAway = 0, passesAfterWindow = 0;
    {
        orvane_test::PumpAtEveryCheckPoint pump;
        AtCheckPoints look([&](int) {
            if (ShownProgress()) {
                progressSeen = true;
                return;
            }
            if (!progressSeen)
                return;
            if (Patterns(run).size() > before)
                ++passesAfterWindow;
            else
                ++passesPuttingAway;
        });
        QTest::mouseClick(stem->Button(GetParam().button), Qt::LeftButton);
    }
    QCoreApplication::processEvents();
    EXPECT_TRUE(Messages().Texts().empty()) << Messages().Texts().front();
    EXPECT_FALSE(CRunGuard::Instance().Busy());
    const std::vector<CDiffView*> after = Patterns(run);
    ASSERT_EQ(after.size(), before + 1);
    const DiffractionRecord& shown = after.back()->record;
    ASSERT_EQ(shown.accumCount, 8);
    EXPECT_TRUE(progressSeen);
    // One pass at least for every per-slice pattern copied.
    EXPECT_GE(passesPuttingAway, shown.accumCount);

    // The run slot's copy: the window's patterns, without the per-slice
    // waves and the pooled intensities.
    const BeamClusterRecord* slot = sim->m_clusterWnd.CurrentRecord();
    ASSERT_NE(slot, nullptr);
    ASSERT_NE(slot->m_resultView, nullptr);
    const DiffractionRecord& kept = slot->m_resultView->m_diff;
    EXPECT_EQ(kept.accumCount, shown.accumCount);
    ASSERT_EQ(kept.accumB.size(), shown.accumB.size());
    for (int i = 0; i < shown.accumCount; ++i) {
        ASSERT_FALSE(shown.accumB[static_cast<std::size_t>(i)].empty()) << i;
        EXPECT_EQ(kept.accumB[static_cast<std::size_t>(i)], shown.accumB[static_cast<std::size_t>(i)]) << i;
    }
    EXPECT_EQ(kept.accumA.size(), shown.accumA.size());
    EXPECT_TRUE(std::all_of(kept.accumA.begin(), kept.accumA.end(), [](const auto& a) { return a.empty(); }));
    EXPECT_TRUE(kept.sliceWaveRe.empty());
    EXPECT_TRUE(kept.sliceWaveIm.empty());
    EXPECT_EQ(kept.waveRe, shown.waveRe);
    EXPECT_EQ(kept.caption, shown.caption);
    EXPECT_EQ(kept.thickness, shown.thickness);
    // A look at the program after the run (written only when ORVANE_SHOT_DIR names a folder).
    if (const char* dir = std::getenv("ORVANE_SHOT_DIR")) {
        run.Frame().resize(1600, 1000);
        run.Frame().show();
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
        run.Frame().grab().save(QString("%1/cbd_result_%2.png").arg(dir, GetParam().name));
    }
}

INSTANTIATE_TEST_SUITE_P(EveryCbdRun, CbdResultAnswers,
                         testing::Values(CbdKind{"CBD", CSTEMdlg::IDC_CBD}, CbdKind{"CBD_Cc", CSTEMdlg::IDC_CBD_CC},
                                         CbdKind{"CBD_FPhonon", CSTEMdlg::IDC_CBD_FROZEN_PHONON}),
                         [](const testing::TestParamInfo<CbdKind>& info) { return std::string(info.param.name); });
