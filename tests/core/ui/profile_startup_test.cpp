// The profile through the whole start-up and shut-down, on the QSettings
// store the program uses.

#include <functional>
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

namespace {

// One number of the profile: the setting and whether the load takes the
// value (the others fall back).
struct ProfileNumber {
    const char* section;
    const char* key;
    std::function<double&(CHavrelApp&)> setting; // in the units of the application
    double scale;                                // setting = scale x the number the user sets
    std::function<bool(double)> takes;           // the number the user sets
};

// A start of the program's settings on the INI profile `ini`.
struct SettingsRun {
    explicit SettingsRun(const std::filesystem::path& ini) : store(QString::fromStdString(ini.string()))
    {
        app.AttachProfile(&store);
        double unitX = 0.0, unitY = 0.0;
        app.InitAppDefaults(unitX, unitY);
    }
    QSettingsProfileStore store;
    CHavrelApp app;
};

} // namespace

// Every number the profile keeps comes back at the next start exactly as it
// was set, through the QSettings store in a folder of its own: half of the
// SrTiO3 period as the slice thickness, a defocus of 0.001, 1e-5, a large
// and a negative value and 0, each in every key that takes it.
TEST(ProfileStartup, EveryNumberComesBackAsItWasSet)
{
    orvane_test::UseDataCopy();
    const double table[] = {1.9525, 3.905, 0.001, 1e-5, 123456.789, -612.35, 0.0};
    auto positive = [](double v) { return v > 0.0; };
    auto notNegative = [](double v) { return v >= 0.0; };
    auto notZero = [](double v) { return v != 0.0; };
    const ProfileNumber numbers[] = {
        {"TEM", "kV", [](CHavrelApp& a) -> double& { return a.tem.accVoltage; }, 1000.0, positive},
        {"TEM", "Ap", [](CHavrelApp& a) -> double& { return a.tem.objAperture; }, 1.0, notZero},
        {"TEM", "Cs", [](CHavrelApp& a) -> double& { return a.tem.cs; }, 1e7, notZero},
        {"TEM", "Cc", [](CHavrelApp& a) -> double& { return a.tem.cc; }, 1e7, notZero},
        {"TEM", "df", [](CHavrelApp& a) -> double& { return a.tem.defocus; }, 1.0, notZero},
        {"TEM", "alp", [](CHavrelApp& a) -> double& { return a.tem.convergence; }, 0.001, notNegative},
        {"TEM", "de", [](CHavrelApp& a) -> double& { return a.tem.energySpread; }, 1.0, notNegative},
        {"TEM", "CL_AP(mrad)", [](CHavrelApp& a) -> double& { return a.tem.condenserAperture; }, 1.0, positive},
        {"TEM", "D_in", [](CHavrelApp& a) -> double& { return a.tem.detectorInner; }, 1.0, notNegative},
        {"TEM", "D_out", [](CHavrelApp& a) -> double& { return a.tem.detectorOuter; }, 1.0, notNegative},
        {"Crystal", "Thickness", [](CHavrelApp& a) -> double& { return a.thickness; }, 1.0, notNegative},
        {"Crystal", "Slice dz", [](CHavrelApp& a) -> double& { return a.sliceDz; }, 1.0, notNegative},
        {"Disp", "Image Mag", [](CHavrelApp& a) -> double& { return a.imageMag; }, 1.0,
         [](double v) { return v >= 1.0 && v <= 100.0; }},
    };
    for (const double v : table) {
        SCOPED_TRACE(v);
        orvane_test::TempDir dir;
        const auto ini = dir / "Orvane.conf";
        {
            SettingsRun first(ini);
            for (const ProfileNumber& n : numbers)
                if (n.takes(v))
                    n.setting(first.app) = v * n.scale;
            first.app.iceDensity = 0.0f;
            first.app.iceBFactor = 0.0f;
            if (v >= 0.0) {
                first.app.iceDensity = static_cast<float>(v);
                first.app.iceBFactor = static_cast<float>(v);
            }
            first.app.SaveProfileSettings();
        }
        SettingsRun next(ini);
        for (const ProfileNumber& n : numbers)
            if (n.takes(v))
                EXPECT_EQ(n.setting(next.app), v * n.scale)
                    << n.key << " stored as \"" << next.store.GetProfileString(n.section, n.key) << "\"";
        if (v >= 0.0) {
            EXPECT_EQ(next.app.iceDensity, static_cast<float>(v));
            EXPECT_EQ(next.app.iceBFactor, static_cast<float>(v));
        }
    }
    // The text of the slice: the digits it has, no more.
    orvane_test::TempDir dir;
    {
        SettingsRun run(dir / "Orvane.conf");
        run.app.sliceDz = 1.9525;
        run.app.tem.defocus = 0.001;
        run.app.SaveProfileSettings();
        EXPECT_EQ(run.store.GetProfileString("Crystal", "Slice dz"), "1.9525");
        EXPECT_EQ(run.store.GetProfileString("TEM", "df"), "0.0010");
        // Values of the TEM dialog's single-precision fields in their units
        // are kept as typed, and come back as the same field values.
        run.app.tem.cs = static_cast<double>(1.2345f) * 1e7;
        run.app.tem.convergence = static_cast<double>(0.35f) / 1000.0;
        run.app.SaveProfileSettings();
        EXPECT_EQ(run.store.GetProfileString("TEM", "Cs"), "1.2345");
        EXPECT_EQ(run.store.GetProfileString("TEM", "alp"), "0.3500");
    }
    SettingsRun next(dir / "Orvane.conf");
    EXPECT_EQ(static_cast<float>(next.app.tem.cs / 1e7), 1.2345f);
    EXPECT_EQ(static_cast<float>(next.app.tem.convergence * 1000.0), 0.35f);
}

