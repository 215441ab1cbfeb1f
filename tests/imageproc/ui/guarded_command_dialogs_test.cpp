// The run commands of an imported image that ask the user (the matching
// library, the correlation partner, the line-profile file) through their
// real dialogs (Qt's file dialog, offscreen): the guard is not held while
// the user chooses, so the path completion pops up, Esc closes it and
// Cancel closes the dialog; a chosen file is opened or written; and while
// another run goes the command is refused before any dialog opens, with a
// sign that waits for nothing.
#include <QTest>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "havrel/core/dib.h"
#include "havrel/core/ui/runguard.h"
#include "havrel/imageproc/imp_analysis.h"
#include "havrel/imageproc/ui/imageprocservice.h"
#include "havrel/imageproc/ui/impview.h"
#include "havrel/imageproc/ui/matchcommands.h"
#include "havrel/res/command_ids.h"
#include "modal_dialog_driver.h"
#include "recording_message_sink.h"
#include "tests/core/ui/program_fixture.h"
#include "tests/imageproc/blob_pictures.h"
#include "tests/imageproc/ui/imageproc_program.h"

using orvane_test::Messages;
using orvane_test::ModalDialogDriver;
namespace fs = std::filesystem;

namespace {

enum class Chosen { LibraryFile, LibraryFolder, ProfileFile };

struct GuardedCommand {
    const char* name;
    int id;
    int side;       // of the imported picture
    Chosen chosen;  // what the file dialog is given
};

void PrintTo(const GuardedCommand& c, std::ostream* os) { *os << c.name; }

const GuardedCommand kCommands[] = {
    {"Img_Match_2D", ID_PROCESS_IMG_MATCH_2D, 512, Chosen::LibraryFile},
    {"Img_Match_2D_no_rotation", ID_PROCESS_IMG_MATCH_2D_NO_ROT, 512, Chosen::LibraryFile},
    {"Img_Match_1D", ID_PROCESS_IMG_MATCH_1D, 512, Chosen::LibraryFile},
    {"Img_Match_1D_folders", ID_PROCESS_IMG_MATCH_1D_FOLDERS, 512, Chosen::LibraryFolder},
    {"X_Corre_line_profile", ID_PROCESS_X_CORRE, 64, Chosen::ProfileFile},
    {"A_Corre_line_profile", ID_PROCESS_A_CORRE, 64, Chosen::ProfileFile},
    {"X_Angle_Corre_line_profile", ID_PROCESS_X_ANGLE_CORRE, 64, Chosen::ProfileFile},
};

// One imported picture (blobs for the matching size, a lattice otherwise),
// the real dialogs (no chooser replaced), a library of one picture in a
// sub-folder of the program's folder.
struct Program {
    CImageProcService service;
    StartedProgram run{{.services = ImageProcServices(service)}};
    CImpView* window = nullptr;
    fs::path libraries, library, libraryFile, profile;
    std::vector<std::string> reports;

    explicit Program(int side)
    {
        ImpPrompts() = {};
        SetMatchFileChooser(nullptr);
        SetMatchFolderPicker(nullptr);
        SetMatchReportViewer([this](const std::string& path) {
            reports.push_back(path);
            return true;
        });
        run.Frame().resize(1200, 900);
        run.Frame().show();
        std::vector<uint8_t> px;
        if (side == 512) {
            px = orvane_test::BlobPicture(side, 1, 12, 6.0, 14.0, 4.0);
        } else {
            px = ImagePixels(LatticePicture(side));
        }
        const int slot = OpenImageWindowFromData(run.View(), px.data(), "picture", side, side);
        window = dynamic_cast<CImpView*>(run.View().importWindows.At(slot));
        libraries = run.dir / "libraries";
        library = libraries / "zone";
        fs::create_directories(library);
        libraryFile = library / "zone_1.bmp";
        CDIB d;
        d.Create(side, side);
        std::copy(px.begin(), px.end(), d.GetBits());
        d.Write(libraryFile);
        profile = run.dir / "profile.txt";
        Messages().Clear();
    }
    ~Program()
    {
        SetMatchReportViewer(nullptr);
        ImpPrompts() = {};
    }
    std::string Choice(Chosen c) const
    {
        switch (c) {
        case Chosen::LibraryFile: return libraryFile.string();
        case Chosen::LibraryFolder: return libraries.string();
        default: return profile.string();
        }
    }
    int Windows() { return static_cast<int>(run.View().subWindowList().size()); }
    void Dispatch(int id)
    {
        run.app.ActivateView(window);
        run.Frame().Dispatch(id);
    }
};

class GuardedCommandDialogs : public testing::TestWithParam<GuardedCommand> {};

} // namespace

