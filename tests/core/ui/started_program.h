#pragma once
// The program started as at a real start (one device, no splash delay),
// with its profile in a temporary folder and the main frame not shown.

#include <QString>
#include <gtest/gtest.h>

#include <memory>

#include "havrel/core/havrel_app.h"
#include "havrel/core/ui/appshell.h"
#include "havrel/core/ui/havreldoc.h"
#include "havrel/core/ui/havrelview.h"
#include "havrel/core/ui/mainfrm.h"
#include "havrel/core/ui/qsettingsprofilestore.h"
#include "temp_dir.h"

struct StartedProgram {
    StartedProgram()
    {
        profile = std::make_unique<QSettingsProfileStore>(QString::fromStdString((dir / "Orvane.conf").string()));
        SetHavrelApp(&app);
        AppShellOptions o;
        o.splashDelayMs = 0;
        o.profile = profile.get();
        o.showFrame = false;
        shell = std::make_unique<AppShell>(app, o);
        started = shell->InitInstance();
        EXPECT_TRUE(started);
    }
    CHavrelView& View() { return *shell->MainView(); }
    CMainFrame& Frame() { return *shell->MainFrame(); }
    std::string Title() { return shell->Document()->GetTitle(); }

    orvane_test::TempDir dir;
    CHavrelApp app;
    std::unique_ptr<QSettingsProfileStore> profile;
    std::unique_ptr<AppShell> shell;
    bool started = false;
};
