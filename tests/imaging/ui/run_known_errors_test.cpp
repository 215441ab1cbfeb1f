// Errors a crystal run can know before it computes are told before its
// progress dialog and its abort box show: per-slice records of Diff(MSS)
// that the memory cannot hold ("Crystal Image Calc" and the cluster
// window's Diff(MSS)). The run then goes on without them, as the diffraction
// window does when they cannot be allocated.
#include <QMdiArea>
#include <QMdiSubWindow>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "havrel/gpu/runtime/gpu_runtime.h"
#include "havrel/imaging/crystal_diffraction_run.h"
#include "havrel/imaging/diffraction_record.h"
#include "havrel/imaging/ui/diffview.h"
#include "havrel/imaging/ui/imgview.h"
#include "havrel/multislice/ui/prptview.h"
#include "havrel/res/command_ids.h"
#include "machine_memory.h"
#include "recording_message_sink.h"
#include "run_check_points.h"
#include "run_window_sink.h"
#include "tests/imaging/ui/crystal_road_program.h"

using orvane_test::MessageWithRunWindows;
using orvane_test::RunWindowSink;

namespace {

// A machine with room for the whole road of the application's settings
// and half of its per-slice records (hundreds of 64 x 64 pairs for a run
// through 1000 A): the road and Diff(MSS) fit, their records do not.
struct RoomForTheRunNotItsRecords : orvane_test::MachineMemory {
    explicit RoomForTheRunNotItsRecords(const CHavrelApp& app)
        : MachineMemory(8 * orvane_test::kGiB, static_cast<long long>(CrystalImageRoadBytes(app) +
                                                                       CrystalImageRoadRecordBytes(app) / 2))
    {
    }
};

// The diffraction windows of the main view, newest last.
std::vector<CDiffView*> Patterns(CrystalRoadProgram& p)
{
    std::vector<CDiffView*> out;
    for (QMdiSubWindow* sub : p.run.View().subWindowList(QMdiArea::CreationOrder))
        if (auto* d = dynamic_cast<CDiffView*>(sub->widget()))
            out.push_back(d);
    return out;
}

struct KnownErrorRun {
    const char* name;
    // Runs the command in a program that has taken the crystal road once.
    std::function<void(CrystalRoadProgram&, CImgView*)> run;
    // What a run that does not fit is told: the whole road asks the memory
    // rule before its first step (no structure-factor map, no grating);
    // Diff(MSS) alone refuses with the program's memory message.
    const char* refusal;
};

void PrintTo(const KnownErrorRun& r, std::ostream* os) { *os << r.name; }

const KnownErrorRun kRuns[] = {
    {"CrystalImageCalc", [](CrystalRoadProgram& p, CImgView*) { p.run.Frame().Dispatch(ID_CALC_CRYSTAL_IMAGE); },
     "Not enough memory for Cystal  Image Calc on a 64 x 64 grid: it needs 0.9 MB, 0.1 MB is available to it."},
    {"DiffMss",
     [](CrystalRoadProgram& p, CImgView* img) {
         CPrptView* cluster = img->DiffView()->ClusterOwner();
         p.app.ActivateView(cluster);
         cluster->OnCmdMsg(ID_CALC_DIFF_MSS, true);
     },
     "32 bit OS cannot allocate enough Momory."},
};

class RecordsThatDoNotFit : public testing::TestWithParam<KnownErrorRun> {};

} // namespace

TEST_P(RecordsThatDoNotFit, AreToldBeforeTheProgressShowsAndTheRunGoesOnWithoutThem)
{
    CrystalRoadProgram p(1400, 900, 64);
    CImgView* img = p.Road();
    ASSERT_NE(img, nullptr);
    ASSERT_GT(img->DiffView()->record.sliceWaveCount, 0);  // records kept when they fit
    const std::size_t before = Patterns(p).size();
    p.app.abortMode = 2;
    p.app.thickness = 1000.0;
    const RoomForTheRunNotItsRecords memory(p.app);
    {
        RunWindowSink sink;
        GetParam().run(p, img);
        const std::vector<MessageWithRunWindows> told{{"Not enough Momory to store Diffs of thickness variation."}};
        EXPECT_EQ(sink.shown, told);
    }
    const std::vector<CDiffView*> after = Patterns(p);
    ASSERT_EQ(after.size(), before + 1);
    const DiffractionRecord& d = after.back()->record;
    EXPECT_EQ(d.sliceWaveCount, -1);
    EXPECT_TRUE(d.sliceWaveRe.empty());
    // The whole thickness was computed.
    EXPECT_NEAR(d.thickness, 1000.0, d.sliceThickness);
    EXPECT_FALSE(CRunGuard::Instance().Busy());
}

// A run whose own grids do not fit beside the margin kept for the rest of
// the machine is refused with the memory message before its progress shows;
// no pattern is made, no window at all.
TEST_P(RecordsThatDoNotFit, ARunThatDoesNotFitIsRefusedBeforeTheProgressShows)
{
    CrystalRoadProgram p(1400, 900, 64);
    // The host's FFT keeps a scratch on each of its threads, which the road
    // counts: the amount said is the same on every machine.
    gpuhost::SetHostThreads(4);
    CImgView* img = p.Road();
    ASSERT_NE(img, nullptr);
    const std::size_t before = Patterns(p).size();
    const qsizetype windows = p.run.View().subWindowList().size();
    p.app.abortMode = 2;
    // Room for four grids of 64 x 64 floats: the wave, the propagator and
    // the slice loop's arrays are more.
    orvane_test::MachineMemory memory(8 * orvane_test::kGiB, 4 * 64 * 64 * 4);
    {
        RunWindowSink sink;
        GetParam().run(p, img);
        const std::vector<MessageWithRunWindows> told{{GetParam().refusal}};
        EXPECT_EQ(sink.shown, told);
    }
    EXPECT_EQ(Patterns(p).size(), before);
    EXPECT_EQ(p.run.View().subWindowList().size(), windows);
    EXPECT_FALSE(CRunGuard::Instance().Busy());
}

INSTANTIATE_TEST_SUITE_P(Runs, RecordsThatDoNotFit, testing::ValuesIn(kRuns),
                         [](const testing::TestParamInfo<KnownErrorRun>& info) { return std::string(info.param.name); });
