// The transforms and correlations of an imported image as runs: while one
// goes, the same command asked for again (from an event the run let
// through) and a click on the main view are refused, and the run makes the
// windows of one run.
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <vector>

#include <QMdiSubWindow>
#include <QPointer>

#include "havrel/core/dib.h"
#include "havrel/core/ui/key_state.h"
#include "havrel/core/ui/runguard.h"
#include "havrel/imageproc/imp_analysis.h"
#include "havrel/imageproc/ui/dlgxcf.h"
#include "havrel/imageproc/ui/ftview.h"
#include "havrel/imageproc/ui/imageprocservice.h"
#include "havrel/imageproc/ui/impview.h"
#include "havrel/res/command_ids.h"
#include "recording_message_sink.h"
#include "run_check_points.h"
#include "tests/core/ui/program_fixture.h"
#include "tests/imageproc/ui/imageproc_program.h"

using orvane_test::AtCheckPoints;
using orvane_test::Messages;

namespace {

struct Command {
    const char* name;
    int id;
};

void PrintTo(const Command& c, std::ostream* os) { *os << c.name; }

// A program with one imported 64 x 64 lattice, active; the correlation
// partner is the picture itself.
struct ImportedProgram {
    CImageProcService service;
    StartedProgram run{{.services = ImageProcServices(service)}};
    CImpView* window = nullptr;

    ImportedProgram()
    {
        ImpPrompts() = {};
        ImpPrompts().crossCorrelation = [](CDlgXCF& d) {
            d.selection = 0;
            d.realWeight = 1.0;
            return true;
        };
        ImpPrompts().saveLineProfile = [](QWidget*) { return false; };
        const CDIB picture = LatticePicture(64);
        const std::vector<uint8_t> px = ImagePixels(picture);
        const int slot = OpenImageWindowFromData(run.View(), px.data(), "lattice", 64, 64);
        window = dynamic_cast<CImpView*>(run.View().importWindows.At(slot));
        Messages().Clear();
    }
    ~ImportedProgram() { ImpPrompts() = {}; }
    int Windows() { return static_cast<int>(run.View().subWindowList().size()); }
    // The windows the command adds.
    int RunCommand(int id)
    {
        run.app.ActivateView(window);
        const int before = Windows();
        run.Frame().Dispatch(id);
        return Windows() - before;
    }
};

class ImportedImageRun : public testing::TestWithParam<Command> {};

} // namespace

TEST_P(ImportedImageRun, WhileItGoesTheCommandAgainAndAClickAreRefused)
{
    const Command c = GetParam();
    int alone = 0;
    {
        ImportedProgram p;
        ASSERT_NE(p.window, nullptr);
        alone = p.RunCommand(c.id);
        ASSERT_GT(alone, 0);
    }
    ImportedProgram p;
    ASSERT_NE(p.window, nullptr);
    CRunGuard& guard = CRunGuard::Instance();
    const int started = guard.RunsStarted(), refused = guard.RunsRefused(), input = guard.InputRefused();
    bool asked = false;
    AtCheckPoints again([&](int) {
        if (asked)
            return;
        asked = true;
        p.window->OnCmdMsg(c.id, true);  // the window's command, as its menu gives it
        QTest::mouseClick(p.run.View().viewport(), Qt::LeftButton);
    });
    EXPECT_EQ(p.RunCommand(c.id), alone);
    ASSERT_TRUE(asked);
    EXPECT_EQ(guard.RunsStarted(), started + 1);
    EXPECT_EQ(guard.RunsRefused(), refused + 1);
    EXPECT_GT(guard.InputRefused(), input);
    EXPECT_FALSE(guard.Busy());
    EXPECT_TRUE(Messages().Texts().empty()) << Messages().Texts().front();
}

INSTANTIATE_TEST_SUITE_P(Commands, ImportedImageRun,
                         testing::Values(Command{"FT_IFT", ID_PROCESS_FT_IFT}, Command{"A_Corre", ID_PROCESS_A_CORRE},
                                         Command{"X_Corre", ID_PROCESS_X_CORRE},
                                         Command{"X_Angle_Corre", ID_PROCESS_X_ANGLE_CORRE}),
                         [](const testing::TestParamInfo<Command>& info) { return std::string(info.param.name); });

// X.Angle-Corre turns the partner through 360 angles: in the Shift mode a
// Shift press during the run stops it at the next angle, no map is made and
// the map of the earlier run stays.
TEST(ImportedImageRunStop, AShiftPressStopsTheAngleCorrelationAndTheEarlierMapStays)
{
    ImportedProgram p;
    ASSERT_NE(p.window, nullptr);
    ASSERT_EQ(p.RunCommand(ID_PROCESS_X_ANGLE_CORRE), 1);
    QPointer<FtView> earlier;
    for (QMdiSubWindow* sub : p.run.View().subWindowList())
        if (auto* ft = dynamic_cast<FtView*>(sub->widget()))
            earlier = ft;
    ASSERT_TRUE(earlier);
    p.run.app.abortMode = 1;
    SetShiftKeySource([] { return false; });
    orvane_test::PumpAtEveryCheckPoint pump;
    bool pressed = false, progressShown = false;
    AtCheckPoints press([&](int n) {
        progressShown = progressShown || orvane_test::ShownProgress() != nullptr;
        if (n != 5)
            return;
        pressed = true;
        QTest::keyClick(p.window, Qt::Key_Shift);
    });
    EXPECT_EQ(p.RunCommand(ID_PROCESS_X_ANGLE_CORRE), 0);
    SetShiftKeySource({});
    EXPECT_TRUE(pressed);
    EXPECT_TRUE(progressShown);
    EXPECT_TRUE(earlier);
    EXPECT_EQ(orvane_test::ShownProgress(), nullptr);
    EXPECT_FALSE(CRunGuard::Instance().Busy());
    EXPECT_TRUE(Messages().Texts().empty()) << Messages().Texts().front();
}
