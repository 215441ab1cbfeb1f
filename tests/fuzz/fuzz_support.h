#pragma once
// Shared by the readers' fuzzers: a message sink that shows nothing (the
// readers' messages would flood the log) and answers with the first button.

#include <string>

#include "havrel/core/memory_status.h"
#include "havrel/core/message_sink.h"

namespace orvane_fuzz {

class QuietSink final : public MessageSink {
public:
    int Show(const std::string&, const std::string&, unsigned type) override { return FirstButtonAnswer(type); }
};

// Installs the quiet sink once per process, and a machine of 64 GiB with
// 48 GiB left for runs: what the readers' memory rule allows does not depend
// on the memory the fuzzing machine has free.
inline void Quiet()
{
    static QuietSink sink;
    static const bool installed = (SetMessageSink(&sink),
                                   SetMeminfoForTests("MemTotal: 67108864 kB\nMemAvailable: 57042534 kB\n"), true);
    (void)installed;
}

} // namespace orvane_fuzz
