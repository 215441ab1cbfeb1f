#pragma once
// For the fuzzers of readers that take a path: the input written to a file
// in a folder of this process's own, under the name the reader expects.

#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <unistd.h>

namespace orvane_fuzz {

// The process's scratch folder (made once, removed at exit).
inline const std::filesystem::path& ScratchFolder()
{
    // Never destroyed, so that the removal at exit still has it.
    static const std::filesystem::path* dir = [] {
        auto* d = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                            ("orvane_fuzz_" + std::to_string(::getpid())));
        std::filesystem::create_directories(*d);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(ScratchFolder(), ec);
        });
        return d;
    }();
    return *dir;
}

// Writes `size` bytes to `name` (a path relative to the scratch folder,
// folders made as needed) and returns the full path.
inline std::filesystem::path WriteInput(const std::string& name, const uint8_t* data, std::size_t size)
{
    const std::filesystem::path path = ScratchFolder() / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return path;
}

} // namespace orvane_fuzz
