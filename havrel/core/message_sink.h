#pragma once
// Every message the program shows to the user goes through one sink. The
// program installs a sink that shows a modal box; tests install one that
// records the exact text and gives a chosen answer. Whatever the sink, each
// message is also written as one line to standard error.

#include <string>

// Button sets and icons (the values of the classic message-box flags).
enum : unsigned {
    MB_OK = 0x0,
    MB_OKCANCEL = 0x1,
    MB_YESNOCANCEL = 0x3,
    MB_YESNO = 0x4,
    MB_ICONSTOP = 0x10,
    MB_ICONQUESTION = 0x20,
    MB_ICONEXCLAMATION = 0x30,
    MB_ICONINFORMATION = 0x40,
};

// Answers.
enum : int { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

class MessageSink {
public:
    virtual ~MessageSink() = default;
    // Shows `text` and returns the answer (IDOK, IDCANCEL, IDYES or IDNO).
    virtual int Show(const std::string& text, const std::string& caption, unsigned type) = 0;
};

// The answer of the first button of `type`'s button set: IDYES for the
// Yes/No sets, IDOK otherwise.
int FirstButtonAnswer(unsigned type);

// Installs `sink` (not owned; null restores the default sink, which only
// writes to standard error and answers with the first button). Returns the
// previous sink.
MessageSink* SetMessageSink(MessageSink* sink);

// The program's message when memory runs out.
inline constexpr const char* kNoMemoryMessage = "32 bit OS cannot allocate enough Momory.";

// The program's message box: caption "Orvane".
int AfxMessageBox(const std::string& text, unsigned type = MB_OK);
// A message box with its own caption.
int MessageBoxA(const std::string& text, const std::string& caption, unsigned type = MB_OK);

// The one-line form written to standard error: line breaks become "\n".
std::string MessageLogLine(const std::string& text);

// Diagnostic log (standard error, one line per call); not shown to the user.
void LogLine(const std::string& line);
