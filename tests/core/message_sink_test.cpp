/*
 * Tests that message boxes go to a recording sink, which keeps each text and caption and gives
 * queued answers, and that each message is also written to standard error as a single line.
 */
#include <gtest/gtest.h>

#include "havrel/core/message_sink.h"
#include "recording_message_sink.h"

TEST(MessageSink, RecordsExactTextAndGivesTheQueuedAnswer)
{
    orvane_test::ScopedMessageRecorder rec;
    rec.sink().QueueAnswer(IDCANCEL);
    EXPECT_EQ(AfxMessageBox("Too many Windows ! ", MB_OKCANCEL), IDCANCEL);
    // With the queued answer used up, the box answers IDOK.
    EXPECT_EQ(AfxMessageBox("Falied to save DIB"), IDOK);
    const auto msgs = rec.sink().Messages();
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_EQ(msgs[0].text, "Too many Windows ! ");
    EXPECT_EQ(msgs[0].caption, "Orvane");
    EXPECT_EQ(msgs[1].text, "Falied to save DIB");
}

TEST(MessageSink, StandardErrorLineIsOneLine)
{
    // CR LF and lone LF both become a literal backslash-n.
    EXPECT_EQ(MessageLogLine("Detector size exseeds\r\n inner size\nx"), "Detector size exseeds\\n inner size\\nx");
    testing::internal::CaptureStderr();
    AfxMessageBox("two\nlines");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Orvane message: two\\nlines\n");
}
