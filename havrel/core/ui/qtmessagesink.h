#pragma once
// The program's message sink: a modal QMessageBox on the user-interface
// thread (other threads wait for the answer).

#include "havrel/core/message_sink.h"

class QtMessageSink final : public MessageSink {
public:
    int Show(const std::string& text, const std::string& caption, unsigned type) override;
};
