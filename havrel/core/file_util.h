#pragma once
// Files the program rewrites are written to a temporary file beside the
// target and renamed over it, so a failure never leaves a half-written file.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Why WriteFileAtomically or WriteFilesAtomically failed.
enum class AtomicWriteFailure {
    None,
    // The folder does not let the temporary file be made, although the
    // file itself could be written: the save needs a writable folder.
    FolderNotWritable,
    // Nothing was replaced: every old file is as it was.
    Other,
    // Every file was replaced, but the folder could not be synced: the new
    // files are in place and may not survive a power cut.
    NotSynced,
    // A member of a set could not take its new file after others had: the
    // files already replaced were put back, every old file is as it was.
    PutBack,
    // As PutBack, but not every old file could be put back at once: the old
    // files are kept beside the new ones (hidden, ".kept") and the next save
    // into the folder, or RepairInterruptedSaves, puts them back.
    NotPutBack,
    // The save was stopped while the file was written (WriteProgress):
    // nothing was replaced, the temporary is gone.
    Stopped,
};

// Asked while a file is written, after every piece of kWritePieceBytes, with
// the bytes written so far of `total`: false stops the save there.
using WriteProgress = std::function<bool(std::size_t written, std::size_t total)>;
inline constexpr std::size_t kWritePieceBytes = std::size_t{4} << 20;

// Writes `bytes` to `target` through a temporary file in the same folder and
// an atomic rename, then syncs the folder so that the rename lasts. Returns
// false (and leaves `target` untouched, except for NotSynced) on failure,
// with the reason in `failure` and the system's error number in `error`
// when given. The temporary is named "." name "." pid "@" host "." and six
// random characters, and locked while it is written; temporaries in the
// same folder, of any file, that a save on this machine left when it did
// not end (its process is gone, the temporary unlocked) are removed first,
// those of a writer that still runs are left alone, and sets whose
// replacement was interrupted are put back first (RepairInterruptedSaves).
// When `target` is a symbolic link, the file it names is replaced and the
// link kept. The bytes are written where they lie: no copy of them is made.
bool WriteFileAtomically(const std::filesystem::path& target, std::string_view bytes,
                         AtomicWriteFailure* failure = nullptr, int* error = nullptr);
// The same, `progress` asked while the temporary is written: a stop there
// removes the temporary and leaves `target` as it was (Stopped).
bool WriteFileAtomically(const std::filesystem::path& target, std::string_view bytes, AtomicWriteFailure* failure,
                         int* error, const WriteProgress& progress);

