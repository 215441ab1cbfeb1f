#include "havrel/core/file_util.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

bool WriteFileAtomically(const fs::path& requested, const std::string& bytes)
{
    // A link is followed: the file it names is the one replaced, and the
    // link stays (a dangling link is replaced itself).
    std::error_code ec;
    fs::path target = requested;
    if (fs::is_symlink(requested, ec)) {
        fs::path real = fs::canonical(requested, ec);
        if (!ec)
            target = std::move(real);
    }
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::string tmpl = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = mkstemp(tmpl.data());
    if (fd < 0)
        return false;
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    bool ok = true;
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n <= 0) {
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (ok && ::fsync(fd) != 0)
        ok = false;
    // Keep the permissions of the file being replaced; new files get 0644.
    struct stat st;
    const mode_t mode = (::stat(target.c_str(), &st) == 0) ? (st.st_mode & 07777) : 0644;
    ::fchmod(fd, mode);
    if (::close(fd) != 0)
        ok = false;
    if (ok && std::rename(tmpl.c_str(), target.c_str()) != 0)
        ok = false;
    if (!ok)
        ::unlink(tmpl.c_str());
    return ok;
}

std::optional<std::string> ReadWholeFile(const fs::path& path, std::uintmax_t maxBytes)
{
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec || size > maxBytes)
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string data(static_cast<std::size_t>(size), '\0');
    in.read(data.data(), static_cast<std::streamsize>(size));
    data.resize(static_cast<std::size_t>(in.gcount()));
    return data;
}
