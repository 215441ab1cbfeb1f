/*
 * Records every message shown through it and answers each one: Show stores the text, caption and
 * type under a mutex, then returns the oldest queued answer, or FirstButtonAnswer(type) once the
 * queue is empty. Messages() is one function-local static sink shared by the whole test program.
 * InstallRecordingSinkForAllTests makes that sink the program's message sink and adds a listener
 * that clears it before each test. Clearing drops the recorded messages and any answers a test
 * queued but did not use.
 */
#include "recording_message_sink.h"

#include <gtest/gtest.h>

namespace orvane_test {

int RecordingMessageSink::Show(const std::string& text, const std::string& caption, unsigned type)
{
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.push_back({text, caption, type});
    // Queued answers are used oldest first, one for each message.
    if (!answers_.empty()) {
        const int a = answers_.front();
        answers_.pop_front();
        return a;
    }
    return FirstButtonAnswer(type);
}

void RecordingMessageSink::QueueAnswer(int answer)
{
    std::lock_guard<std::mutex> lock(mutex_);
    answers_.push_back(answer);
}

std::vector<RecordedMessage> RecordingMessageSink::Messages() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
}

std::vector<std::string> RecordingMessageSink::Texts() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const auto& m : messages_)
        out.push_back(m.text);
    return out;
}

void RecordingMessageSink::Clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.clear();
    answers_.clear();
}

RecordingMessageSink& Messages()
{
    static RecordingMessageSink sink;
    return sink;
}

std::string SaidSoFar()
{
    std::string said;
    for (const std::string& text : Messages().Texts())
        said += (said.empty() ? "\"" : ", \"") + text + "\"";
    return said.empty() ? "nothing" : said;
}

namespace {
class ClearMessagesListener : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { Messages().Clear(); }
};
} // namespace

void InstallRecordingSinkForAllTests()
{
    SetMessageSink(&Messages());
    ::testing::UnitTest::GetInstance()->listeners().Append(new ClearMessagesListener);
}

} // namespace orvane_test
