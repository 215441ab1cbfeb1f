#include "havrel/core/file_util.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <locale.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <fstream>
#include <mutex>
#include <new>
#include <set>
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
int Link(const std::string& from, const std::string& to)
{
    return Calls().link ? Calls().link(from.c_str(), to.c_str()) : ::link(from.c_str(), to.c_str());
}
int Rename(const std::string& from, const std::string& to)
{
    return Calls().rename ? Calls().rename(from.c_str(), to.c_str()) : std::rename(from.c_str(), to.c_str());
}
void Step(AtomicWriteStep step, std::size_t member)
{
    if (Calls().afterStep)
        Calls().afterStep(step, member);
}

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
// The journal of a set and the second names of its old files end in
// ".set" and ".kept": they are never taken for temporaries.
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

constexpr const char* kJournalSuffix = ".set";
constexpr const char* kKeptSuffix = ".kept";

bool EndsWith(const std::string& s, const std::string& end)
{
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// The writer of a set's journal (a temporary's name followed by ".set"),
// or -1.
long WriterOfJournal(const std::string& file, const std::string& host)
{
    if (!EndsWith(file, kJournalSuffix))
        return -1;
    return WriterOfTemporary(file.substr(0, file.size() - std::strlen(kJournalSuffix)), host);
}

// Whether process `pid` of this machine still runs (one that exists but is
// not ours to signal runs too).
bool ProcessRuns(long pid)
{
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

// Syncs a folder, so that a rename in it lasts. Folders that cannot be
// synced on their file system count as synced.
bool SyncFolder(const fs::path& dir, int* error = nullptr)
{
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return true;
    const bool ok = Sync(fd) == 0 || errno == EINVAL || errno == ENOTSUP || errno == EROFS;
    if (!ok && error)
        *error = errno;
    ::close(fd);
    return ok;
}

locale_t CLocale()
{
    static const locale_t loc = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

} // namespace

void SetAtomicWriteCallsForTest(const AtomicWriteCalls& calls) { Calls() = calls; }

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

std::string SaveFailureMessage(AtomicWriteFailure failure, const std::string& otherwise)
{
    if (failure == AtomicWriteFailure::FolderNotWritable)
        return "Can't save the File: its folder is read-only. The file is saved through a new file "
               "beside it, so the folder must be writable.";
    if (failure == AtomicWriteFailure::NotSynced)
        return kNotSyncedMessage;
    return otherwise;
}

std::string WithFileName(const std::string& text, const std::string& path) { return text + "\n" + path; }

std::string SaveFailureMessage(AtomicWriteFailure failure, const std::string& otherwise, const std::string& path,
                               int error)
{
    const std::string reason = failure == AtomicWriteFailure::FolderNotWritable ? std::string() : ErrorText(error);
    return WithFileName(SaveFailureMessage(failure, otherwise), path) + (reason.empty() ? std::string() : "\n" + reason);
}

std::string WriteFailureMessage(const std::string& path, AtomicWriteFailure failure)
{
    return WithFileName(SaveFailureMessage(failure, kCantWriteFileMessage), path);
}

std::string ErrorText(int error)
{
    if (error == 0)
        return {};
    const locale_t c = CLocale();
    return c ? std::string(::strerror_l(error, c)) : std::string(std::strerror(error));
}

std::string WriteRefusalReason(const std::string& file)
{
    const fs::path path(file);
    if (path.empty() || !path.has_filename())
        return ErrorText(EISDIR);
    struct stat st;
    if (::stat(file.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return ErrorText(EISDIR);
        if (!S_ISREG(st.st_mode))
            return "Not a regular file";
        return ::access(file.c_str(), W_OK) == 0 ? std::string() : ErrorText(errno);
    }
    if (errno != ENOENT)
        return ErrorText(errno);
    fs::path folder = path.parent_path();
    if (folder.empty())
        folder = ".";
    if (::stat(folder.c_str(), &st) != 0)
        return ErrorText(errno);
    if (!S_ISDIR(st.st_mode))
        return ErrorText(ENOTDIR);
    return ::access(folder.c_str(), W_OK | X_OK) == 0 ? std::string() : ErrorText(errno);
}

std::string CantOpenMessage(const std::string& text, const std::string& path)
{
    const std::string reason = WriteRefusalReason(path);
    return WithFileName(text, path) + (reason.empty() ? std::string() : "\n" + reason);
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
// with the reason in `why` and the system's error in `error`.
bool WriteTemporary(const fs::path& requested, std::string_view bytes, Temporary& out, AtomicWriteFailure& why,
                    int& error, const WriteProgress* progress = nullptr)
{
    why = AtomicWriteFailure::None;
    error = 0;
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
    // Every save into a folder first puts back what interrupted saves left
    // half replaced, then clears their temporaries, so that temporaries of
    // names never saved again do not pile up.
    RepairInterruptedSaves(dir);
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
        error = err;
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
    bool ok = true, stopped = false;
    // With a progress to tell, in pieces, asked after each.
    const std::size_t piece = progress && *progress ? kWritePieceBytes : left;
    while (left > 0) {
        const ssize_t n = ::write(fd, p, std::min(left, piece));
        if (n <= 0) {
            error = n < 0 ? errno : ENOSPC;
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
        if (piece < bytes.size() && !(*progress)(bytes.size() - left, bytes.size())) {
            stopped = true;
            ok = false;
            break;
        }
    }
    // Keep the permissions of the file being replaced; new files get 0644.
    struct stat st;
    const mode_t mode = (::stat(target.c_str(), &st) == 0) ? (st.st_mode & 07777) : 0644;
    if (ok && ChangeMode(fd, mode) != 0) {
        error = errno;
        ok = false;
    }
    if (ok && Sync(fd) != 0) {
        error = errno;
        ok = false;
    }
    if (::close(fd) != 0 && ok) {
        error = errno;
        ok = false;
    }
    if (!ok) {
        ::unlink(tmpl.c_str());
        why = stopped ? AtomicWriteFailure::Stopped : AtomicWriteFailure::Other;
        if (stopped)
            error = 0;
        return false;
    }
    out = Temporary{std::move(target), dir, std::move(tmpl)};
    return true;
}

// ---- The journal of a set's replacement ----

// Which file a name holds: its device and inode, which a link and a
// rename keep, with its size and time of change, so that another file made
// later under a freed inode number is not taken for it.
struct Identity {
    bool exists = false;
    unsigned long long dev = 0, ino = 0, size = 0;
    long long sec = 0, nsec = 0;
};

Identity IdentityOf(const std::string& path)
{
    struct stat st;
    if (path.empty() || ::lstat(path.c_str(), &st) != 0)
        return {};
    return {true,
            static_cast<unsigned long long>(st.st_dev),
            static_cast<unsigned long long>(st.st_ino),
            static_cast<unsigned long long>(st.st_size),
            static_cast<long long>(st.st_mtim.tv_sec),
            static_cast<long long>(st.st_mtim.tv_nsec)};
}

bool Same(const Identity& a, const Identity& b)
{
    return a.exists && b.exists && a.dev == b.dev && a.ino == b.ino && a.size == b.size && a.sec == b.sec &&
           a.nsec == b.nsec;
}

// One member of a set being replaced.
struct SetMember {
    std::string target;    // the final name
    std::string temporary; // the new file until it takes the final name
    std::string kept;      // the old file's second name (empty: there was no old file)
    Identity old;          // the file the final held before the save
    Identity made;         // the new file
};

// A name of a member as the journal holds it: the bare name for a file in
// the journal's own folder (so that a folder moved as a whole is still
// repaired), the full path otherwise; '\' and line ends escaped.
std::string JournalName(const std::string& path, const fs::path& journalDir)
{
    const fs::path p(path);
    std::string name = p.parent_path() == journalDir ? p.filename().string() : fs::absolute(p).string();
    std::string out;
    for (char c : name) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::string PathFromJournal(const std::string& text, const fs::path& journalDir)
{
    std::string name;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            ++i;
            name += text[i] == 'n' ? '\n' : text[i];
        } else {
            name += text[i];
        }
    }
    if (name.empty())
        return {};
    return name.find('/') == std::string::npos ? (journalDir / name).string() : name;
}

constexpr const char* kJournalHead = "Orvane set replacement 1";

std::string IdentityText(const Identity& id)
{
    if (!id.exists)
        return "-";
    return std::to_string(id.dev) + " " + std::to_string(id.ino) + " " + std::to_string(id.size) + " " +
           std::to_string(id.sec) + " " + std::to_string(id.nsec);
}

bool ParseIdentity(const std::string& text, Identity& id)
{
    if (text == "-") {
        id = {};
        return true;
    }
    Identity read;
    read.exists = true;
    char extra = 0;
    if (std::sscanf(text.c_str(), "%llu %llu %llu %lld %lld%c", &read.dev, &read.ino, &read.size, &read.sec,
                    &read.nsec, &extra) != 5)
        return false;
    id = read;
    return true;
}

std::string JournalText(const std::vector<SetMember>& members, const fs::path& journalDir)
{
    std::string s = std::string(kJournalHead) + "\n";
    for (const SetMember& m : members) {
        s += "member\n";
        s += "target " + JournalName(m.target, journalDir) + "\n";
        s += "temporary " + JournalName(m.temporary, journalDir) + "\n";
        s += "kept " + (m.kept.empty() ? std::string() : JournalName(m.kept, journalDir)) + "\n";
        s += "old " + IdentityText(m.old) + "\n";
        s += "new " + IdentityText(m.made) + "\n";
    }
    s += "end\n";
    return s;
}

// What a journal holds.
enum class JournalRead {
    Whole,    // every member, up to its last line
    CutShort, // its writer was stopped while writing it: nothing of the set was touched yet
    Unknown,  // not a journal this program writes: left as it is
};

// The members of a journal.
JournalRead ParseJournal(const std::string& text, const fs::path& journalDir, std::vector<SetMember>& members)
{
    members.clear();
    std::size_t at = 0;
    auto line = [&](std::string& out) {
        const std::size_t nl = text.find('\n', at);
        if (nl == std::string::npos)
            return false;
        out = text.substr(at, nl - at);
        at = nl + 1;
        return true;
    };
    auto field = [&](const char* key, std::string& value) {
        std::string l;
        const std::string k = std::string(key) + " ";
        if (!line(l) || l.compare(0, k.size(), k) != 0)
            return false;
        value = l.substr(k.size());
        return true;
    };
    std::string l;
    if (!line(l))
        return text.empty() || std::string(kJournalHead).compare(0, text.size(), text) == 0 ? JournalRead::CutShort
                                                                                             : JournalRead::Unknown;
    if (l != kJournalHead)
        return JournalRead::Unknown;
    while (line(l)) {
        if (l == "end")
            return !members.empty() && at == text.size() ? JournalRead::Whole : JournalRead::Unknown;
        if (l != "member")
            return JournalRead::Unknown;
        SetMember m;
        std::string target, temporary, kept, old, made;
        if (!field("target", target) || !field("temporary", temporary) || !field("kept", kept) ||
            !field("old", old) || !field("new", made))
            return JournalRead::CutShort;
        if (!ParseIdentity(old, m.old) || !ParseIdentity(made, m.made))
            return at == text.size() ? JournalRead::CutShort : JournalRead::Unknown;
        m.target = PathFromJournal(target, journalDir);
        m.temporary = PathFromJournal(temporary, journalDir);
        m.kept = PathFromJournal(kept, journalDir);
        if (m.target.empty() || !m.made.exists || (m.old.exists && m.kept.empty()))
            return JournalRead::Unknown;
        members.push_back(std::move(m));
    }
    // Every line so far as written, the last ones missing.
    return JournalRead::CutShort;
}

// Puts a set back from what its files hold now, whatever step its
// replacement reached: when every final holds its new file the set is
// complete and only the second names go; otherwise every final that took
// its new file gets its old file back (or, for a file that was new, is
// removed), and the temporaries not yet renamed go. A final that holds
// neither its old nor its new file belongs to someone else now: it stays,
// and so does the old file under its second name. True when nothing of
// the set is left to put back.
bool PutSetBack(const std::vector<SetMember>& members)
{
    bool whole = true;
    const bool complete = std::all_of(members.begin(), members.end(),
                                      [](const SetMember& m) { return Same(IdentityOf(m.target), m.made); });
    for (const SetMember& m : members) {
        const Identity now = IdentityOf(m.target);
        const Identity kept = IdentityOf(m.kept);
        const bool keptIsOld = Same(kept, m.old);
        if (complete) {
            if (keptIsOld && ::unlink(m.kept.c_str()) != 0)
                whole = false;
        } else if (Same(now, m.made)) {
            if (!m.old.exists) {
                if (::unlink(m.target.c_str()) != 0)
                    whole = false;
            } else if (!keptIsOld || Rename(m.kept, m.target) != 0) {
                whole = false;
            }
        } else if (Same(now, m.old)) {
            // The old file never left: its second name goes.
            if (keptIsOld)
                ::unlink(m.kept.c_str());
        } else if (!now.exists) {
            // Between the two renames of a file system without links.
            if (keptIsOld && Rename(m.kept, m.target) != 0)
                whole = false;
        } else if (kept.exists) {
            whole = false;
        }
        if (Same(IdentityOf(m.temporary), m.made))
            ::unlink(m.temporary.c_str());
    }
    return whole;
}

// The journals this process holds open: a repair by another thread of
// the program leaves them alone, also in the moment between making one and
// locking it.
std::mutex& JournalsMutex()
{
    static std::mutex m;
    return m;
}
// Held by device and inode, whatever path names them.
std::set<std::pair<unsigned long long, unsigned long long>>& OpenJournals()
{
    static std::set<std::pair<unsigned long long, unsigned long long>> open;
    return open;
}
std::pair<unsigned long long, unsigned long long> FileKey(int fd)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return {0, 0};
    return {static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
}

// A journal made, locked and held by this save; closed (and no longer
// held) when the save ends, whether it stays or not.
class HeldJournal {
public:
    // Makes "<dir>/<own>" with the six X before the suffix replaced.
    HeldJournal(const fs::path& dir, const std::string& own)
    {
        std::string path = (dir / own).string();
        const std::lock_guard<std::mutex> lock(JournalsMutex());
        fd_ = ::mkstemps(path.data(), static_cast<int>(std::strlen(kJournalSuffix)));
        if (fd_ < 0) {
            error_ = errno;
            return;
        }
        (void)::flock(fd_, LOCK_EX | LOCK_NB);
        path_ = std::move(path);
        key_ = FileKey(fd_);
        OpenJournals().insert(key_);
    }
    ~HeldJournal() { Close(); }
    HeldJournal(const HeldJournal&) = delete;
    HeldJournal& operator=(const HeldJournal&) = delete;

    bool Made() const { return fd_ >= 0; }
    int Fd() const { return fd_; }
    int Error() const { return error_; }
    const std::string& Path() const { return path_; }
    void Remove() { ::unlink(path_.c_str()); }
    void Close()
    {
        if (fd_ < 0)
            return;
        const std::lock_guard<std::mutex> lock(JournalsMutex());
        ::close(fd_);
        fd_ = -1;
        OpenJournals().erase(key_);
    }

private:
    int fd_ = -1;
    int error_ = 0;
    std::string path_;
    std::pair<unsigned long long, unsigned long long> key_{0, 0};
};

// Reads a whole open file.
std::string ReadDescriptor(int fd)
{
    std::string text;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        text.append(buf, static_cast<std::size_t>(n));
        if (text.size() > (1u << 24))
            break;
    }
    return text;
}

// The folders of a set's members, each once.
std::vector<fs::path> FoldersOf(const std::vector<Temporary>& written)
{
    std::vector<fs::path> dirs;
    for (const Temporary& t : written)
        if (std::find(dirs.begin(), dirs.end(), t.dir) == dirs.end())
            dirs.push_back(t.dir);
    return dirs;
}

// The link calls a file system refuses when it has no hard links.
bool LinksRefused(int err)
{
    return err == EPERM || err == ENOTSUP || err == EOPNOTSUPP || err == EMLINK || err == ENOSYS || err == EXDEV;
}

// What a failed save reports.
struct Failure {
    std::size_t member = 0;
    AtomicWriteFailure why = AtomicWriteFailure::Other;
    int error = 0;
};

// Replaces one final by its temporary.
bool ReplaceOne(const Temporary& t, Failure& f)
{
    if (Rename(t.temp, t.target.string()) != 0) {
        f = {0, AtomicWriteFailure::Other, errno};
        ::unlink(t.temp.c_str());
        return false;
    }
    Step(AtomicWriteStep::Replaced, 0);
    int err = 0;
    if (!SyncFolder(t.dir, &err)) {
        f = {0, AtomicWriteFailure::NotSynced, err};
        return false;
    }
    Step(AtomicWriteStep::FolderSynced, 0);
    return true;
}

// The second name of member `index`'s old file: beside it, named after it
// and after the journal.
std::string KeptName(const Temporary& t, const std::string& mark, const std::string& random, std::size_t index)
{
    std::string own = "." + t.target.filename().string() + "." + mark + "." + random + kKeptSuffix;
    if (own.size() > 255)
        own = "." + mark + "." + random + "." + std::to_string(index) + kKeptSuffix;
    return (t.dir / own).string();
}

// Replaces the finals of a set whose temporaries are written, by way of its
// journal (see WriteFilesAtomically).
bool ReplaceSet(const std::vector<Temporary>& written, Failure& f)
{
    const std::vector<fs::path> dirs = FoldersOf(written);
    auto dropTemporaries = [&] {
        for (const Temporary& t : written)
            ::unlink(t.temp.c_str());
    };
    // A folder of a member's name never takes a file (nor moves aside for
    // one): the set fails before anything is touched.
    for (std::size_t i = 0; i < written.size(); ++i) {
        struct stat st;
        if (::lstat(written[i].target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            f = {i, AtomicWriteFailure::Other, EISDIR};
            dropTemporaries();
            return false;
        }
    }
    // The journal, beside the first member.
    const fs::path journalDir = written[0].dir;
    const std::string mark = OwnWriterMark();
    std::string own = "." + written[0].target.filename().string() + "." + mark + ".XXXXXX" + kJournalSuffix;
    if (own.size() > 255)
        own = ".set." + mark + ".XXXXXX" + kJournalSuffix;
    // Locked for as long as this save runs: a repair by another save leaves
    // it alone.
    HeldJournal journal(journalDir, own);
    if (!journal.Made()) {
        f = {0, AtomicWriteFailure::Other, journal.Error()};
        dropTemporaries();
        return false;
    }
    const int fd = journal.Fd();
    const std::string random = journal.Path().substr(journal.Path().size() - std::strlen(kJournalSuffix) - 6, 6);
    std::vector<SetMember> members(written.size());
    for (std::size_t i = 0; i < written.size(); ++i) {
        SetMember& m = members[i];
        m.target = written[i].target.string();
        m.temporary = written[i].temp;
        m.old = IdentityOf(m.target);
        m.made = IdentityOf(m.temporary);
        if (m.old.exists)
            m.kept = KeptName(written[i], mark, random, i);
    }
    const std::string text = JournalText(members, journalDir);
    bool ok = true;
    int err = 0;
    for (std::size_t done = 0; ok && done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            err = n < 0 ? errno : ENOSPC;
            ok = false;
        } else {
            done += static_cast<std::size_t>(n);
        }
    }
    if (ok && Sync(fd) != 0) {
        err = errno;
        ok = false;
    }
    if (!ok) {
        journal.Remove();
        journal.Close();
        dropTemporaries();
        f = {0, AtomicWriteFailure::Other, err};
        return false;
    }
    Step(AtomicWriteStep::JournalWritten, 0);

    // Ends the save with the set put back; `replaced`: the final of another
    // member had already changed.
    auto putBack = [&](std::size_t member, int error, bool replaced) {
        if (PutSetBack(members)) {
            journal.Remove();
            f = {member, replaced ? AtomicWriteFailure::PutBack : AtomicWriteFailure::Other, error};
        } else {
            f = {member, AtomicWriteFailure::NotPutBack, error};
        }
        return false;
    };

    // The old files get their second names: a link, or where the file
    // system has none, the old file itself is moved there just before its
    // final is replaced.
    std::vector<bool> moveOld(members.size(), false);
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (!members[i].old.exists)
            continue;
        if (Link(members[i].target, members[i].kept) != 0) {
            const int e = errno;
            if (!LinksRefused(e))
                return putBack(i, e, false);
            moveOld[i] = true;
            continue;
        }
        Step(AtomicWriteStep::OldKept, i);
    }
    for (const fs::path& d : dirs)
        if (!SyncFolder(d, &err))
            return putBack(0, err, false);
    Step(AtomicWriteStep::JournalSynced, 0);

    for (std::size_t i = 0; i < members.size(); ++i) {
        if (moveOld[i]) {
            if (Rename(members[i].target, members[i].kept) != 0)
                return putBack(i, errno, i > 0);
            Step(AtomicWriteStep::OldKept, i);
        }
        if (Rename(members[i].temporary, members[i].target) != 0)
            return putBack(i, errno, i > 0);
        Step(AtomicWriteStep::Replaced, i);
    }
    // The new files are in place; they last once their folders are synced.
    // Until then the journal and the old files stay, so that a machine
    // stopped meanwhile finds the set whole after its start.
    for (std::size_t d = 0; d < dirs.size(); ++d)
        if (!SyncFolder(dirs[d], &err)) {
            std::size_t member = 0;
            while (member + 1 < written.size() && written[member].dir != dirs[d])
                ++member;
            f = {member, AtomicWriteFailure::NotSynced, err};
            return false;
        }
    Step(AtomicWriteStep::FolderSynced, 0);
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (members[i].old.exists)
            ::unlink(members[i].kept.c_str());
        Step(AtomicWriteStep::KeptRemoved, i);
    }
    for (const fs::path& d : dirs)
        SyncFolder(d);
    journal.Remove();
    journal.Close();
    Step(AtomicWriteStep::JournalRemoved, 0);
    return true;
}

} // namespace

