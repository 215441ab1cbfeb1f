#include <gtest/gtest.h>

#include "data_copy.h"
#include "machine_memory.h"
#include "recording_message_sink.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // No test may pop up or print a box by accident: every message is recorded.
    orvane_test::InstallRecordingSinkForAllTests();
    // Nothing a test runs may write into the shipped data.
    orvane_test::InstallDataCopyForAllTests();
    // No test depends on the memory the machine has free.
    orvane_test::InstallMachineMemoryForAllTests();
    return RUN_ALL_TESTS();
}
