#pragma once
// A message sink for tests: records every message and answers from a queue
// (default: the first button).

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "havrel/core/message_sink.h"

namespace orvane_test {

struct RecordedMessage {
    std::string text;
    std::string caption;
    unsigned type = 0;
};

class RecordingMessageSink final : public MessageSink {
public:
    int Show(const std::string& text, const std::string& caption, unsigned type) override;

    void QueueAnswer(int answer);
    std::vector<RecordedMessage> Messages() const;
    std::vector<std::string> Texts() const;
    void Clear();

private:
    mutable std::mutex mutex_;
    std::vector<RecordedMessage> messages_;
    std::deque<int> answers_;
};

// The sink every test starts with; cleared before each test.
RecordingMessageSink& Messages();

// What the program has said in Messages() so far, each text quoted, for
// the message of a test that finds a window missing ("nothing" when it
// said nothing).
std::string SaidSoFar();

// Installs Messages() and a listener that clears it before every test.
void InstallRecordingSinkForAllTests();

// Installs a fresh recording sink for the lifetime of the guard.
class ScopedMessageRecorder {
public:
    ScopedMessageRecorder() : previous_(SetMessageSink(&sink_)) {}
    ~ScopedMessageRecorder() { SetMessageSink(previous_); }
    RecordingMessageSink& sink() { return sink_; }

private:
    RecordingMessageSink sink_;
    MessageSink* previous_;
};

} // namespace orvane_test
