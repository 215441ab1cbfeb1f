#include "havrel/core/file_util.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <fstream>
#include <new>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

AtomicWriteCalls& Calls()
{
    static AtomicWriteCalls calls;
    return calls;
}

int MakeTemporary(char* pattern) { return Calls().makeTemporary ? Calls().makeTemporary(pattern) : ::mkstemp(pattern); }
int ChangeMode(int fd, mode_t mode)
{
    return Calls().changeMode ? Calls().changeMode(fd, mode) : ::fchmod(fd, mode);
}
int Sync(int fd) { return Calls().sync ? Calls().sync(fd) : ::fsync(fd); }

// The writer's mark in the name of its temporaries: its process id and the
// machine it runs on ("1234@host"), so that another save of the same file
// can tell a temporary that is being written from one whose writer is gone.
std::string WriterMark(long pid, const std::string& host)
{
    std::string mark = std::to_string(pid) + "@";
    for (char c : host.substr(0, 32))
        mark += std::isalnum(static_cast<unsigned char>(c)) || c == '-' ? c : '-';
    return mark;
}

std::string ThisHost()
{
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0)
        return {};
    return host;
}

std::string OwnWriterMark() { return WriterMark(static_cast<long>(::getpid()), ThisHost()); }

// The writer of a temporary of an atomic save ("." name "." mark "." and
// the six characters that mkstemp puts in, the mark being "pid@host"): its
// process id, or -1 when `file` is no such temporary or was not written on
// this machine. The mark holds no '.', so it is what follows the last '.'
// before the six characters, whatever dots the saved file's name holds.
long WriterOfTemporary(const std::string& file, const std::string& host)
{
    if (file.size() < 12 || file[0] != '.') // "." name "." "1@" "." XXXXXX
        return -1;
    const std::string random = file.substr(file.size() - 6);
    if (file[file.size() - 7] != '.' || !std::all_of(random.begin(), random.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) != 0;
        }))
        return -1;
    const std::string rest = file.substr(0, file.size() - 7); // "." name "." mark
    const std::size_t dot = rest.find_last_of('.');
    if (dot == std::string::npos || dot < 2) // the saved file's name is not empty
        return -1;
    const std::string mark = rest.substr(dot + 1);
    const std::size_t at = mark.find('@');
    if (at == 0 || at == std::string::npos || at > 9 ||
        !std::all_of(mark.begin(), mark.begin() + static_cast<std::ptrdiff_t>(at),
                     [](char c) { return c >= '0' && c <= '9'; }))
        return -1;
    const long pid = std::stol(mark.substr(0, at));
    return mark == WriterMark(pid, host) ? pid : -1;
}

// Whether process `pid` of this machine still runs (one that exists but is
// not ours to signal runs too).
bool ProcessRuns(long pid)
{
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

// Removes the temporaries of saves into `dir` that were abandoned, whatever
// file they were for: written on this machine by a process that no longer
// runs (the program was killed between writing and renaming). A temporary
// whose writer still runs (another copy of the program saving into the same
// folder, or another save of this one) stays, and so does one that is
// locked (its writer runs in another process space), one from another
// machine, whose writer cannot be asked, or one without a writer's mark.
void RemoveStaleTemporaries(const fs::path& dir)
{
    const std::string host = ThisHost();
    const long self = static_cast<long>(::getpid());
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const long writer = WriterOfTemporary(it->path().filename().string(), host);
        if (writer < 0 || writer == self || ProcessRuns(writer))
            continue;
        // The writer holds a lock on its temporary while it writes: one that
        // is locked is in use (a writer in another process space that shares
        // the folder), whatever its mark says.
        const int fd = ::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            std::error_code e;
            fs::remove(it->path(), e);
        }
        ::close(fd);
    }
}

// Syncs a folder, so that a rename in it lasts. Folders that cannot be
// synced on their file system count as synced.
bool SyncFolder(const fs::path& dir)
{
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return true;
    const bool ok = Sync(fd) == 0 || errno == EINVAL || errno == ENOTSUP || errno == EROFS;
    ::close(fd);
    return ok;
}

} // namespace

void SetAtomicWriteCallsForTest(const AtomicWriteCalls& calls) { Calls() = calls; }

std::string SaveFailureMessage(AtomicWriteFailure failure, const std::string& otherwise)
{
    if (failure == AtomicWriteFailure::FolderNotWritable)
        return "Can't save the File: its folder is read-only. The file is saved through a new file "
               "beside it, so the folder must be writable.";
    return otherwise;
}

