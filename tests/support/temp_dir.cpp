/*
 * Makes a uniquely named folder under the system temp directory with mkdtemp and removes it with
 * all its contents when the TempDir dies. Also holds byte-level file helpers: read a whole file
 * into a string, write one, decode 32-bit little-endian floats, and list a folder's entries
 * sorted.
 */
#include "temp_dir.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace orvane_test {

TempDir::TempDir()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "orvane-test-XXXXXX").string();
    // mkdtemp writes the unique name over the XXXXXX in place, so tmpl holds the made path
    // afterwards.
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir()
{
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string ReadFileBytes(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFileBytes(const std::filesystem::path& p, const std::string& bytes)
{
    std::ofstream out(p, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<float> ReadLittleEndianFloats(const std::filesystem::path& p)
{
    const std::string bytes = ReadFileBytes(p);
    // A 6-byte file gives an empty vector rather than one float plus two stray bytes.
    if (bytes.size() % 4 != 0)
        return {};
    std::vector<float> v(bytes.size() / 4);
    for (std::size_t i = 0; i < v.size(); ++i) {
        // The bytes are put together low byte first whatever the host's byte order is. For
        // example, 00 00 80 3F gives 0x3F800000, which memcpy turns into 1.0f.
        const uint32_t u = static_cast<uint32_t>(static_cast<uint8_t>(bytes[4 * i])) |
                           static_cast<uint32_t>(static_cast<uint8_t>(bytes[4 * i + 1])) << 8 |
                           static_cast<uint32_t>(static_cast<uint8_t>(bytes[4 * i + 2])) << 16 |
                           static_cast<uint32_t>(static_cast<uint8_t>(bytes[4 * i + 3])) << 24;
        std::memcpy(&v[i], &u, 4);
    }
    return v;
}

std::vector<std::string> FolderNames(const std::filesystem::path& dir)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    // directory_iterator visits entries in no set order, so sorting makes the list comparable
    // between runs.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace orvane_test
