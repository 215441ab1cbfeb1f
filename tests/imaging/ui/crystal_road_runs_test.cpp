// The runs of the crystal road (Crystal Image Calc, Diff(MSS) of the cluster
// window, n-Images of the diffraction window): while one goes, the same
// command asked for again (from an event the run let through) and a click
// on the main view are refused, and the run makes the windows of one run.
#include <QMdiSubWindow>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "havrel/core/ui/command_target.h"
#include "havrel/core/ui/runguard.h"
#include "havrel/imaging/defocus_series.h"
#include "havrel/imaging/ui/diffview.h"
#include "havrel/imaging/ui/dlgnimg.h"
#include "havrel/imaging/ui/imgview.h"
#include "havrel/multislice/ui/prptview.h"
#include "havrel/res/command_ids.h"
#include "recording_message_sink.h"
#include "run_check_points.h"
#include "tests/imaging/ui/crystal_road_program.h"

using orvane_test::AtCheckPoints;
using orvane_test::Messages;

namespace {

struct Program : CrystalRoadProgram {
    Program() : CrystalRoadProgram(1400, 900, 64) { AnswerNImages(0.0, 200.0, 100.0, 64); }
    int Windows() { return static_cast<int>(run.View().subWindowList().size()); }
};

struct RoadRun {
    const char* name;
    int id;
    // The window whose command it is (after the road has been taken once).
    std::function<CommandTarget*(Program&, CImgView*)> target;
};

void PrintTo(const RoadRun& r, std::ostream* os) { *os << r.name; }

const RoadRun kRoadRuns[] = {
    {"CrystalImageCalc", ID_CALC_CRYSTAL_IMAGE, [](Program& p, CImgView*) -> CommandTarget* { return &p.run.View(); }},
    {"DiffMss", ID_CALC_DIFF_MSS,
     [](Program&, CImgView* img) -> CommandTarget* { return img->DiffView()->ClusterOwner(); }},
    {"NImages", ID_CALC_N_IMAGES, [](Program&, CImgView* img) -> CommandTarget* { return img->DiffView(); }},
};

class CrystalRoadRun : public testing::TestWithParam<RoadRun> {};

// The windows one run of `r` adds in a program that has taken the road;
// with `during`, that runs at the run's first check point.
int WindowsOfOneRun(const RoadRun& r, const std::function<void(Program&, CommandTarget*)>& during)
{
    Program p;
    CImgView* img = p.Road();
    if (!img)
        return -1;
    CommandTarget* target = r.target(p, img);
    if (!target)
        return -1;
    if (auto* w = dynamic_cast<CResultView*>(target))
        p.app.ActivateView(w);
    bool done = false;
    AtCheckPoints check([&](int) {
        if (!during || done)
            return;
        done = true;
        during(p, target);
    });
    const int before = p.Windows();
    target->OnCmdMsg(r.id, true);
    if (during && !done)
        return -2;
    return p.Windows() - before;
}

} // namespace

TEST_P(CrystalRoadRun, WhileItGoesTheCommandAgainAndAClickAreRefused)
{
    const RoadRun r = GetParam();
    const int alone = WindowsOfOneRun(r, {});
    ASSERT_GT(alone, 0);
    CRunGuard& guard = CRunGuard::Instance();
    const int refused = guard.RunsRefused(), input = guard.InputRefused();
    Messages().Clear();
    const int withSecond = WindowsOfOneRun(r, [&](Program& p, CommandTarget* target) {
        target->OnCmdMsg(r.id, true);
        QTest::mouseClick(p.run.View().viewport(), Qt::LeftButton);
    });
    EXPECT_EQ(withSecond, alone);
    EXPECT_EQ(guard.RunsRefused(), refused + 1);
    EXPECT_GT(guard.InputRefused(), input);
    EXPECT_FALSE(guard.Busy());
    EXPECT_TRUE(Messages().Texts().empty()) << Messages().Texts().front();
}

INSTANTIATE_TEST_SUITE_P(Runs, CrystalRoadRun, testing::ValuesIn(kRoadRuns),
                         [](const testing::TestParamInfo<RoadRun>& info) { return std::string(info.param.name); });
