#pragma once
// Files that belong together (a picture and its side text, the pictures of
// one export) are saved as one set: every member is made and written to
// its temporary first, and the old files are replaced only when all are
// written (WriteFilesAtomically). A set that cannot be written whole leaves
// every old file byte for byte, and one message names the member that
// failed.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "havrel/core/file_util.h"
#include "havrel/core/run_control.h"

// The bytes of a file, kept as they were made (a text, or what a codec
// wrote) and shared by the copies of a member (a list of members in braces
// is copied into its vector): a picture's file is never copied on its way
// to the disk.
class FileBytes {
public:
    FileBytes(std::string bytes) : held_(std::make_shared<const Held>(std::move(bytes))) {}
    FileBytes(const char* text) : FileBytes(std::string(text)) {}
    FileBytes(std::vector<unsigned char> bytes) : held_(std::make_shared<const Held>(std::move(bytes))) {}
    std::string_view View() const
    {
        if (const auto* s = std::get_if<std::string>(held_.get()))
            return *s;
        return BytesOf(std::get<std::vector<unsigned char>>(*held_));
    }

private:
    using Held = std::variant<std::string, std::vector<unsigned char>>;
    std::shared_ptr<const Held> held_;
};

// One file of a set, made but not yet written.
struct FileSetMember {
    std::string path;
    // The file's bytes; empty when it could not be made (a codec refused).
    std::optional<FileBytes> bytes;
    // Said, with the path (and the system's reason, when there is one) on
    // lines of their own, when the member cannot be made or written.
    std::string failedMessage;
    // Said instead of failedMessage when the file cannot be opened for
    // writing (checked before anything is written), also followed by the
    // path and the reason; empty: failedMessage.
    std::string cantOpenMessage;
    // A member that cannot be opened ends a series of sets (NotOpened); a
    // side text's does not (Failed).
    bool endsSeriesWhenNotOpened = false;
};

// Written: every file is in place (also when the folder could not be synced
// afterwards, which is said).
enum class FileSetWrite { Written, NotOpened, Failed };

// Said after the failing member of a set of several files.
inline constexpr const char* kSetKeptMessage = "None of the files saved with it was replaced.";
// Said when a member could not take its new file after others of the set
// had: they were put back.
inline constexpr const char* kSetPutBackMessage =
    "The files saved with it that were already replaced were put back.";
// As kSetPutBackMessage, when the old files could not all be put back at
// once.
inline constexpr const char* kSetNotPutBackMessage =
    "The files saved with it that were already replaced could not all be put back yet: the old files are kept "
    "beside them, and the next save into this folder puts them back.";
// Said with the folder's name when every file of a set was saved but the
// folder could not be synced.
inline constexpr const char* kSetNotSyncedMessage =
    "The files were saved, but their folder could not be synced: they may not survive a power cut.";

// Writes one file whole (WriteFileAtomically); when that fails, shows
// `failedText` (or the text of a folder that is not writable, or of a file
// saved whose folder could not be synced) with the file's name and the
// reason. True when the new file is in place.
bool SaveFileReporting(const std::string& path, std::string_view bytes, const std::string& failedText);
// The same inside a run: `run` is given the progress of the writing
// (positions 0..200) and asked after every piece of the file; a stop
// removes the temporary and keeps the old file, says nothing and returns
// false (the run's control knows it was stopped).
bool SaveFileReporting(const std::string& path, std::string_view bytes, const std::string& failedText,
                       RunControl& run);

// Writes the set; on failure shows one message (the member's, with its path
// and the reason, and for a set of more than one file what became of the
// others on a line of its own).
FileSetWrite WriteFileSet(const std::vector<FileSetMember>& files);
