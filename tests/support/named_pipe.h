#pragma once
// A named pipe for the tests that a reader never waits on one. A thread
// stands ready to open the pipe for writing and close it at once: a reader
// that wrongly opens the pipe then sees an empty file and the test fails
// instead of hanging (as often as it opens it). The thread is released when
// the object dies.

#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace orvane_test {

class NamedPipe {
public:
    explicit NamedPipe(std::filesystem::path path) : path_(std::move(path))
    {
        made_ = ::mkfifo(path_.c_str(), 0600) == 0;
        if (made_)
            writer_ = std::thread([this] {
                while (!stop_.load()) {
                    const int fd = ::open(path_.c_str(), O_WRONLY);
                    if (fd < 0)
                        break;
                    ::close(fd);
                }
            });
    }
    ~NamedPipe()
    {
        if (!made_)
            return;
        stop_.store(true);
        // Lets the waiting writer's open return.
        const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK);
        writer_.join();
        if (fd >= 0)
            ::close(fd);
        std::filesystem::remove(path_);
    }
    NamedPipe(const NamedPipe&) = delete;
    NamedPipe& operator=(const NamedPipe&) = delete;
    bool made() const { return made_; }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    bool made_ = false;
    std::atomic<bool> stop_{false};
    std::thread writer_;
};

} // namespace orvane_test
