#pragma once
// Files the program rewrites are written to a temporary file beside the
// target and renamed over it, so a failure never leaves a half-written file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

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
// `failure` when given. Temporaries of the same target left by an earlier
// save that did not end (a crash) are removed first. When `target` is a
// symbolic link, the file it names is replaced and the link kept.
bool WriteFileAtomically(const std::filesystem::path& target, const std::string& bytes,
                         AtomicWriteFailure* failure = nullptr);

// The message of a failed save: `otherwise`, or for a folder that is not
// writable a text that says so.
std::string SaveFailureMessage(AtomicWriteFailure failure, const std::string& otherwise);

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
