#pragma once
// Files the program rewrites are written to a temporary file beside the
// target and renamed over it, so a failure never leaves a half-written file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Why WriteFileAtomically failed.
enum class AtomicWriteFailure {
    None,
    // The folder does not let the temporary file be made, although the
    // file itself could be written: the save needs a writable folder.
    FolderNotWritable,
    Other,
};

// Writes `bytes` to `target` through a temporary file in the same folder and
// an atomic rename, then syncs the folder so that the rename lasts. Returns
// false (and leaves `target` untouched) on failure, with the reason in
// `failure` when given. The temporary is named "." name "." pid "@" host
// "." and six random characters, and locked while it is written;
// temporaries in the same folder, of any file, that a save on this machine
// left when it did not end (its process is gone, the temporary unlocked) are
// removed first, those of a writer that still runs are left alone. When
// `target` is a symbolic link, the file it names is replaced and the link
// kept.
bool WriteFileAtomically(const std::filesystem::path& target, const std::string& bytes,
                         AtomicWriteFailure* failure = nullptr);

// One member of a set of files that belong together (a picture and its
// side text, the pictures of one export).
struct FileToWrite {
    std::filesystem::path path;
    std::string bytes;
};

// Writes a set of files that belong together: every member goes to its
// temporary (as WriteFileAtomically) first, and the finals are replaced
// only when all are written, so that a set is never half new. False when a
// member cannot be written: every old file stays as it was, no new file
// stays, and the index of that member goes to `failed`, the reason to
// `failure` (when given).
bool WriteFilesAtomically(const std::vector<FileToWrite>& files, std::size_t* failed = nullptr,
                          AtomicWriteFailure* failure = nullptr);

// The message of a failed save: `otherwise`, or for a folder that is not
// writable a text that says so.
std::string SaveFailureMessage(AtomicWriteFailure failure, const std::string& otherwise);

// A file that was opened (or could be made) but not written whole: a full
// disk, a failed rename. Not "open": the open went well.
inline constexpr const char* kCantWriteFileMessage = "Can't write the File.";

// A failure message with the file's full name on a line of its own.
std::string WithFileName(const std::string& text, const std::string& path);

// The message of a file that could not be written: kCantWriteFileMessage
// (or the read-only folder's text) and the file's name.
std::string WriteFailureMessage(const std::string& path, AtomicWriteFailure failure = AtomicWriteFailure::Other);

// The calls of the file system that the atomic write makes; tests replace
// them to make one fail. An empty member keeps the system's call.
struct AtomicWriteCalls {
    int (*makeTemporary)(char* pattern) = nullptr; // as mkstemp
    int (*changeMode)(int fd, unsigned mode) = nullptr; // as fchmod
    int (*sync)(int fd) = nullptr;                // as fsync, for the file and the folder
};
void SetAtomicWriteCallsForTest(const AtomicWriteCalls& calls);

// Reads a whole file; nullopt when it cannot be opened or is larger than
// `maxBytes`.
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
// file, or a new name in a writable folder.
bool CanWriteFile(const std::string& path);

// ---- Readers open regular files only ----

// Said when a file chosen for reading is a pipe, a device or a folder:
// opening such a file could wait forever or read without end.
inline constexpr const char* kNotRegularFileMessage =
    "Only a regular file can be read: this is a pipe, a device or a folder.";

// True when `path` names a regular file (after links). Looks without
// opening, so a named pipe never blocks.
bool IsRegularFile(const std::filesystem::path& path);
