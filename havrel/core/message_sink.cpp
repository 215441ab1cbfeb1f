/*
 * Routes each message through one process-wide sink pointer, held atomically so it can be swapped
 * while messages are being shown. Before the sink sees a message, its text is written to standard
 * error as one line under a mutex. The default sink shows nothing and answers with the first
 * button.
 */
#include "havrel/core/message_sink.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace {

class StderrOnlySink final : public MessageSink {
public:
    int Show(const std::string&, const std::string&, unsigned type) override { return FirstButtonAnswer(type); }
};

StderrOnlySink g_defaultSink;
std::atomic<MessageSink*> g_sink{&g_defaultSink};
std::mutex g_stderrMutex;

void WriteStderrLine(const std::string& line)
{
    std::lock_guard<std::mutex> lock(g_stderrMutex);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

} // namespace

int FirstButtonAnswer(unsigned type)
{
    // The button set is in the low four bits and icons sit above them: MB_YESNO | MB_ICONQUESTION
    // = 0x24 masks to 4 and answers IDYES.
    switch (type & 0xF) {
    case MB_YESNO:
    case MB_YESNOCANCEL:
        return IDYES;
    default:
        return IDOK;
    }
}

MessageSink* SetMessageSink(MessageSink* sink)
{
    // Null maps to the default sink, so g_sink is never null when MessageBoxA loads it.
    return g_sink.exchange(sink ? sink : &g_defaultSink);
}

std::string MessageLogLine(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // CR LF counts as one break, so "a\r\nb" becomes "a\nb" with a literal backslash.
        if (c == '\r') {
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            out += "\\n";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

int MessageBoxA(const std::string& text, const std::string& caption, unsigned type)
{
    WriteStderrLine("Orvane message: " + MessageLogLine(text));
    // The sink is read at call time, so a swap takes effect with the next message.
    return g_sink.load()->Show(text, caption, type);
}

int AfxMessageBox(const std::string& text, unsigned type) { return MessageBoxA(text, "Orvane", type); }

void LogLine(const std::string& line) { WriteStderrLine("orvane: " + line); }