void RepairInterruptedSaves(const fs::path& folder)
{
    const fs::path dir = folder.empty() ? fs::path(".") : folder;
    const std::string host = ThisHost();
    const long self = static_cast<long>(::getpid());
    std::vector<fs::path> journals;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const long writer = WriterOfJournal(it->path().filename().string(), host);
        // A save that still runs is under way, not interrupted; one of this
        // process is, while it holds its journal's lock.
        if (writer >= 0 && (writer == self || !ProcessRuns(writer)))
            journals.push_back(it->path());
    }
    for (const fs::path& j : journals) {
        int fd = -1;
        {
            const std::lock_guard<std::mutex> lock(JournalsMutex());
            fd = ::open(j.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0)
                continue;
            struct stat st;
            if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || OpenJournals().count(FileKey(fd)) ||
                ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                ::close(fd);
                continue;
            }
        }
        std::vector<SetMember> members;
        // A journal that is not whole was cut short before any file of its
        // set was touched.
        const JournalRead read = ParseJournal(ReadDescriptor(fd), dir, members);
        if (read == JournalRead::CutShort || (read == JournalRead::Whole && PutSetBack(members))) {
            ::unlink(j.c_str());
            SyncFolder(dir);
        }
        ::close(fd);
    }
}

bool WriteFileAtomically(const fs::path& requested, std::string_view bytes, AtomicWriteFailure* failure, int* error)
{
    AtomicWriteFailure why = AtomicWriteFailure::None;
    const bool ok = WriteFilesAtomically({{requested, bytes}}, nullptr, &why, error);
    if (failure)
        *failure = why;
    return ok;
}

