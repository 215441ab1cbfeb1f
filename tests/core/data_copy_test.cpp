// The tests' data folder: a copy of the shipped data/, so that a test that
// writes into the program's data folder leaves the source tree as it is.
#include <gtest/gtest.h>

#include <filesystem>

#include "data_copy.h"
#include "havrel/core/data_paths.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

TEST(DataCopy, TheProgramsDataFolderIsACopyOfTheShippedOne)
{
    const fs::path data = DataDirectory();
    EXPECT_FALSE(fs::equivalent(data, ORVANE_SOURCE_DATA_DIR));
    for (const char* rel : {"Crystal/Si.txt", "Amorphous for Ronchi.bmp"})
        EXPECT_EQ(orvane_test::ReadFileBytes(data / rel),
                  orvane_test::ReadFileBytes(fs::path(ORVANE_SOURCE_DATA_DIR) / rel))
            << rel;
}

// A test that rewrote a structure file and added one leaves the next test
// the shipped folder.
TEST(DataCopy, AChangedCopyIsLaidAnew)
{
    const fs::path data = DataDirectory();
    const std::string shipped = orvane_test::ReadFileBytes(data / "Crystal/Si.txt");
    ASSERT_FALSE(shipped.empty());
    orvane_test::WriteFileBytes(data / "Crystal/Si.txt", shipped + "3D Viewer\r\nMag = 45\r\n");
    orvane_test::WriteFileBytes(data / "Crystal/New.txt", "1\r\n");
    orvane_test::RestoreDataCopy();
    EXPECT_EQ(orvane_test::ReadFileBytes(data / "Crystal/Si.txt"), shipped);
    EXPECT_FALSE(fs::exists(data / "Crystal/New.txt"));
    EXPECT_EQ(orvane_test::ReadFileBytes(data / "Crystal/Si.txt"),
              orvane_test::ReadFileBytes(fs::path(ORVANE_SOURCE_DATA_DIR) / "Crystal/Si.txt"));
}
