#pragma once
// A full disk for the program's atomic writer: during `action` every file
// written through a temporary (or only the side texts, the ".txt" files, or
// every file after the first n: room for n files) fails at its sync with
// ENOSPC, as on a full file system; the system's calls are back afterwards. The tests run as root, where permissions do not
// make a write fail.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>

#include "havrel/core/file_util.h"

namespace orvane_test {

enum class FullFor { Everything, SideTexts };

namespace disk_full_detail {

inline int FullSync(int)
{
    errno = ENOSPC;
    return -1;
}

// Full only for the temporaries of ".txt" files.
inline int SideTextFullSync(int fd)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n > 0 && std::string(target, static_cast<std::size_t>(n)).find(".txt.") != std::string::npos)
        return FullSync(fd);
    return ::fsync(fd);
}

// Files the disk still has room for (WithRoomFor).
inline int& RoomLeft()
{
    static int left = 0;
    return left;
}

// Full once RoomLeft() files have been written (folders sync as usual).
inline int SyncWhileRoom(int fd)
{
    struct stat st;
    const bool file = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (file && RoomLeft()-- <= 0)
        return FullSync(fd);
    return ::fsync(fd);
}

} // namespace disk_full_detail

inline void WithDiskFull(const std::function<void()>& action, FullFor what = FullFor::Everything)
{
    AtomicWriteCalls calls;
    calls.sync = what == FullFor::Everything ? &disk_full_detail::FullSync : &disk_full_detail::SideTextFullSync;
    SetAtomicWriteCallsForTest(calls);
    struct Restore {
        ~Restore() { SetAtomicWriteCallsForTest({}); }
    } restore;
    action();
}

// A disk with room for `files` more files written through a temporary.
inline void WithRoomFor(int files, const std::function<void()>& action)
{
    disk_full_detail::RoomLeft() = files;
    AtomicWriteCalls calls;
    calls.sync = &disk_full_detail::SyncWhileRoom;
    SetAtomicWriteCallsForTest(calls);
    struct Restore {
        ~Restore() { SetAtomicWriteCallsForTest({}); }
    } restore;
    action();
}

} // namespace orvane_test