namespace {

bool WriteFilesWatched(const std::vector<FileToWrite>& files, std::size_t* failed, AtomicWriteFailure* failure,
                       int* error, const WriteProgress* progress)
{
    auto report = [&](const Failure& f) {
        if (failed)
            *failed = f.member;
        if (failure)
            *failure = f.why;
        if (error)
            *error = f.error;
        return false;
    };
    if (failure)
        *failure = AtomicWriteFailure::None;
    if (error)
        *error = 0;
    if (files.empty())
        return true;
    // Every member to its temporary first; one that cannot be written takes
    // the others' temporaries with it and leaves every final as it was.
    std::vector<Temporary> written;
    written.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        Temporary t;
        Failure f;
        f.member = i;
        if (!WriteTemporary(files[i].path, files[i].bytes, t, f.why, f.error, progress)) {
            for (const Temporary& w : written)
                ::unlink(w.temp.c_str());
            return report(f);
        }
        written.push_back(std::move(t));
        Step(AtomicWriteStep::TemporaryWritten, i);
    }
    Failure f;
    if (written.size() == 1 ? ReplaceOne(written[0], f) : ReplaceSet(written, f))
        return true;
    return report(f);
}

} // namespace

bool WriteFilesAtomically(const std::vector<FileToWrite>& files, std::size_t* failed, AtomicWriteFailure* failure,
                          int* error)
{
    return WriteFilesWatched(files, failed, failure, error, nullptr);
}

bool WriteFileAtomically(const fs::path& requested, std::string_view bytes, AtomicWriteFailure* failure, int* error,
                         const WriteProgress& progress)
{
    AtomicWriteFailure why = AtomicWriteFailure::None;
    const bool ok = WriteFilesWatched({{requested, bytes}}, nullptr, &why, error, &progress);
    if (failure)
        *failure = why;
    return ok;
}

std::optional<std::string> ReadWholeFile(const fs::path& path, std::uintmax_t maxBytes)
{
    // A file of a set whose save was stopped is read as it was before.
    RepairInterruptedSaves(path.parent_path());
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

bool CanWriteFile(const std::string& file) { return WriteRefusalReason(file).empty(); }
