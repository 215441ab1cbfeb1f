#include <clocale>
#include <cstdio>
#include <cstdlib>

#include <QApplication>
#include <gtest/gtest.h>

#include "data_copy.h"
#include "machine_memory.h"
#include "recording_message_sink.h"
#include "wm_wait.h"

// The window tests that run under a real window manager (under_wm.sh starts
// the X server and openbox): the application is made once the manager has
// taken the screen.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (std::getenv("DISPLAY") == nullptr || orvane::test::wm::Screen().isEmpty()) {
        std::fprintf(stderr, "these tests run under tests/support/under_wm.sh\n");
        return 1;
    }
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    if (!orvane::test::wm::WaitForWindowManager()) {
        std::fprintf(stderr, "no window manager took the screen\n");
        return 1;
    }
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    orvane_test::InstallRecordingSinkForAllTests();
    orvane_test::InstallDataCopyForAllTests();
    // No test depends on the memory the machine has free.
    orvane_test::InstallMachineMemoryForAllTests();
    return RUN_ALL_TESTS();
}
