#pragma once
// Shared by the readers' fuzzers: a message sink that shows nothing (the
// readers' messages would flood the log) and answers with the first button.

#include <string>

#include "havrel/core/message_sink.h"

namespace orvane_fuzz {

class QuietSink final : public MessageSink {
public:
    int Show(const std::string&, const std::string&, unsigned type) override { return FirstButtonAnswer(type); }
};

// Installs the quiet sink once per process.
inline void Quiet()
{
    static QuietSink sink;
    static const bool installed = (SetMessageSink(&sink), true);
    (void)installed;
}

} // namespace orvane_fuzz
