/*
 * Starts the program's shell on a temporary profile with a chosen number of emulated devices, and
 * checks what start-up leaves behind. It covers the message and the untouched profile when no
 * device is found, the main menu's texts and shortcuts, and which commands are enabled with a
 * crystal and with a cluster. It also covers the caption made from the document title, a repeated
 * shut-down, Exit while the Menus panel shows, the About box, and device-table failures going to
 * the log. Most tests call InitInstance on their own shell; StartedProgram starts on construction.
 * After a start, tests call DestroyMainWindow before ExitInstance, the framework's order.
 */
#include <QAction>
#include <QApplication>
#include <QTimer>
#include <QMenu>
#include <QMenuBar>
#include <gtest/gtest.h>

#include "havrel/core/havrel_app.h"
#include "havrel/core/ui/aboutdlg.h"
#include "havrel/core/ui/appshell.h"
#include "havrel/core/ui/extrmnudlg.h"
#include "havrel/core/ui/havreldoc.h"
#include "havrel/core/ui/havrelview.h"
#include "havrel/core/ui/mainfrm.h"
#include "havrel/core/ui/qsettingsprofilestore.h"
#include "havrel/gpu/runtime/gpu_runtime.h"
#include "havrel/res/command_ids.h"
#include "program_fixture.h"
#include "recording_message_sink.h"
#include "temp_dir.h"

namespace {

// The shell on the profile `ini` with `devices` default devices.
struct Shell : ProgramShell {
    // Makes `devices` default emulated devices; 0 gives a program with no device at all, as in the
    // first test. The designated initializers must follow ProgramOptions' declaration order.
    Shell(const std::filesystem::path& ini, int devices)
        : ProgramShell({.devices = std::vector<gpuhost::EmulatedDevice>(static_cast<std::size_t>(devices)), .ini = ini})
    {
    }
};

// The main menu as the program must show it: menu title, then the items
// (empty text for a separator; a leading '>' opens a submenu).
const std::vector<std::pair<std::string, std::vector<std::string>>> kExpectedMenu = {
    {"&File",
     {"&New\tCtrl+N", "&Open Crystal file...\tCtrl+O", "&Save .... \tCtrl+S", "Save &As...", "", "&Print...\tCtrl+P",
      "Print Pre&view", "P&rint Setup...", "", "E&xit"}},
    {"Condition", {"Crystal", "TEM", "Calc.", "Display", "", "Diff.Index", "Mis-uvw", "Img.Cntrl(Abr,Atm)"}},
    {"Calc.",
     {"Cystal  Image Calc", "Cluster Image Calc", "", "Show CTF", "", "Fhkl", "Phase.Grtng", "Absorptive Pt",
      "Diff(MSS)", "n-Diff(MSS)", "Image", "n-Images", "", "Crystal 3D Viewing ", "", "Probe Forming and STEM"}},
    {"Import/Export",
     {"Import Image (BMP, TIFF, TIFF 16bit )", "", "Export BMP (256 gray)", "Export TIFF (256 gray)",
      "Export TIFF (16 bit gray)", "Export Raw (32 bit float)", "", "Save  Exit Wave TIFF (16 bit)"}},
    {"Process",
     {"Sampling", "", "FT/IFT", "Calib.", "P.S.C/B", "Mask", "A.Corre.", "X.Corre.", "X. Angle-Corre.", "",
      "Img Match 2D", "Img Match 1D", "Img Match 1D folders", "", "Rotate Image"}},
    {"Window", {">Minimize/Restore", "Menus in Front"}},
    {"&Help", {"&About Orvane"}},
};
// The items of the Window menu's "Minimize/Restore" submenu, checked on their own because Texts
// shows only that submenu's title.
const std::vector<std::string> kToggles = {"Menu",  "STEM", "Beam radius calc", "Electron Beam Simulator",
                                           "Ronchi", "3D Crystal View", "New Cluster X Y Z"};

// One string per action, in menu order, so separators are compared by their place too; a submenu
// gives only its title, not its items.
std::vector<std::string> Texts(QMenu* menu)
{
    std::vector<std::string> out;
    for (QAction* a : menu->actions()) {
        if (a->isSeparator())
            out.emplace_back();
        else if (a->menu())
            out.push_back(">" + a->text().toStdString());
        else
            out.push_back(a->text().toStdString());
    }
    return out;
}

} // namespace

