#pragma once
// A message sink that notes, with every message, whether a run's progress
// dialog or its abort box showed when the message came; it answers with the
// first button.
#include <ostream>
#include <string>
#include <vector>

#include "havrel/core/message_sink.h"
#include "run_check_points.h"

namespace orvane_test {

struct MessageWithRunWindows {
    std::string text;
    bool progressShown = false;
    bool abortBoxShown = false;
    bool operator==(const MessageWithRunWindows& o) const
    {
        return text == o.text && progressShown == o.progressShown && abortBoxShown == o.abortBoxShown;
    }
};

inline void PrintTo(const MessageWithRunWindows& m, std::ostream* os)
{
    *os << '"' << m.text << '"' << (m.progressShown ? " with the progress dialog" : "")
        << (m.abortBoxShown ? " with the abort box" : "");
}

class RunWindowSink final : public MessageSink {
public:
    RunWindowSink() : previous_(SetMessageSink(this)) {}
    ~RunWindowSink() override { SetMessageSink(previous_); }
    RunWindowSink(const RunWindowSink&) = delete;
    RunWindowSink& operator=(const RunWindowSink&) = delete;

    int Show(const std::string& text, const std::string&, unsigned type) override
    {
        shown.push_back({text, ShownProgress() != nullptr, ShownCalcBox() != nullptr});
        return FirstButtonAnswer(type);
    }
    std::vector<MessageWithRunWindows> shown;

private:
    MessageSink* previous_;
};

} // namespace orvane_test
