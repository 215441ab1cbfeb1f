#pragma once
// The pieces the result windows share when they write or read a file: the
// save and open dialogs, the "can this be opened for writing" check and the
// wait cursor.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

class QWidget;

// The files a save writes for the name chosen: the picture and its side
// text, the three images and the text of the exit wave, every frame of a
// series (whose chosen name itself is not written). An empty function stands
// for the chosen name alone.
using FilesWritten = std::function<std::vector<std::string>(const std::string& chosen)>;

// A picture and the side text written beside it (SideFilePathOf).
std::vector<std::string> PictureAndSideText(const std::string& picture);

// A save dialog for a new or existing file: `filter` as "Name (*.EXT)",
// `suffix` the default extension, `folder` where it starts (empty: the
// dialog's own choice), `initialName` the name shown in it. A name whose
// extension is none of the filter's gets `suffix` appended; when a file of
// that final name exists, the user is asked whether to replace it (the
// question is about the file that is written, so the dialog asks none of its
// own). `written` names every file the save writes for that name: one
// question covers all of them that exist. The full path, or empty on Cancel
// or No.
std::string AskSaveFileName(QWidget* parent, const char* filter, const char* suffix,
                            const std::string& folder = std::string(),
                            const std::string& initialName = std::string(), const FilesWritten& written = {});

// The name the user gives in the save dialog, as the dialog gives it (empty
// on Cancel). Tests replace the dialog with a function that "types" a name;
// an empty function restores the dialog.
using SaveDialogTyping = std::function<std::string(QWidget* parent, const std::string& filter,
                                                   const std::string& folder, const std::string& initialName)>;
void SetSaveDialogTyping(SaveDialogTyping typing);

// The question before a file is replaced.
std::string ReplaceFileQuestion(const std::string& path);

// The one question before the existing files `existing` are replaced: a
// single file as ReplaceFileQuestion, a few listed one a line, more (a
// series) by their number and the first of them.
std::string ReplaceFilesQuestion(const std::vector<std::string>& existing);

// Those of `paths` that exist (in their order, each once).
std::vector<std::string> ExistingFiles(const std::vector<std::string>& paths);

// Whether `path` may be written: it does not exist, or the user answers Yes
// to ReplaceFileQuestion.
bool MayReplaceFile(const std::string& path);

// Whether all of `paths` may be written: none of them exists, or the user
// answers Yes to ReplaceFilesQuestion about those that do.
bool MayReplaceFiles(const std::vector<std::string>& paths);

// The files a save writes for `chosen`: written(chosen), or the name alone.
std::vector<std::string> FilesWrittenFor(const std::string& chosen, const FilesWritten& written);

// A chosen save name made to fit its format (WithFittingExtension). When an
// extension is added and a file of the final name exists, the user is asked
// whether to replace it: the name chosen was asked about, not this one;
// `written` as for AskSaveFileName. The final name, or empty when the user
// answers No (nothing is to be written).
std::string FittedSaveName(const std::string& chosen, const std::vector<std::string>& accepted,
                           const std::string& extension, const FilesWritten& written = {});

// An open dialog for an existing file, read-only: `filter` as
// "Name (*.EXT)", `folder` where it starts. The full path, or empty on Cancel.
std::string AskOpenFileName(QWidget* parent, const char* filter, const std::string& folder);

// Whether `path` can be written: an existing file that is writable, or a new
// name in a writable folder (CanWriteFile; CantOpenMessage says why not).
bool CanOpenForWriting(const std::filesystem::path& path);

// The wait cursor for as long as the object lives.
struct WaitCursor {
    WaitCursor();
    ~WaitCursor();
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};