std::string WithFileName(const std::string& text, const std::string& path) { return text + "\n" + path; }

std::string WriteFailureMessage(const std::string& path, AtomicWriteFailure failure)
{
    return WithFileName(SaveFailureMessage(failure, kCantWriteFileMessage), path);
}

namespace {

// A file written to its temporary beside the file it replaces.
struct Temporary {
    fs::path target;   // the file replaced (a link followed)
    fs::path dir;
    std::string temp;  // the written temporary
};

// Writes `bytes` to a temporary beside `requested` (synced, with the
// permissions of the file it will replace); false (nothing left behind)
// with the reason in `why`.
bool WriteTemporary(const fs::path& requested, const std::string& bytes, Temporary& out, AtomicWriteFailure& why)
{
    why = AtomicWriteFailure::None;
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
    const std::string name = target.filename().string();
    // Every save into a folder clears what killed saves left there, so that
    // temporaries of names never saved again do not pile up.
    RemoveStaleTemporaries(dir);
    // The temporary carries the writer's mark; a name too long for it (the
    // file system's limit of 255 bytes) goes without.
    std::string own = "." + name + "." + OwnWriterMark() + ".XXXXXX";
    if (own.size() > 255)
        own = "." + name + ".XXXXXX";
    std::string tmpl = (dir / own).string();
    const int fd = MakeTemporary(tmpl.data());
    if (fd < 0) {
        const int err = errno;
        const bool folderRefuses = err == EACCES || err == EPERM || err == EROFS;
        why = folderRefuses && ::access(target.c_str(), W_OK) == 0 ? AtomicWriteFailure::FolderNotWritable
                                                                   : AtomicWriteFailure::Other;
        return false;
    }
    // Held while the temporary is written (the lock goes with the
    // descriptor): another save of the same file leaves it alone.
    (void)::flock(fd, LOCK_EX | LOCK_NB);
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
    // Keep the permissions of the file being replaced; new files get 0644.
    struct stat st;
    const mode_t mode = (::stat(target.c_str(), &st) == 0) ? (st.st_mode & 07777) : 0644;
    if (ok && ChangeMode(fd, mode) != 0)
        ok = false;
    if (ok && Sync(fd) != 0)
        ok = false;
    if (::close(fd) != 0)
        ok = false;
    if (!ok) {
        ::unlink(tmpl.c_str());
        why = AtomicWriteFailure::Other;
        return false;
    }
    out = Temporary{std::move(target), dir, std::move(tmpl)};
    return true;
}

// A second name of an existing file, beside it, in the form of a temporary
// of this writer (so that a killed save leaves nothing a later save keeps);
// empty when the file does not exist or the name cannot be made.
std::string KeepOldFile(const fs::path& target, const fs::path& dir)
{
    struct stat st;
    if (::lstat(target.c_str(), &st) != 0)
        return {};
    std::string own = "." + target.filename().string() + "." + OwnWriterMark() + ".XXXXXX";
    if (own.size() > 255)
        own = "." + target.filename().string() + ".XXXXXX";
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string name = (dir / own).string();
        const int fd = ::mkstemp(name.data());
        if (fd < 0)
            return {};
        ::close(fd);
        ::unlink(name.c_str());
        if (::link(target.c_str(), name.c_str()) == 0)
            return name;
        if (errno != EEXIST)
            return {};
    }
    return {};
}

} // namespace

bool WriteFileAtomically(const fs::path& requested, const std::string& bytes, AtomicWriteFailure* failure)
{
    AtomicWriteFailure why = AtomicWriteFailure::None;
    const bool ok = WriteFilesAtomically({{requested, bytes}}, nullptr, &why);
    if (failure)
        *failure = why;
    return ok;
}

