// The profile through the whole start-up and shut-down, on the QSettings
// store the program uses.

#include <gtest/gtest.h>
#include <map>

#include "first_start_profile.h"
#include "havrel/core/data_paths.h"
#include "havrel/core/havrel_app.h"
#include "havrel/core/ui/appshell.h"
#include "havrel/core/ui/qsettingsprofilestore.h"
#include "havrel/gpu/runtime/gpu_runtime.h"
#include "program_fixture.h"
#include "recording_message_sink.h"
#include "temp_dir.h"
#include "data_copy.h"

namespace {

using orvane_test::ProfileContents;

// One run of the program on an INI profile, with one emulated device.
struct ProgramRun : ProgramShell {
    explicit ProgramRun(const std::filesystem::path& ini) : ProgramShell({.ini = ini})
    {
        orvane_test::UseDataCopy();
    }
    ~ProgramRun() { orvane_test::UseDataCopy(); }
    ProfileContents Contents() const
    {
        ProfileContents out;
        for (const auto& [section, key] : profile->AllKeys())
            out[{section, key}] = *profile->Read(section, key);
        return out;
    }
};

} // namespace

TEST(ProfileStartup, AnEmptyProfileGetsTheFallbacksAtStartAndEveryValueAtExit)
{
    orvane_test::TempDir dir;
    const auto ini = dir / "Orvane.conf";
    const std::string data = orvane_test::DataCopy().string();
    std::string afterFirstExit;
    {
        ProgramRun first(ini);
        ASSERT_TRUE(first.shell->InitInstance());
        EXPECT_EQ(first.Contents(), orvane_test::FirstStartProfile(data));
        first.Quit();
        const ProfileContents saved = first.Contents();
        EXPECT_EQ(saved.size(), 27u);
        EXPECT_EQ(saved.at({"TEM", "kV"}), "200.00");
        EXPECT_EQ(saved.at({"TEM", "CL_AP(mrad)"}), "25.0000");
        EXPECT_EQ(saved.at({"Disp", "Image Window"}), "512");
        EXPECT_EQ(saved.at({"Directry", "STEM"}), "");
        afterFirstExit = orvane_test::ReadFileBytes(ini);
    }
    // The second start reads the values back (and the shipped structure
    // file); quitting again writes the same profile.
    ProgramRun second(ini);
    ASSERT_TRUE(second.shell->InitInstance());
    EXPECT_TRUE(orvane_test::Messages().Texts().empty());
    EXPECT_EQ(second.app.tem.accVoltage, 200000.0);
    EXPECT_EQ(second.app.tem.cc, 1.3e7);
    EXPECT_EQ(second.app.elementCount, 2);
    EXPECT_EQ(second.app.CurrentStructurePath(), data + "/Crystal/Si.txt");
    second.Quit();
    EXPECT_EQ(orvane_test::ReadFileBytes(ini), afterFirstExit);
}

TEST(ProfileStartup, AValueStoredInOtherCaseIsReadAndSavedUnderOneKey)
{
    orvane_test::TempDir dir;
    const auto ini = dir / "Orvane.conf";
    orvane_test::WriteFileBytes(ini, "[tem]\nALP=0.5\n");
    ProgramRun run(ini);
    ASSERT_TRUE(run.shell->InitInstance());
    EXPECT_DOUBLE_EQ(run.app.tem.convergence, 0.0005);
    run.Quit();
    int alp = 0;
    for (const auto& [key, value] : run.Contents())
        if (EqualsNoCase(key.first, "TEM") && EqualsNoCase(key.second, "alp")) {
            ++alp;
            EXPECT_EQ(value, "0.5000");
        }
    EXPECT_EQ(alp, 1);
}
