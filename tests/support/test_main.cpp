#include <gtest/gtest.h>

#include "recording_message_sink.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // No test may pop up or print a box by accident: every message is recorded.
    orvane_test::InstallRecordingSinkForAllTests();
    return RUN_ALL_TESTS();
}