// A profile of the older format (two or four decimals) reads as it always
// did and is saved unchanged.
TEST(ProfileStartup, AnOldProfileReadsAndSavesAsBefore)
{
    orvane_test::UseDataCopy();
    orvane_test::TempDir dir;
    const auto ini = dir / "Orvane.conf";
    orvane_test::WriteFileBytes(ini, "[TEM]\nkV=300.00\nAp=0.63\nCs=1.2000\nCc=1.4000\ndf=-612.3500\nalp=0.5000\n"
                                     "de=0.8000\nCL_AP(mrad)=25.0000\nD_in=40.0000\nD_out=200.0000\n"
                                     "[Crystal]\nThickness=97.63\nSlice dz=1.95\n[Disp]\nImage Mag=12.50\n"
                                     "[Amorphous]\nice_density=0.92\nice_b_factor=2.50\n");
    std::map<std::string, std::string> before;
    {
        SettingsRun run(ini);
        EXPECT_EQ(run.app.tem.accVoltage, 300.0 * 1000.0);
        EXPECT_EQ(run.app.tem.objAperture, 0.63);
        EXPECT_EQ(run.app.tem.cs, 1.2 * 1e7);
        EXPECT_EQ(run.app.tem.defocus, -612.35);
        EXPECT_EQ(run.app.tem.convergence, 0.001 * 0.5);
        EXPECT_EQ(run.app.thickness, 97.63);
        EXPECT_EQ(run.app.sliceDz, 1.95);
        EXPECT_EQ(run.app.imageMag, 12.5);
        EXPECT_EQ(run.app.iceDensity, 0.92f);
        for (const auto& [section, key] : run.store.AllKeys())
            before[section + "/" + key] = *run.store.Read(section, key);
        run.app.SaveProfileSettings();
        for (const auto& [name, text] : before) {
            const std::size_t slash = name.find('/');
            EXPECT_EQ(run.store.GetProfileString(name.substr(0, slash), name.substr(slash + 1)), text) << name;
        }
    }
}
