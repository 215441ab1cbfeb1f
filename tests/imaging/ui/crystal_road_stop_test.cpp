// Crystal Image Calc chosen from the menu is one run from its first step:
// the progress and the abort box show at its first check point, while the
// structure factors are summed; Cancel in the box in the structure factors,
// on the map or on the phase grating ends the road there: the windows made
// before the stop stay, nothing after it is made, and a note at the mouse
// says what was kept.
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "havrel/core/ui/result_windows.h"
#include "havrel/core/ui/runguard.h"
#include "havrel/res/command_ids.h"
#include "recording_message_sink.h"
#include "run_check_points.h"
#include "tests/core/ui/menu_items.h"
#include "tests/imaging/ui/crystal_road_program.h"

using orvane_test::AtCheckPoints;
using orvane_test::Messages;

namespace {

struct Program : CrystalRoadProgram {
    Program() : CrystalRoadProgram(1400, 900, 64)
    {
        // A grid whose structure factors are summed in several bands.
        app.nx = app.ny = 1024;
        app.abortMode = 2;  // the "Calculating image(s)" box
    }
    int Windows() { return static_cast<int>(run.View().subWindowList().size()); }
    int Maps() { return run.View().fhklWindows.OpenCount(); }
    // The cluster window of the newest map, or null.
    ClusterWindow* Grating()
    {
        CHavrelView& v = run.View();
        for (int i = v.fhklWindows.Capacity() - 1; i >= 0; --i)
            if (FhklWindow* f = v.fhklWindows.At(i))
                return f->OwnedClusterWindow();
        return nullptr;
    }
};

// Where the user stops the road, the windows it then leaves, and the note.
struct StopPlace {
    const char* name;
    // True at a check point where the road stands at this place.
    std::function<bool(Program&, int mapsBefore)> here;
    int windowsAdded;
    const char* note;
};

void PrintTo(const StopPlace& s, std::ostream* os) { *os << s.name; }

const StopPlace kPlaces[] = {
    {"InTheStructureFactors", [](Program& p, int maps) { return p.Maps() == maps; }, 0,
     "Stopped: no structure-factor map was made."},
    {"OnTheMap", [](Program& p, int maps) { return p.Maps() > maps && !p.Grating(); }, 1,
     "Stopped: the structure-factor map was kept; no phase grating was made."},
    {"OnThePhaseGrating",
     [](Program& p, int maps) {
         ClusterWindow* c = p.Grating();
         return p.Maps() > maps && c && !c->DiffractionWindowAt(0);
     },
     2, "Stopped: the structure-factor map and the phase grating were kept; no pattern was formed."},
};

class CrystalRoadStop : public testing::TestWithParam<StopPlace> {};

} // namespace

TEST_P(CrystalRoadStop, ShowsItsProgressFromTheStartAndAStopKeepsWhatWasMade)
{
    const StopPlace& place = GetParam();
    Program p;
    const int windows = p.Windows(), maps = p.Maps();
    const orvane_test::NotesBefore notes;
    Messages().Clear();
    bool first = true, progressAtFirst = false, boxAtFirst = false, clicked = false, alwaysBusy = true;
    {
        orvane_test::PumpAtEveryCheckPoint pump;
        AtCheckPoints look([&](int) {
            alwaysBusy = alwaysBusy && CRunGuard::Instance().Busy();
            QMessageBox* box = orvane_test::ShownCalcBox();
            if (first) {
                first = false;
                progressAtFirst = orvane_test::ShownProgress() != nullptr;
                boxAtFirst = box != nullptr;
            }
            if (clicked || !box || !place.here(p, maps))
                return;
            clicked = true;
            QTest::mouseClick(box->button(QMessageBox::Cancel), Qt::LeftButton);
        });
        ASSERT_TRUE(ChooseFromMenuBar(*p.run.Frame().menuBar(), ID_CALC_CRYSTAL_IMAGE));
    }
    EXPECT_TRUE(progressAtFirst);
    EXPECT_TRUE(boxAtFirst);
    EXPECT_TRUE(alwaysBusy);
    ASSERT_TRUE(clicked);
    EXPECT_EQ(p.Windows(), windows + place.windowsAdded);
    EXPECT_EQ(p.Image(), nullptr);
    EXPECT_EQ(orvane_test::ShownCalcBox(), nullptr);
    EXPECT_EQ(orvane_test::ShownProgress(), nullptr);
    orvane_test::ExpectEndNote(notes, place.note);
    EXPECT_TRUE(Messages().Texts().empty());

    // The road taken again to its end makes its image.
    {
        orvane_test::PumpAtEveryCheckPoint pump;
        ASSERT_TRUE(ChooseFromMenuBar(*p.run.Frame().menuBar(), ID_CALC_CRYSTAL_IMAGE));
    }
    EXPECT_NE(p.Image(), nullptr);
    EXPECT_FALSE(CRunGuard::Instance().Busy());
}

INSTANTIATE_TEST_SUITE_P(Places, CrystalRoadStop, testing::ValuesIn(kPlaces),
                         [](const testing::TestParamInfo<StopPlace>& info) { return std::string(info.param.name); });
