#include <clocale>
#include <cstdlib>

#include <QApplication>
#include <gtest/gtest.h>

#include "data_copy.h"
#include "machine_memory.h"
#include "recording_message_sink.h"

int main(int argc, char** argv)
{
    // Widget tests never need a display.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    // QApplication adopts the environment's locale; numbers stay in the C locale.
    std::setlocale(LC_NUMERIC, "C");
    orvane_test::InstallRecordingSinkForAllTests();
    // Nothing a test runs may write into the shipped data.
    orvane_test::InstallDataCopyForAllTests();
    // No test depends on the memory the machine has free.
    orvane_test::InstallMachineMemoryForAllTests();
    return RUN_ALL_TESTS();
}