bool WriteFilesAtomically(const std::vector<FileToWrite>& files, std::size_t* failed, AtomicWriteFailure* failure)
{
    auto fail = [&](std::size_t which, AtomicWriteFailure why) {
        if (failed)
            *failed = which;
        if (failure)
            *failure = why;
        return false;
    };
    if (failure)
        *failure = AtomicWriteFailure::None;
    // Every member to its temporary first; one that cannot be written takes
    // the others' temporaries with it and leaves every final as it was.
    std::vector<Temporary> written;
    written.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        Temporary t;
        AtomicWriteFailure why = AtomicWriteFailure::None;
        if (!WriteTemporary(files[i].path, files[i].bytes, t, why)) {
            for (const Temporary& w : written)
                ::unlink(w.temp.c_str());
            return fail(i, why);
        }
        written.push_back(std::move(t));
    }
    // Then the finals, each by a rename. The old file stays under a second
    // name until every member is in place, so that a rename that fails
    // (rare: the temporaries lie beside their finals) can put back the
    // members already replaced.
    std::vector<std::string> kept(written.size());
    std::vector<bool> existed(written.size(), false);
    for (std::size_t i = 0; i < written.size(); ++i) {
        struct stat st;
        existed[i] = ::lstat(written[i].target.c_str(), &st) == 0;
        if (written.size() > 1 && existed[i])
            kept[i] = KeepOldFile(written[i].target, written[i].dir);
    }
    auto dropKept = [&] {
        for (const std::string& k : kept)
            if (!k.empty())
                ::unlink(k.c_str());
    };
    for (std::size_t i = 0; i < written.size(); ++i) {
        if (std::rename(written[i].temp.c_str(), written[i].target.c_str()) == 0)
            continue;
        for (std::size_t j = 0; j < i; ++j) {
            if (!existed[j])
                ::unlink(written[j].target.c_str());  // it was new
            else if (!kept[j].empty() && std::rename(kept[j].c_str(), written[j].target.c_str()) == 0)
                kept[j].clear();
        }
        for (std::size_t j = i; j < written.size(); ++j)
            ::unlink(written[j].temp.c_str());
        dropKept();
        return fail(i, AtomicWriteFailure::Other);
    }
    dropKept();
    // The new files are in place; their folder entries last once the
    // folders are synced.
    for (std::size_t i = 0; i < written.size(); ++i) {
        bool seen = false;
        for (std::size_t j = 0; j < i && !seen; ++j)
            seen = written[j].dir == written[i].dir;
        if (!seen && !SyncFolder(written[i].dir))
            return fail(i, AtomicWriteFailure::Other);
    }
    return true;
}

std::optional<std::string> ReadWholeFile(const fs::path& path, std::uintmax_t maxBytes)
{
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec || size > maxBytes || !IsRegularFile(path))
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    // A file larger than the memory left is a file that cannot be read.
    try {
        std::string data(static_cast<std::size_t>(size), '\0');
        in.read(data.data(), static_cast<std::streamsize>(size));
        data.resize(static_cast<std::size_t>(in.gcount()));
        return data;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

namespace {

// The position of the dot that begins the file name's extension, or npos.
std::size_t ExtensionDotOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of("/\\");
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || dot <= nameStart)
        return std::string::npos;
    return dot;
}

bool SameNoCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

std::string PathWithoutExtension(const std::string& path)
{
    const std::size_t dot = ExtensionDotOf(path);
    return dot == std::string::npos ? path : path.substr(0, dot);
}

std::string ExtensionOf(const std::string& path)
{
    const std::size_t dot = ExtensionDotOf(path);
    return dot == std::string::npos ? std::string() : path.substr(dot + 1);
}

std::string SideFilePathOf(const std::string& picturePath)
{
    if (SameNoCase(ExtensionOf(picturePath), "txt"))
        return picturePath + ".txt";
    return PathWithoutExtension(picturePath) + ".txt";
}

std::vector<std::string> ExtensionsOfFilter(const std::string& filter)
{
    std::vector<std::string> out;
    for (std::size_t at = filter.find("*."); at != std::string::npos; at = filter.find("*.", at + 2)) {
        std::size_t end = at + 2;
        while (end < filter.size() && filter[end] != ' ' && filter[end] != ')' && filter[end] != ';' &&
               filter[end] != '|')
            ++end;
        if (end > at + 2)
            out.push_back(filter.substr(at + 2, end - at - 2));
    }
    return out;
}

std::string WithFittingExtension(const std::string& path, const std::vector<std::string>& accepted,
                                 const std::string& extension)
{
    if (path.empty() || extension.empty())
        return path;
    const std::string own = ExtensionOf(path);
    for (const std::string& a : accepted)
        if (SameNoCase(own, a))
            return path;
    if (SameNoCase(own, extension))
        return path;
    return path + "." + extension;
}

bool IsRegularFile(const fs::path& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool CanWriteFile(const std::string& file)
{
    std::error_code ec;
    const fs::path path(file);
    if (path.empty() || !path.has_filename())
        return false;
    const fs::file_status st = fs::status(path, ec);
    if (fs::exists(st))
        return fs::is_regular_file(st) && ::access(file.c_str(), W_OK) == 0;
    fs::path folder = path.parent_path();
    if (folder.empty())
        folder = ".";
    return fs::is_directory(folder, ec) && ::access(folder.c_str(), W_OK | X_OK) == 0;
}
