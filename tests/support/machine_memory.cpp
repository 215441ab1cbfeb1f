#include "machine_memory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include <unistd.h>

namespace fs = std::filesystem;

namespace orvane_test {

namespace {

// The file of the generous machine, removed when the process that made it
// ends; a process started from a test uses its parent's.
class MachineFile {
public:
    MachineFile()
    {
        if (const char* inherited = std::getenv(kTestMeminfoVariable); inherited && fs::is_regular_file(inherited))
            return;
        std::string tmpl = (fs::temp_directory_path() / "orvane-meminfo-XXXXXX").string();
        const int fd = mkstemp(tmpl.data());
        if (fd < 0)
            throw std::runtime_error("mkstemp failed");
        close(fd);
        path_ = tmpl;
        owner_ = getpid();
        std::ofstream(path_, std::ios::binary | std::ios::trunc) << MeminfoText(kTestMachineTotal, kTestMachineRoom);
        setenv(kTestMeminfoVariable, path_.c_str(), 1);
    }
    ~MachineFile()
    {
        if (path_.empty() || getpid() != owner_)
            return;
        std::error_code ec;
        fs::remove(path_, ec);
    }

private:
    fs::path path_;
    pid_t owner_ = 0;
};

class MachineMemoryListener : public ::testing::EmptyTestEventListener {
    // A machine a test set and left behind does not reach the next test.
    void OnTestStart(const ::testing::TestInfo&) override { SetMeminfoForTests({}); }
    void OnTestEnd(const ::testing::TestInfo&) override { SetMeminfoForTests({}); }
};

} // namespace

void InstallMachineMemoryForAllTests()
{
    static MachineFile file;
    ::testing::UnitTest::GetInstance()->listeners().Append(new MachineMemoryListener);
}

} // namespace orvane_test