TEST(Startup, WithoutDeviceReportsEndsAndLeavesTheProfileUnchanged)
{
    orvane_test::TempDir dir;
    const auto ini = dir / "Orvane.conf";
    // A profile written by an earlier run holds every value, so the start-up
    // has no fallback to write back (a Cs or defocus of 0 would be rewritten
    // as "0.0").
    {
        Shell earlier(ini, 1);
        ASSERT_TRUE(earlier.shell->InitInstance());
        earlier.app.tem.cs = 1.2e7;
        earlier.app.tem.defocus = -500.0;
        earlier.shell->DestroyMainWindow();
        earlier.shell->ExitInstance();
    }
    // Read after the earlier run has exited, so these are the bytes its exit wrote; the failed
    // start must leave them exactly.
    const std::string before = orvane_test::ReadFileBytes(ini);
    {
        Shell s(ini, 0);
        EXPECT_FALSE(s.shell->InitInstance());
        // Zero here means the exit that follows does not write the profile, which the last check
        // bears out.
        EXPECT_EQ(s.app.saveProfileOnExit, 0);
        // The framework's steps after a failed start-up.
        s.shell->DestroyMainWindow();
        s.shell->ExitInstance();
    }
    // The failed start shows this one message and nothing else.
    EXPECT_EQ(orvane_test::Messages().Texts(), std::vector<std::string>{"Not Found CUDA Device."});
    EXPECT_EQ(orvane_test::ReadFileBytes(ini), before);
}

TEST(Startup, MainMenuHasEveryItemWithItsTextAndAccelerator)
{
    orvane_test::TempDir dir;
    Shell s(dir / "Orvane.conf", 1);
    ASSERT_TRUE(s.shell->InitInstance());
    CMainFrame* frame = s.shell->MainFrame();
    const QList<QAction*> top = frame->menuBar()->actions();
    ASSERT_EQ(static_cast<std::size_t>(top.size()), kExpectedMenu.size());
    for (std::size_t i = 0; i < kExpectedMenu.size(); ++i) {
        QMenu* menu = top[static_cast<int>(i)]->menu();
        ASSERT_NE(menu, nullptr);
        // Emitted as if the user opened the menu, so the items are read as he would see them.
        emit menu->aboutToShow();
        EXPECT_EQ(top[static_cast<int>(i)]->text().toStdString(), kExpectedMenu[i].first);
        EXPECT_EQ(Texts(menu), kExpectedMenu[i].second) << kExpectedMenu[i].first;
    }
    // The sixth menu is Window; its first action opens the toggles' submenu.
    QMenu* window = top[5]->menu()->actions()[0]->menu();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(Texts(window), kToggles);

    EXPECT_EQ(frame->Action(ID_FILE_NEW)->shortcut(), QKeySequence("Ctrl+N"));
    EXPECT_EQ(frame->Action(ID_FILE_OPEN)->shortcut(), QKeySequence("Ctrl+O"));
    EXPECT_EQ(frame->Action(ID_FILE_SAVE)->shortcut(), QKeySequence("Ctrl+S"));
    EXPECT_EQ(frame->Action(ID_FILE_PRINT)->shortcut(), QKeySequence("Ctrl+P"));
    // This command has no action in the menus, so Action gives null for it.
    EXPECT_EQ(frame->Action(ID_HELP_PROCESS_TIME), nullptr);
}

TEST(Startup, MenuStateRulesWithCrystalAndWithCluster)
{
    orvane_test::TempDir dir;
    Shell s(dir / "Orvane.conf", 1);
    ASSERT_TRUE(s.shell->InitInstance());
    CMainFrame* frame = s.shell->MainFrame();
    // OnInitMenuPopup runs first, as when a menu opens, so each state is read after the frame's
    // rules have set it.
    auto enabled = [&](int id) {
        frame->OnInitMenuPopup();
        return frame->Action(id)->isEnabled();
    };
    // Right after start-up with a crystal.
    EXPECT_TRUE(enabled(ID_CALC_FHKL));
    EXPECT_TRUE(enabled(ID_CALC_CRYSTAL_IMAGE));
    EXPECT_FALSE(enabled(ID_CALC_CLUSTER_IMAGE));
    EXPECT_FALSE(enabled(ID_CALC_DIFF_MSS));
    EXPECT_FALSE(enabled(ID_CALC_N_DIFF_MSS));
    EXPECT_FALSE(frame->Action(ID_CALC_SHOW_CTF)->isChecked());
    // Items no window handles while the main view is active are grey.
    EXPECT_FALSE(enabled(ID_CALC_ABSORPTIVE_PT));
    EXPECT_FALSE(enabled(ID_PROCESS_MASK));
    EXPECT_FALSE(enabled(ID_EXPORT_BMP));
    // The main view's and the application's commands are available.
    for (int id : {ID_FILE_NEW, ID_CONDITION_TEM, ID_CONDITION_CALC, ID_CONDITION_DISPLAY, ID_APP_ABOUT,
                   ID_FILE_PRINT_SETUP, ID_APP_EXIT, ID_CALC_PROBE_STEM})
        EXPECT_TRUE(enabled(id)) << id;
    // The Window toggles only while their windows are there: the main window
    // was not shown, so there is no Menus panel yet, and no other window.
    ASSERT_EQ(s.shell->MainView()->menuPanel, nullptr);
    // Walks the ids from the beam simulator's toggle to the Menus toggle, so it counts on the
    // Window toggles' ids being consecutive.
    for (int id = ID_WINDOW_ELECTRON_BEAM_SIMULATOR; id <= ID_WINDOW_MENU; ++id)
        EXPECT_FALSE(enabled(id)) << id;

    // Cluster mode swaps the crystal calculations for the cluster one.
    frame->SetClusterModeOn();
    EXPECT_FALSE(enabled(ID_CALC_FHKL));
    EXPECT_FALSE(enabled(ID_CALC_CRYSTAL_IMAGE));
    EXPECT_TRUE(enabled(ID_CALC_CLUSTER_IMAGE));

    // Turning this flag off enables both MSS diffraction items.
    s.shell->MainView()->ClearMssDiffractionOff();
    EXPECT_TRUE(enabled(ID_CALC_DIFF_MSS));
    EXPECT_TRUE(enabled(ID_CALC_N_DIFF_MSS));
    frame->SetCtfShownOn();
    EXPECT_TRUE(frame->Action(ID_CALC_SHOW_CTF)->isChecked());
    frame->SetCtfShownOff();
    EXPECT_FALSE(frame->Action(ID_CALC_SHOW_CTF)->isChecked());
}

