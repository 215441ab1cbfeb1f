#pragma once
// The pieces the result windows share when they write or read a file: the
// save and open dialogs, the "can this be opened for writing" check and the
// wait cursor.

#include <filesystem>
#include <string>

class QWidget;

// A save dialog for a new or existing file (overwrite prompt): `filter` as
// "Name (*.EXT)", `suffix` the default extension, `folder` where it starts
// (empty: the dialog's own choice). The full path, or empty on Cancel. A
// name whose extension is none of the filter's gets `suffix` appended.
std::string AskSaveFileName(QWidget* parent, const char* filter, const char* suffix,
                            const std::string& folder = std::string());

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