// Bytes a codec made, seen as the bytes of a file (not copied).
inline std::string_view BytesOf(const std::vector<unsigned char>& bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// One member of a set of files that belong together (a picture and its
// side text, the pictures of one export). The member only points at its
// bytes (a picture's file can be most of the memory a machine has): they
// must stay while the set is written.
struct FileToWrite {
    std::filesystem::path path;
    std::string_view bytes;
};

// Writes a set of files that belong together: every member goes to its
// temporary (as WriteFileAtomically) first, and the finals are replaced
// only when all are written, so that a set is never half new. False when a
// member cannot be written or replaced, with the index of that member in
// `failed`, the reason in `failure` and the system's error number in
// `error` (when given): every old file stays as it was (Other, PutBack), or
// is kept beside the new ones until the next save into the folder puts it
// back (NotPutBack); with NotSynced every new file is in place.
//
// The replacement can be interrupted at any point (the program killed, the
// machine stopped) without losing a file. Before any final is replaced, a
// journal beside the first member ("." name "." pid "@" host "." six
// characters ".set") names every member, its temporary, the second name
// that keeps its old file ("." name "." pid "@" host "." the journal's six
// characters ".kept") and which file each name held; the old files get
// their second names (a hard link, or where the file system refuses links,
// a rename just before the new file takes the name) and the journal and
// the links are synced. Only then are the finals replaced, the folder
// synced, the second names and last the journal removed. A save or a read
// that finds the journal of a writer that is gone puts the set back as it
// was before (or, when every member had been replaced, completes it):
// never a mix of old and new files, and never a file removed that is the
// only copy of one.
bool WriteFilesAtomically(const std::vector<FileToWrite>& files, std::size_t* failed = nullptr,
                          AtomicWriteFailure* failure = nullptr, int* error = nullptr);

// Puts back the sets whose replacement in `folder` was interrupted (their
// writer is gone and their journal unlocked): each set as it was before
// its save began, or, when all its members had been replaced, as saved.
// A member whose name another file has taken since keeps its old file
// under the second name, and the journal stays. Every save into a folder
// does this first; readers of files that may belong to a set call it too.
void RepairInterruptedSaves(const std::filesystem::path& folder);

// Removes the temporaries of saves into `dir` that were abandoned, whatever
// file they were for: written on this machine by a process that no longer
// runs (the program was killed between writing and renaming, before a set's
// journal named them). A temporary whose writer still runs (another copy of
// the program saving into the same folder, or another save of this one)
// stays, and so does one that is locked (its writer runs in another process
// space), one from another machine, whose writer cannot be asked, one
// without a writer's mark, and every file not named as the program names
// its temporaries. A temporary only ever holds a new file that has not
// taken its name. Every save into a folder does this after
// RepairInterruptedSaves, which may still need the temporaries a journal
// names.
void RemoveStaleTemporaries(const std::filesystem::path& dir);

// The message of a failed save: `otherwise`, or for a folder that is not
// writable, or a file saved whose folder could not be synced, a text that
// says so.
std::string SaveFailureMessage(AtomicWriteFailure failure, const std::string& otherwise);

// The same with the file's name and the system's reason (when there is
// one, and the message does not give it already) on lines of their own.
std::string SaveFailureMessage(AtomicWriteFailure failure, const std::string& otherwise, const std::string& path,
                               int error);

// A file that was opened (or could be made) but not written whole: a full
// disk, a failed rename. Not "open": the open went well.
inline constexpr const char* kCantWriteFileMessage = "Can't write the File.";
// Said of a file that was saved whole but may be lost by a power cut.
inline constexpr const char* kNotSyncedMessage =
    "The File was saved, but its folder could not be synced: it may not survive a power cut.";

// A failure message with the file's full name on a line of its own.
std::string WithFileName(const std::string& text, const std::string& path);

// The message of a file that could not be written: kCantWriteFileMessage
// (or the read-only folder's text) and the file's name.
std::string WriteFailureMessage(const std::string& path, AtomicWriteFailure failure = AtomicWriteFailure::Other);

// The system's text for an error number ("Permission denied"), in English
// whatever the locale; empty for 0.
std::string ErrorText(int error);

// Why `path` cannot be opened for writing ("Permission denied", "No such
// file or directory", "Is a directory"...); empty when it can: an existing
// writable regular file, or a new name in a writable folder.
std::string WriteRefusalReason(const std::string& path);

// A file that cannot be opened for writing: `text` (the program's own,
// "Can't open the File...."), then the file's name and the reason, each on
// a line of its own.
std::string CantOpenMessage(const std::string& text, const std::string& path);

// The steps of a save, each reported after it is done (a test stops the
// save there, as a kill would).
enum class AtomicWriteStep {
    TemporaryWritten, // member's temporary written and synced
    JournalWritten,   // a set's journal written and synced
    OldKept,          // member's old file given its second name (without links: moved there)
    JournalSynced,    // the folders synced with the journal and the second names
    Replaced,         // member's final replaced
    FolderSynced,     // the folders synced with the new finals
    KeptRemoved,      // member's second name removed
    JournalRemoved,   // a set's journal removed: the save is complete
};

// The calls of the file system that the atomic write makes; tests replace
// them to make one fail. An empty member keeps the system's call.
struct AtomicWriteCalls {
    int (*makeTemporary)(char* pattern) = nullptr; // as mkstemp
    int (*changeMode)(int fd, unsigned mode) = nullptr; // as fchmod
    int (*sync)(int fd) = nullptr;                // as fsync, for the files and the folder
    int (*link)(const char* from, const char* to) = nullptr;   // as link
    int (*rename)(const char* from, const char* to) = nullptr; // as rename
    void (*afterStep)(AtomicWriteStep step, std::size_t member) = nullptr;
};
void SetAtomicWriteCallsForTest(const AtomicWriteCalls& calls);

// Reads a whole file; nullopt when it cannot be opened or is larger than
// `maxBytes`. A set of its folder whose save was interrupted is put back
// first (RepairInterruptedSaves).
std::optional<std::string> ReadWholeFile(const std::filesystem::path& path,
                                         std::uintmax_t maxBytes = 256u * 1024u * 1024u);

// ---- Names formed from a chosen file name ----

// The path with the file name's own extension removed: everything from the
// last '.' of the file name on ("/s/x.tiff" gives "/s/x", "/a.b/img" stays,
// "x_12.50.TIF" gives "x_12.50"). A name whose only '.' is its first
// character (".hidden") has no extension. Both '/' and '\' end a folder.
std::string PathWithoutExtension(const std::string& path);

// The file name's own extension without its dot, or empty.
std::string ExtensionOf(const std::string& path);

// The side text or report written beside a picture: the picture's path with
// its extension replaced by ".txt". Never the picture itself: a picture
// whose own extension is ".txt" (any case) gets ".txt" appended instead.
std::string SideFilePathOf(const std::string& picturePath);

// The extensions (without dot) named by "*.EXT" patterns of a file-dialog
// filter such as "BMP Files (*.BMP *.bmp)".
std::vector<std::string> ExtensionsOfFilter(const std::string& filter);

// A chosen save name made to fit its format: kept when its extension is one
// of `accepted` (case ignored), otherwise `extension` (without dot) is
// appended, so that what is written is what the name says. An empty path
// stays empty.
std::string WithFittingExtension(const std::string& path, const std::vector<std::string>& accepted,
                                 const std::string& extension);

// Whether `path` can be opened for writing: an existing writable regular
// file, or a new name in a writable folder (WriteRefusalReason is empty).
bool CanWriteFile(const std::string& path);

// ---- Readers open regular files only ----

// Said when a file chosen for reading is a pipe, a device or a folder:
// opening such a file could wait forever or read without end.
inline constexpr const char* kNotRegularFileMessage =
    "Only a regular file can be read: this is a pipe, a device or a folder.";

// True when `path` names a regular file (after links). Looks without
// opening, so a named pipe never blocks.
bool IsRegularFile(const std::filesystem::path& path);
