#pragma once
// Files the program rewrites are written to a temporary file beside the
// target and renamed over it, so a failure never leaves a half-written file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

// Writes `bytes` to `target` through a temporary file in the same folder and
// an atomic rename. Returns false (and leaves `target` untouched) on failure.
// When `target` is a symbolic link, the file it names is replaced and the
// link kept.
bool WriteFileAtomically(const std::filesystem::path& target, const std::string& bytes);

// Reads a whole file; nullopt when it cannot be opened or is larger than
// `maxBytes`.
std::optional<std::string> ReadWholeFile(const std::filesystem::path& path,
                                         std::uintmax_t maxBytes = 256u * 1024u * 1024u);