TEST(Startup, DocumentTitleMakesTheCaption)
{
    orvane_test::TempDir dir;
    Shell s(dir / "Orvane.conf", 1);
    ASSERT_TRUE(s.shell->InitInstance());
    s.shell->Document()->SetTitle("Si.txt    37 % memory used ");
    // The caption is the title as it was set, trailing spaces kept, then " - Orvane".
    EXPECT_EQ(s.shell->MainFrame()->windowTitle().toStdString(), "Si.txt    37 % memory used  - Orvane");
}

TEST(Startup, ShutDownTwiceReleasesNothingTwice)
{
    orvane_test::TempDir dir;
    Shell s(dir / "Orvane.conf", 2);
    ASSERT_TRUE(s.shell->InitInstance());
    s.shell->DestroyMainWindow();
    s.shell->ExitInstance();
    // The second call must not release anything again; the test passes if it returns at all.
    s.shell->ExitInstance();
    SUCCEED();
}

TEST(Startup, ExitEndsTheMessageLoopAlsoWhileTheMenusPanelIsShown)
{
    StartedProgram p;
    p.Frame().show();
    ASSERT_TRUE(p.View().menuPanel);
    ASSERT_TRUE(p.View().menuPanel->isVisible());
    // Exit is dispatched from inside the event loop once it runs, so it is exec that Exit must
    // end, returning 0.
    QTimer::singleShot(0, &p.Frame(), [&p] { p.Frame().Dispatch(ID_APP_EXIT); });
    // Only a guard against a loop that does not end of itself.
    QTimer guard;
    guard.setSingleShot(true);
    // Ends the loop with 1 after two minutes, so a hang fails the check below instead of blocking
    // the run.
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    guard.start(120000);
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_FALSE(p.Frame().isVisible());
    // The panel, which the user cannot close, went with the main window.
    EXPECT_FALSE(p.View().menuPanel->isVisible());
}

TEST(AboutBox, ShowsProductAndVersion)
{
    CAboutDlg dlg;
    EXPECT_EQ(dlg.windowTitle().toStdString(), "About Orvane");
    EXPECT_EQ(dlg.ProductText().toStdString(), "TEM/STEM Imaging Simulation Software Orvane 1.0.0");
}

TEST(Startup, DeviceTableFailuresAreLoggedAndTheProgramStarts)
{
    gpuhost::EmulatedDevice noStream;
    noStream.name = "B";
    noStream.streamCreationFails = true;
    ProgramOptions options;
    options.devices = {gpuhost::EmulatedDevice{}, noStream};
    // Captured before the program starts, so the device table's log lines land in `log`.
    testing::internal::CaptureStderr();
    {
        StartedProgram p(options);
        // The device whose stream creation fails still counts as usable.
        EXPECT_EQ(p.app.usableCount, 2);
        EXPECT_TRUE(p.app.problems.empty());  // handed to the log
        p.Quit();
    }
    const std::string log = testing::internal::GetCapturedStderr();
    // Device 1 is the second entry, `noStream`; the failure is named as out of memory.
    EXPECT_NE(log.find("orvane: GPU device table: stream creation on device 1 failed: out of memory"),
              std::string::npos)
        << log;
}
