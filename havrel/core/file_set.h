#pragma once
// Files that belong together (a picture and its side text, the pictures of
// one export) are saved as one set: every member is made and written to
// its temporary first, and the old files are replaced only when all are
// written (WriteFilesAtomically). A set that cannot be written whole leaves
// every old file byte for byte, and one message names the member that
// failed.

#include <optional>
#include <string>
#include <vector>

// One file of a set, made but not yet written.
struct FileSetMember {
    std::string path;
    // The file's bytes; empty when it could not be made (a codec refused).
    std::optional<std::string> bytes;
    // Said, with the path on a line of its own, when the member cannot be
    // made or written.
    std::string failedMessage;
    // Said as it stands when the file cannot be opened for writing (checked
    // before anything is written); empty: failedMessage with the path.
    std::string cantOpenMessage;
    // A member that cannot be opened ends a series of sets (NotOpened); a
    // side text's does not (Failed).
    bool endsSeriesWhenNotOpened = false;
};

enum class FileSetWrite { Written, NotOpened, Failed };

// Said after the failing member of a set of several files.
inline constexpr const char* kSetKeptMessage = "None of the files saved with it was replaced.";

// Writes the set; on failure shows one message (the member's, and for a set
// of more than one file kSetKeptMessage on a line of its own).
FileSetWrite WriteFileSet(const std::vector<FileSetMember>& files);
