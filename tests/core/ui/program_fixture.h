#pragma once
// The program as the tests start it: its shell on a profile in an INI file
// (a temporary folder unless given), emulated devices, the main-view
// services given, no splash delay and the main frame not shown.

#include <QPoint>
#include <QSize>
#include <QString>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "havrel/core/havrel_app.h"
#include "havrel/core/ui/appshell.h"
#include "havrel/core/ui/havreldoc.h"
#include "havrel/core/ui/havrelview.h"
#include "havrel/core/ui/main_view_services.h"
#include "havrel/core/ui/mainfrm.h"
#include "havrel/core/ui/qsettingsprofilestore.h"
#include "temp_dir.h"
#include "tests/gpu/runtime/emulated_devices.h"

struct ProgramOptions {
    MainViewServices services{};
    std::vector<gpuhost::EmulatedDevice> devices = {gpuhost::EmulatedDevice{}};
    // The profile file; empty: Orvane.conf in the fixture's folder.
    std::filesystem::path ini{};
    // The main frame shown at start-up, as the program shows it (for the
    // tests under a real window manager).
    bool showFrame = false;
};

// The shell, not started yet.
struct ProgramShell {
    explicit ProgramShell(ProgramOptions options = {})
        : emulated(options.devices),
          iniPath(options.ini.empty() ? dir / "Orvane.conf" : options.ini),
          profile(std::make_unique<QSettingsProfileStore>(QString::fromStdString(iniPath.string())))
    {
        SetMainViewServices(options.services);
        SetHavrelApp(&app);
        AppShellOptions o;
        o.splashDelayMs = 0;
        o.profile = profile.get();
        o.showFrame = options.showFrame;
        shell = std::make_unique<AppShell>(app, o);
    }
    ~ProgramShell()
    {
        shell.reset();
        SetMainViewServices({});
        SetHavrelApp(nullptr);
    }
    ProgramShell(const ProgramShell&) = delete;
    ProgramShell& operator=(const ProgramShell&) = delete;

    // Start-up, and the framework's steps at the end of the program.
    bool Start() { return shell->InitInstance(); }
    void Quit()
    {
        shell->DestroyMainWindow();
        shell->ExitInstance();
    }

    CHavrelView& View() { return *shell->MainView(); }
    CMainFrame& Frame() { return *shell->MainFrame(); }
    CView* Active() { return Frame().GetActiveView(); }
    std::string Title() { return shell->Document()->GetTitle(); }

    // A result window of type W shown in the main view.
    template <class W, class... Args>
    W* Open(const char* title, Args&&... args)
    {
        auto* w = new W(std::forward<Args>(args)...);
        View().ShowResultWindow(w, title, QPoint(10, 10), QSize(64, 64));
        return w;
    }

    orvane_test::TempDir dir;
    orvane_test::EmulatedDevices emulated;
    std::filesystem::path iniPath;
    CHavrelApp app;
    std::unique_ptr<QSettingsProfileStore> profile;
    std::unique_ptr<AppShell> shell;
};

// The shell after a successful start-up.
struct StartedProgram : ProgramShell {
    explicit StartedProgram(ProgramOptions options = {}) : ProgramShell(std::move(options))
    {
        started = Start();
        EXPECT_TRUE(started);
    }
    bool started = false;
};
