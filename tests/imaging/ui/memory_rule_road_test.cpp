// The memory rule of the crystal road's commands, chosen from the menu bar
// on a machine with 0.1 MB left for runs: "Cystal  Image Calc" and "Fhkl" of
// a 64 x 64 grid, and FT/IFT of an image window of 256 x 256. Each is
// refused with one message that says what did not fit and how much memory
// is available to it, before any progress or window: no structure-factor
// map, no phase grating, the earlier transform of the image kept, the
// active window and every window's frame, state and stacking as they were.
#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "havrel/core/ui/runguard.h"
#include "havrel/gpu/runtime/gpu_runtime.h"
#include "havrel/imageproc/ui/ftview.h"
#include "machine_memory.h"
#include "recording_message_sink.h"
#include "run_check_points.h"
#include "window_states.h"
#include "tests/core/ui/menu_items.h"
#include "tests/imaging/ui/crystal_road_program.h"

using orvane_test::Messages;

namespace {

struct RoadCommand {
    const char* name;
    // The window the command is chosen on (made on the generous machine).
    std::function<QWidget*(CrystalRoadProgram&)> prepare;
    int id;
    const char* message;
};

void PrintTo(const RoadCommand& c, std::ostream* os) { *os << c.name; }

QWidget* MainView(CrystalRoadProgram& p) { return &p.run.View(); }

// The road's image window with an earlier transform of its own.
QWidget* ImageWithItsTransform(CrystalRoadProgram& p)
{
    CImgView* img = p.Road();
    if (!img || !ChooseFromMenuBar(*p.run.Frame().menuBar(), ID_PROCESS_FT_IFT))
        return nullptr;
    return img->FtWindow() ? img : nullptr;
}

const RoadCommand kRoadCommands[] = {
    {"CrystalImageCalc", MainView, ID_CALC_CRYSTAL_IMAGE,
     "Not enough memory for Cystal  Image Calc on a 64 x 64 grid: it needs 1.0 MB, 0.1 MB is available to it."},
    {"Fhkl", MainView, ID_CALC_FHKL,
     "Not enough memory for Fhkl on a 64 x 64 grid: it needs 0.2 MB, 0.1 MB is available to it."},
    {"FtIftOfTheImage", ImageWithItsTransform, ID_PROCESS_FT_IFT,
     "Not enough memory for the FT of a 256 x 256 picture: it needs 2.9 MB, 0.1 MB is available to it."},
};

class RoadMemoryRule : public testing::TestWithParam<RoadCommand> {};

} // namespace

TEST_P(RoadMemoryRule, IsRefusedBeforeItsFirstStepAndChangesNothing)
{
    const RoadCommand& c = GetParam();
    CrystalRoadProgram p(1600, 1000, 256);
    // The host's FFT keeps a scratch on each of its threads, which the
    // transforms count: the amounts said are the same on every machine.
    gpuhost::SetHostThreads(4);
    QWidget* on = c.prepare(p);
    ASSERT_NE(on, nullptr);
    p.app.ActivateView(dynamic_cast<CView*>(on));
    QApplication::processEvents();
    std::vector<QWidget*> before;
    for (QMdiSubWindow* sub : p.run.View().subWindowList(QMdiArea::CreationOrder))
        before.push_back(sub->widget());
    CView* active = p.run.Active();
    const orvane_test::WindowStates shown = orvane_test::WindowStatesNow();
    Messages().Clear();
    {
        const orvane_test::MachineMemory small(8 * orvane_test::kGiB, 100 * 1024);
        EXPECT_TRUE(ChooseFromMenuBar(*p.run.Frame().menuBar(), c.id));
        QApplication::processEvents();
    }
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{c.message});
    EXPECT_EQ(orvane_test::ShownProgress(), nullptr);
    EXPECT_FALSE(CRunGuard::Instance().Busy());
    std::vector<QWidget*> after;
    for (QMdiSubWindow* sub : p.run.View().subWindowList(QMdiArea::CreationOrder))
        after.push_back(sub->widget());
    EXPECT_EQ(after, before);
    EXPECT_EQ(p.run.Active(), active);
    const orvane_test::WindowStates now = orvane_test::WindowStatesNow();
    EXPECT_TRUE(now == shown) << orvane_test::WindowStatesChange(shown, now);
}

INSTANTIATE_TEST_SUITE_P(Commands, RoadMemoryRule, testing::ValuesIn(kRoadCommands),
                         [](const testing::TestParamInfo<RoadCommand>& info) { return std::string(info.param.name); });
