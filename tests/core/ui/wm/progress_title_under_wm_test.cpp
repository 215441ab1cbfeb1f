// The progress dialog under a real window manager (Xvfb with openbox,
// under_wm.sh): it has no caption, and the window manager reads its name
// from the X server, as its task list and window switcher show it.

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>

#include "havrel/core/ui/prgrsdialog.h"
#include "havrel/core/ui/runguard.h"
#include "havrel/core/ui/runwatch.h"
#include "wm_wait.h"

namespace wm = orvane::test::wm;

// A run's progress dialog on the screen carries the running command's name
// and the program's, in both the window manager's property and the older
// one; outside a run the program's name.
TEST(ProgressTitleUnderWm, TheWindowManagerReadsTheRunningCommandsName)
{
    struct Case {
        const char* kind;  // null: no run
        const char* name;
    };
    for (const Case& c : {Case{"Cluster Image Calc", "Cluster Image Calc - Orvane"},
                          Case{"New Cluster image series", "New Cluster image series - Orvane"},
                          Case{nullptr, "Orvane"}}) {
        SCOPED_TRACE(c.kind ? c.kind : "no run");
        std::optional<RunScope> run;
        if (c.kind)
            run.emplace(c.kind);
        std::atomic<int> flag{0};
        CRunWatch watch(flag, 0, nullptr);
        watch.Show("Calculation in process...");
        QWidget* dialog = watch.Dialog();
        ASSERT_NE(dialog, nullptr);
        const bool shown = wm::WaitUntil([dialog] {
            const std::uint32_t id = wm::WindowOf(dialog);
            return dialog->isVisible() && wm::IsViewable(id) && wm::WmState(id) == 1;
        });
        ASSERT_TRUE(shown) << wm::ScreenName();
        const std::uint32_t id = wm::WindowOf(dialog);
        EXPECT_EQ(wm::WindowName(id), c.name) << wm::ScreenName();
        EXPECT_EQ(wm::WindowName(id, "WM_NAME"), c.name) << wm::ScreenName();
        // No caption: the window manager draws no title bar for it.
        EXPECT_EQ(wm::FrameExtents(id).top(), wm::FrameExtents(id).bottom()) << wm::ScreenName();
    }
}