TEST_P(GuardedCommandDialogs, ThePathPopupTakesEscCancelClosesTheDialogAndAChosenFileIsTaken)
{
    const GuardedCommand c = GetParam();
    Program p(c.side);
    ASSERT_NE(p.window, nullptr);
    CRunGuard& guard = CRunGuard::Instance();

    // "/t" typed: the completion pops up and takes Esc; Cancel ends the
    // command. The guard is not held while a dialog asks.
    const int windows = p.Windows();
    {
        ModalDialogDriver driver;
        p.Dispatch(c.id);
        orvane_test::ExpectPopupThenCancelWithTheGuardFree(driver);
    }
    EXPECT_FALSE(guard.Busy());
    EXPECT_FALSE(fs::exists(p.profile));
    if (c.chosen != Chosen::ProfileFile) {
        EXPECT_EQ(p.Windows(), windows);  // no library, no run
    }

    // The file chosen: it is opened (the library's windows) or written
    // (the line profile).
    const int started = guard.RunsStarted();
    {
        ModalDialogDriver driver;
        driver.answer = ModalDialogDriver::FileAnswer::Choose;
        driver.chosen = p.Choice(c.chosen);
        p.Dispatch(c.id);
        EXPECT_EQ(driver.fileDialogs, 1);
        EXPECT_TRUE(driver.accepted);
        EXPECT_FALSE(driver.stuck);
        EXPECT_FALSE(driver.guardBusyInDialog);
    }
    EXPECT_FALSE(guard.Busy());
    EXPECT_EQ(guard.RunsStarted(), started + 1);
    if (c.chosen == Chosen::ProfileFile) {
        EXPECT_TRUE(fs::exists(p.profile));
        EXPECT_GT(fs::file_size(p.profile), 0u);
    } else {
        EXPECT_GT(p.Windows(), windows);
    }
}

TEST_P(GuardedCommandDialogs, WhileAnotherRunGoesTheCommandIsRefusedBeforeAnyDialogOpens)
{
    const GuardedCommand c = GetParam();
    Program p(c.side);
    ASSERT_NE(p.window, nullptr);
    CRunGuard& guard = CRunGuard::Instance();
    ModalDialogDriver driver;
    const int refused = guard.RunsRefused(), signs = guard.Signs();
    {
        RunScope other("another run");
        ASSERT_TRUE(other);
        // Asked for from an event the running calculation lets through.
        QTimer::singleShot(0, [&] { p.Dispatch(c.id); });
        guard.PumpNow();
        EXPECT_EQ(guard.RunsRefused(), refused + 1);
        EXPECT_EQ(guard.Signs(), signs + 1);
        EXPECT_EQ(guard.LastSign(), kRunStartRefusedMessage);
        EXPECT_NE(guard.SignNote(), nullptr);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
    EXPECT_TRUE(driver.seen.empty());
    EXPECT_TRUE(Messages().Texts().empty()) << Messages().Texts().front();
    EXPECT_EQ(guard.SignNote(), nullptr);  // gone with the run
}

INSTANTIATE_TEST_SUITE_P(Commands, GuardedCommandDialogs, testing::ValuesIn(kCommands),
                         [](const testing::TestParamInfo<GuardedCommand>& info) {
                             return std::string(info.param.name);
                         });

namespace {

struct ValueCommand {
    const char* name;
    int id;
};

class ValueDialogCommands : public testing::TestWithParam<ValueCommand> {};

} // namespace

// Sampling and rotation ask their values first, with the guard free, then
// compute inside it; while another run goes they open nothing.
TEST_P(ValueDialogCommands, AskWithTheGuardFreeAndAreRefusedUpFrontWhileAnotherRunGoes)
{
    const ValueCommand c = GetParam();
    Program p(64);
    ASSERT_NE(p.window, nullptr);
    CRunGuard& guard = CRunGuard::Instance();
    const int windows = p.Windows(), started = guard.RunsStarted();
    {
        ModalDialogDriver driver;  // OK
        p.Dispatch(c.id);
        EXPECT_EQ(driver.seen.size(), 1u);
        EXPECT_FALSE(driver.guardBusyInDialog);
        EXPECT_FALSE(driver.stuck);
    }
    EXPECT_EQ(guard.RunsStarted(), started + 1);
    EXPECT_EQ(p.Windows(), windows + 1);

    ModalDialogDriver driver;
    {
        RunScope other("another run");
        ASSERT_TRUE(other);
        QTimer::singleShot(0, [&] { p.Dispatch(c.id); });
        guard.PumpNow();
        EXPECT_EQ(guard.LastSign(), kRunStartRefusedMessage);
    }
    EXPECT_TRUE(driver.seen.empty());
    EXPECT_EQ(p.Windows(), windows + 1);
}

INSTANTIATE_TEST_SUITE_P(Commands, ValueDialogCommands,
                         testing::Values(ValueCommand{"Sampling", ID_PROCESS_SAMPLING},
                                         ValueCommand{"Rotate_Image", ID_PROCESS_ROTATE_IMAGE}),
                         [](const testing::TestParamInfo<ValueCommand>& info) { return std::string(info.param.name); });
