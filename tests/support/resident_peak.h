#pragma once
// The process's peak resident memory as the kernel keeps it: VmHWM of
// /proc/self/status, set back to what is resident now by writing "5" to
// /proc/self/clear_refs. A ResidentPeak begins a measure there; Growth() is
// how far above what was resident then the process has been at its
// highest since, less the pages of files (the program's code and its
// libraries, read in as they are first run: no memory a command takes). It
// measures the process, not the machine: the memory others take or leave
// does not change it.
#include <fstream>
#include <string>

namespace orvane_test {

// A field of /proc/self/status in bytes ("VmHWM", "VmRSS"); -1 when it is
// not there.
inline long long StatusBytes(const std::string& field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, field.size() + 1, field + ":") == 0)
            return std::stoll(line.substr(field.size() + 1)) * 1024;
    return -1;
}

class ResidentPeak {
public:
    // Begins the measure; Started() tells whether the kernel let the peak
    // be set back.
    ResidentPeak()
    {
        std::ofstream clear("/proc/self/clear_refs");
        clear << "5";
        clear.flush();
        started_ = static_cast<bool>(clear);
        clear.close();
        start_ = StatusBytes("VmRSS");
        files_ = StatusBytes("RssFile");
        // The peak set back is at most what is resident now.
        started_ = started_ && start_ >= 0 && StatusBytes("VmHWM") <= start_ + (64 << 10);
    }
    bool Started() const { return started_; }
    // The highest resident memory since the start, less what was resident
    // at the start and the pages of files read in since (bytes).
    long long Growth() const
    {
        const long long files = StatusBytes("RssFile");
        return StatusBytes("VmHWM") - start_ - (files > files_ ? files - files_ : 0);
    }

private:
    long long start_ = 0, files_ = 0;
    bool started_ = false;
};

} // namespace orvane_test
