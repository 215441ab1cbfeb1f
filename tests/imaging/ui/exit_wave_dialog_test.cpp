// "Save Exit Wave TIFF" through the real file dialog (Qt's own,
// offscreen): the run guard is not held while the file is chosen, so the
// path completion pops up, takes Esc, and Cancel ends the command with
// nothing written; a chosen name is written; while another run goes the
// command is refused before the dialog opens.
#include <QApplication>
#include <QTimer>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "havrel/core/ui/key_state.h"
#include "havrel/core/ui/runguard.h"
#include "havrel/imaging/ui/bmpexport.h"
#include "havrel/imaging/ui/imgview.h"
#include "havrel/res/command_ids.h"
#include "modal_dialog_driver.h"
#include "recording_message_sink.h"
#include "tests/imaging/ui/crystal_road_program.h"

using orvane_test::Messages;
using orvane_test::ModalDialogDriver;

namespace {

struct Program : CrystalRoadProgram {
    Program() : CrystalRoadProgram(1400, 900, 64)
    {
        SetSaveFileChooser({});
        SetShiftKeySource([] { return false; });
    }
    ~Program() { SetShiftKeySource({}); }
    std::filesystem::path Folder() { return run.dir / "export"; }
    void Export(CImgView* img)
    {
        app.ActivateView(img);
        run.Frame().Dispatch(ID_EXPORT_EXIT_WAVE_TIFF);
    }
};

} // namespace

TEST(ExitWaveDialog, ThePathPopupTakesEscCancelWritesNothingAndAChosenNameIsWritten)
{
    Program p;
    CImgView* img = p.Road();
    ASSERT_NE(img, nullptr);
    std::filesystem::create_directories(p.Folder());
    CRunGuard& guard = CRunGuard::Instance();
    Messages().Clear();
    {
        ModalDialogDriver driver;
        p.Export(img);
        orvane_test::ExpectPopupThenCancelWithTheGuardFree(driver);
    }
    EXPECT_TRUE(FilesIn(p.Folder()).empty());
    const int started = guard.RunsStarted();
    {
        ModalDialogDriver driver;
        driver.answer = ModalDialogDriver::FileAnswer::Choose;
        driver.chosen = (p.Folder() / "ew.TIF").string();
        p.Export(img);
        EXPECT_TRUE(driver.accepted);
        EXPECT_FALSE(driver.stuck);
        EXPECT_FALSE(driver.guardBusyInDialog);
    }
    EXPECT_EQ(guard.RunsStarted(), started + 1);
    EXPECT_EQ(FilesIn(p.Folder()),
              (std::vector<std::string>{"ew_EW.txt", "ew_amp_.TIF", "ew_cos_phase_.TIF", "ew_sin_phase_.TIF"}));
    EXPECT_TRUE(Messages().Texts().empty()) << Messages().Texts().front();

    // Asked for from an event that another run lets through: refused with
    // a sign, no dialog.
    ModalDialogDriver driver;
    const int refused = guard.RunsRefused();
    {
        RunScope other("another run");
        ASSERT_TRUE(other);
        QTimer::singleShot(0, [&] { p.Export(img); });
        guard.PumpNow();
        EXPECT_EQ(guard.LastSign(), kRunStartRefusedMessage);
    }
    EXPECT_EQ(guard.RunsRefused(), refused + 1);
    EXPECT_TRUE(driver.seen.empty());
    EXPECT_TRUE(Messages().Texts().empty());
}
