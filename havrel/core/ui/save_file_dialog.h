#pragma once
// The pieces the result windows share when they write or read a file: the
// save and open dialogs, the "can this be opened for writing" check and the
// wait cursor.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

class QWidget;

// A save dialog for a new or existing file: `filter` as "Name (*.EXT)",
// `suffix` the default extension, `folder` where it starts (empty: the
// dialog's own choice), `initialName` the name shown in it. A name whose
// extension is none of the filter's gets `suffix` appended; when a file of
// that final name exists, the user is asked whether to replace it (the
// question is about the file that is written, so the dialog asks none of its
// own). The full path, or empty on Cancel or No.
std::string AskSaveFileName(QWidget* parent, const char* filter, const char* suffix,
                            const std::string& folder = std::string(),
                            const std::string& initialName = std::string());

// The name the user gives in the save dialog, as the dialog gives it (empty
// on Cancel). Tests replace the dialog with a function that "types" a name;
// an empty function restores the dialog.
using SaveDialogTyping = std::function<std::string(QWidget* parent, const std::string& filter,
                                                   const std::string& folder, const std::string& initialName)>;
void SetSaveDialogTyping(SaveDialogTyping typing);

// The question before a file is replaced.
std::string ReplaceFileQuestion(const std::string& path);

// Whether `path` may be written: it does not exist, or the user answers Yes
// to ReplaceFileQuestion.
bool MayReplaceFile(const std::string& path);

// A chosen save name made to fit its format (WithFittingExtension). When an
// extension is added and a file of the final name exists, the user is asked
// whether to replace it: the name chosen was asked about, not this one. The
// final name, or empty when the user answers No (nothing is to be written).
std::string FittedSaveName(const std::string& chosen, const std::vector<std::string>& accepted,
                           const std::string& extension);

// An open dialog for an existing file, read-only: `filter` as
// "Name (*.EXT)", `folder` where it starts. The full path, or empty on Cancel.
std::string AskOpenFileName(QWidget* parent, const char* filter, const std::string& folder);

// Whether `path` can be written: an existing file that is writable, or a new
// name in a writable folder.
bool CanOpenForWriting(const std::filesystem::path& path);

// The wait cursor for as long as the object lives.
struct WaitCursor {
    WaitCursor();
    ~WaitCursor();
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};
