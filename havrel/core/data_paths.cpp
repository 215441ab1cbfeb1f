/*
 * Finds the program's data folder. An override set with SetDataDirectoryOverride wins; otherwise
 * the first existing folder among three places beside the executable's folder is used. The mutex
 * guards only the override.
 */
#include "havrel/core/data_paths.h"

#include <mutex>
#include <system_error>

namespace fs = std::filesystem;

namespace {
std::mutex g_mutex;
fs::path g_override;
} // namespace

fs::path ExecutableDirectory()
{
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    // An unreadable link gives an empty path, so the candidates become relative to the working
    // directory, such as "../data".
    return ec ? fs::path() : exe.parent_path();
}

void SetDataDirectoryOverride(const fs::path& dir)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_override = dir;
}

fs::path DataDirectory()
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (!g_override.empty())
            return g_override;
    }
    const fs::path exeDir = ExecutableDirectory();
    const fs::path candidates[] = {
        exeDir / ".." / "data",
        exeDir / ".." / "share" / "orvane" / "data",
        exeDir / "data",
    };
    std::error_code ec;
    for (const fs::path& c : candidates) {
        if (fs::is_directory(c, ec))
            return fs::weakly_canonical(c, ec);
    }
    // With no candidate present, the first one is still returned.
    return fs::weakly_canonical(candidates[0], ec);
}
