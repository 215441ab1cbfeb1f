// The transforms and maps of a picture whose transform takes long (sides
// above the direct transform's, no FFT size), chosen from the menu: the
// progress shows and events go through while they run, and Cancel in the
// box once the bar stands in its last twentieth (the result's picture is
// being made) stops them: no new window, the earlier result of the same
// command stays, the guard is free.
#include <QGuiApplication>
#include <QMdiSubWindow>
#include <QScreen>
#include <QPointer>
#include <QProgressBar>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "havrel/core/dib.h"
#include "havrel/core/ui/runguard.h"
#include "havrel/imageproc/imp_analysis.h"
#include "havrel/imageproc/ui/ftview.h"
#include "havrel/imageproc/ui/imageprocservice.h"
#include "havrel/imageproc/ui/impview.h"
#include "havrel/res/command_ids.h"
#include "recording_message_sink.h"
#include "run_check_points.h"
#include "tests/core/ui/menu_items.h"
#include "tests/core/ui/program_fixture.h"
#include "tests/imageproc/ui/imageproc_program.h"

using orvane_test::AtCheckPoints;
using orvane_test::Messages;

namespace {

constexpr int kSide = 1100;  // above the direct transform's 1024, no FFT size

struct Program {
    CImageProcService service;
    StartedProgram run{{.services = ImageProcServices(service)}};
    CImpView* picture = nullptr;

    Program()
    {
        if (std::getenv("ORVANE_SHOT_DIR")) {
            run.Frame().resize(1600, 1000);
            run.Frame().show();
        }
        // No line profile is saved after a map.
        ImpPrompts() = {};
        ImpPrompts().saveLineProfile = [](QWidget*) { return false; };
        run.app.abortMode = 2;  // the "Calculating image(s)" box
        const CDIB lattice = LatticePicture(kSide);
        const std::vector<uint8_t> px = ImagePixels(lattice);
        const int slot = OpenImageWindowFromData(run.View(), px.data(), "lattice", kSide, kSide);
        picture = dynamic_cast<CImpView*>(run.View().importWindows.At(slot));
        Messages().Clear();
    }
    ~Program() { ImpPrompts() = {}; }
    int Windows() { return static_cast<int>(run.View().subWindowList().size()); }
    // `id` chosen from the menu bar with `active` the active window.
    bool Choose(QWidget* active, int id)
    {
        run.app.ActivateView(dynamic_cast<CView*>(active));
        return ChooseFromMenuBar(*run.Frame().menuBar(), id);
    }
};

// One command on one window: the window it is chosen on (made ready by the
// program), and the result window it keeps of its last run.
struct Command {
    const char* name;
    int id;
    std::function<QWidget*(Program&)> on;
    std::function<FtView*(Program&, QWidget* on)> result;
    // The check points at least, besides the transforms': one per band of
    // rows of each whole-array step (two bands of 1100 x 1100).
    int checks;
};

void PrintTo(const Command& c, std::ostream* os) { *os << c.name; }

// The picture's A.Corre. map (made first when there is none).
FtView* MapOf(Program& p)
{
    if (!p.picture->AutoCorrelationWindow())
        p.Choose(p.picture, ID_PROCESS_A_CORRE);
    return p.picture->AutoCorrelationWindow();
}

// The picture's FT window (made first when there is none).
FtView* FtOf(Program& p)
{
    if (!p.picture->FtWindow())
        p.Choose(p.picture, ID_PROCESS_FT_IFT);
    return p.picture->FtWindow();
}

const Command kCommands[] = {
    {"ACorreOfThePicture", ID_PROCESS_A_CORRE, [](Program& p) -> QWidget* { return p.picture; },
     [](Program& p, QWidget*) { return p.picture->AutoCorrelationWindow(); }, 2 + 2 + 4 + 2},
    {"ACorreOfTheMap", ID_PROCESS_A_CORRE, [](Program& p) -> QWidget* { return MapOf(p); },
     [](Program&, QWidget* on) { return static_cast<FtView*>(on)->AutoCorrelationChild(); }, 2 + 2 + 4 + 2},
    {"FtIftOfTheFtWindow", ID_PROCESS_FT_IFT, [](Program& p) -> QWidget* { return FtOf(p); },
     [](Program&, QWidget* on) { return static_cast<FtView*>(on)->FtChild(); }, 2 + 2 + 2},
};

// The size's note (no FFT size) is all that was said.
void ExpectOnlyTheSizeNote()
{
    for (const std::string& m : Messages().Texts())
        EXPECT_EQ(m, kFtSizeNotEffectiveMessage);
    Messages().Clear();
}

class LargePictureRun : public testing::TestWithParam<Command> {};

} // namespace

TEST_P(LargePictureRun, ShowsItsProgressAndACancelWhileItsPictureIsMadeKeepsTheEarlierResult)
{
    const Command& c = GetParam();
    Program p;
    ASSERT_NE(p.picture, nullptr);
    QWidget* on = c.on(p);
    ASSERT_NE(on, nullptr);
    QPointer<QWidget> alive(on);

    // A whole run: the progress shows, events go through all along.
    bool progressShown = false, shot = false;
    int passes = 0;
    {
        orvane_test::PumpAtEveryCheckPoint pump;
        AtCheckPoints look([&](int n) {
            passes = n;
            CPrgrsDialog* d = orvane_test::ShownProgress();
            progressShown = progressShown || d != nullptr;
            // A look at the program half-way (written only when ORVANE_SHOT_DIR names a folder).
            const char* dir = std::getenv("ORVANE_SHOT_DIR");
            if (dir && d && !shot && d->m_progress->value() * 2 >= d->m_progress->maximum()) {
                shot = true;
                if (QScreen* screen = QGuiApplication::primaryScreen())
                    screen->grabWindow(0).save(QString("%1/large_%2.png").arg(dir, c.name));
            }
        });
        ASSERT_TRUE(p.Choose(on, c.id));
    }
    ASSERT_TRUE(alive);
    QPointer<FtView> earlier = c.result(p, on);
    ASSERT_NE(earlier, nullptr);
    EXPECT_TRUE(progressShown);
    EXPECT_GE(passes, c.checks);
    ExpectOnlyTheSizeNote();

    // Again, Cancel clicked once the bar stands at 190 of 200 or beyond.
    const int windows = p.Windows();
    bool clicked = false;
    int barAtClick = -1;
    {
        orvane_test::CancelOnceBarReaches cancel(190);
        ASSERT_TRUE(p.Choose(on, c.id));
        clicked = cancel.clicked;
        barAtClick = cancel.barAtClick;
    }
    ASSERT_TRUE(clicked);
    EXPECT_LT(barAtClick, 200);
    EXPECT_EQ(p.Windows(), windows);
    EXPECT_EQ(c.result(p, on), earlier.data());
    EXPECT_NE(earlier, nullptr);
    EXPECT_EQ(orvane_test::ShownCalcBox(), nullptr);
    EXPECT_EQ(orvane_test::ShownProgress(), nullptr);
    EXPECT_FALSE(CRunGuard::Instance().Busy());
    ExpectOnlyTheSizeNote();
}

INSTANTIATE_TEST_SUITE_P(Commands, LargePictureRun, testing::ValuesIn(kCommands),
                         [](const testing::TestParamInfo<Command>& info) { return std::string(info.param.name); });
