#pragma once
// A temporary folder removed with its contents when the object dies.

#include <filesystem>
#include <string>
#include <vector>

namespace orvane_test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

std::string ReadFileBytes(const std::filesystem::path& p);
void WriteFileBytes(const std::filesystem::path& p, const std::string& bytes);
// A file of 32-bit little-endian floats, in file order; empty when its size
// is not a whole number of floats.
std::vector<float> ReadLittleEndianFloats(const std::filesystem::path& p);
// The names of the entries of `dir`, sorted.
std::vector<std::string> FolderNames(const std::filesystem::path& dir);

} // namespace orvane_test
