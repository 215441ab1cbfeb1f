#include "data_copy.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <stdexcept>
#include <system_error>
#include <tuple>

#include <unistd.h>

#include "havrel/core/data_paths.h"

namespace fs = std::filesystem;

namespace orvane_test {

namespace {

// What a folder holds: every entry's size and time of last change.
using Listing = std::map<fs::path, std::tuple<bool, std::uintmax_t, fs::file_time_type>>;

Listing ListFolder(const fs::path& root)
{
    Listing out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const bool dir = it->is_directory(ec);
        const std::uintmax_t size = dir ? 0 : it->file_size(ec);
        out[fs::relative(it->path(), root, ec)] = {dir, size, it->last_write_time(ec)};
    }
    return out;
}

class Copy {
public:
    // A process that a test starts from this one (a death test's child runs
    // the test executable again) uses its parent's copy, named in the
    // environment, and leaves it to the parent to remove.
    Copy()
    {
        if (const char* inherited = std::getenv(kVariable); inherited && fs::is_directory(inherited)) {
            path_ = inherited;
            listing_ = ListFolder(path_);
            return;
        }
        std::string tmpl = (fs::temp_directory_path() / "orvane-data-XXXXXX").string();
        if (!mkdtemp(tmpl.data()))
            throw std::runtime_error("mkdtemp failed");
        root_ = tmpl;
        owner_ = getpid();
        path_ = root_ / "data";
        Lay();
        setenv(kVariable, path_.c_str(), 1);
    }
    ~Copy()
    {
        if (root_.empty() || getpid() != owner_)
            return;
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    const fs::path& path() const { return path_; }

    // Lays the copy anew when anything in it changed since it was laid.
    void Restore()
    {
        if (ListFolder(path_) != listing_)
            Lay();
    }

private:
    void Lay()
    {
        std::error_code ec;
        fs::remove_all(path_, ec);
        fs::copy(ORVANE_SOURCE_DATA_DIR, path_, fs::copy_options::recursive, ec);
        if (ec)
            throw std::runtime_error("cannot copy the data folder: " + ec.message());
        listing_ = ListFolder(path_);
    }

    static constexpr const char* kVariable = "ORVANE_TEST_DATA_COPY";
    fs::path root_;  // the folder made for the copy (empty: the parent's copy)
    pid_t owner_ = 0;
    fs::path path_;
    Listing listing_;
};

Copy& TheCopy()
{
    static Copy copy;
    return copy;
}

class DataCopyListener : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { UseDataCopy(); }
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        RestoreDataCopy();
        UseDataCopy();
    }
};

} // namespace

const fs::path& DataCopy() { return TheCopy().path(); }

std::string DataCopyPath(const std::string& rel) { return (DataCopy() / rel).string(); }

void UseDataCopy() { SetDataDirectoryOverride(DataCopy()); }

void RestoreDataCopy() { TheCopy().Restore(); }

void InstallDataCopyForAllTests()
{
    ::testing::UnitTest::GetInstance()->listeners().Append(new DataCopyListener);
}

} // namespace orvane_test
