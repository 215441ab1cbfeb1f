// The profile through the whole start-up and shut-down, on the QSettings
// store the program uses.

#include <cctype>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "first_start_profile.h"
#include "havrel/core/data_paths.h"
#include "havrel/core/file_util.h"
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
        for (const ProfileNumber& n : numbers) {
            if (n.takes(v)) {
                EXPECT_EQ(n.setting(next.app), v * n.scale)
                    << n.key << " stored as \"" << next.store.GetProfileString(n.section, n.key) << "\"";
            }
        }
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

namespace {

// Steps of the killed save: the child ends (as a kill) right after the
// first member has taken its new file.
int g_killPipe = -1;

void KillAfterFirstReplaced(AtomicWriteStep step, std::size_t)
{
    if (step == AtomicWriteStep::Replaced) {
        const char done = 1;
        (void)!::write(g_killPipe, &done, 1);
        ::_exit(0);
    }
}

// A save of a new picture and its side text over "keep.TIF" and "keep.txt"
// (old contents) in a child process that `killAt` kills (writing a byte to
// g_killPipe first). The child's id when it was killed there, else 0.
pid_t KilledSave(const std::filesystem::path& dir, void (*killAt)(AtomicWriteStep, std::size_t))
{
    orvane_test::WriteFileBytes(dir / "keep.TIF", "old picture");
    orvane_test::WriteFileBytes(dir / "keep.txt", "old text");
    int fds[2];
    if (::pipe(fds) != 0)
        return 0;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        g_killPipe = fds[1];
        AtomicWriteCalls calls;
        calls.afterStep = killAt;
        SetAtomicWriteCallsForTest(calls);
        WriteFilesAtomically({{dir / "keep.TIF", "new picture"}, {dir / "keep.txt", "new text"}});
        ::_exit(3);  // not killed: the save went to its end
    }
    ::close(fds[1]);
    char killed = 0;
    const bool reached = ::read(fds[0], &killed, 1) == 1;
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return reached && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? pid : 0;
}

// A picture and its side text of a new set, saved over the old one in a
// child process that is killed half way: the picture is new, the side text
// old. True when the folder was left so.
bool LeaveMixedSet(const std::filesystem::path& dir)
{
    return KilledSave(dir, &KillAfterFirstReplaced) != 0 &&
           orvane_test::ReadFileBytes(dir / "keep.TIF") == "new picture" &&
           orvane_test::ReadFileBytes(dir / "keep.txt") == "old text";
}

// The names in `dir`, hidden ones (temporaries, journals, kept files) too.
std::set<std::string> NamesIn(const std::filesystem::path& dir)
{
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

} // namespace

// A save killed half way leaves a picture new and its side text old in a
// folder the profile names for the program's files. The program started on
// that profile puts the old set back whole before anything is read from or
// written into that folder: each of the image import, export and STEM
// folders, and the structure files' folder.
TEST(ProfileStartup, StartUpPutsBackTheSetsAKilledSaveLeftInTheProfilesFolders)
{
    orvane_test::UseDataCopy();
    const struct {
        const char* section;
        const char* key;
        std::function<const std::string&(const CHavrelApp&)> folder;
    } folders[] = {
        {"Directry", "Import", [](const CHavrelApp& a) -> const std::string& { return a.importFolder; }},
        {"Directry", "Export", [](const CHavrelApp& a) -> const std::string& { return a.exportFolder; }},
        {"Directry", "STEM", [](const CHavrelApp& a) -> const std::string& { return a.stemFolder; }},
        {"Crystal", "Path", [](const CHavrelApp& a) -> const std::string& { return a.crystalFolder; }},
    };
    for (const auto& f : folders) {
        SCOPED_TRACE(f.key);
        orvane_test::TempDir dir;
        const std::filesystem::path files = dir / "files";
        std::filesystem::create_directories(files);
        ASSERT_TRUE(LeaveMixedSet(files));
        ASSERT_GT(NamesIn(files).size(), 2u);  // the journal and the old file's second name beside them
        const auto ini = dir / "Orvane.conf";
        std::string profile = std::string("[") + f.section + "]\n" + f.key + "=" + files.string() + "\n";
        if (std::string(f.section) == "Crystal") {
            // The structure file the profile names, in that folder.
            std::filesystem::copy_file(orvane_test::DataCopy() / "Crystal" / "Si.txt", files / "Si.txt");
            profile = "[Crystal]\nPath=" + files.string() + "/\nFile=Si.txt\n";
        }
        orvane_test::WriteFileBytes(ini, profile);
        ProgramRun run(ini);
        ASSERT_TRUE(run.shell->InitInstance());
        EXPECT_EQ(std::filesystem::weakly_canonical(f.folder(run.app)), std::filesystem::weakly_canonical(files));
        EXPECT_EQ(orvane_test::ReadFileBytes(files / "keep.TIF"), "old picture");
        EXPECT_EQ(orvane_test::ReadFileBytes(files / "keep.txt"), "old text");
        std::set<std::string> whole = {"keep.TIF", "keep.txt"};
        if (std::string(f.section) == "Crystal")
            whole.insert("Si.txt");
        EXPECT_EQ(NamesIn(files), whole);
        EXPECT_TRUE(orvane_test::Messages().Texts().empty());
        run.Quit();
    }
}

namespace {

// A save of a picture and its side text killed right after both
// temporaries were written, before the set's journal: the finals are old,
// and the two hidden temporaries are all the save left. True when the
// folder was left so.
void KillAfterSecondTemporary(AtomicWriteStep step, std::size_t member)
{
    if (step == AtomicWriteStep::TemporaryWritten && member == 1) {
        const char done = 1;
        (void)!::write(g_killPipe, &done, 1);
        ::_exit(0);
    }
}

bool LeaveTemporariesOfAKilledSave(const std::filesystem::path& dir)
{
    const pid_t pid = KilledSave(dir, &KillAfterSecondTemporary);
    if (pid == 0)
        return false;
    int temporaries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        temporaries += name.rfind(".keep.", 0) == 0 && name.find(std::to_string(pid) + "@") != std::string::npos;
    }
    return temporaries == 2 && orvane_test::ReadFileBytes(dir / "keep.TIF") == "old picture" &&
           orvane_test::ReadFileBytes(dir / "keep.txt") == "old text";
}

// The writer's mark the program puts in its temporaries' names for process
// `pid` of this machine: "pid@host", the host's characters other than
// letters, digits and '-' written as '-'.
std::string MarkOf(long pid)
{
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    std::string mark = std::to_string(pid) + "@";
    for (char c : std::string(host).substr(0, 32))
        mark += std::isalnum(static_cast<unsigned char>(c)) || c == '-' ? c : '-';
    return mark;
}

// A process that runs until `Stop` (a save of another copy of the program
// that is still under way).
struct LiveWriter {
    LiveWriter()
    {
        if (::pipe(fds) != 0)
            return;
        pid = ::fork();
        if (pid == 0) {
            ::close(fds[1]);
            char c = 0;
            (void)!::read(fds[0], &c, 1);
            ::_exit(0);
        }
        ::close(fds[0]);
    }
    ~LiveWriter()
    {
        if (pid > 0) {
            ::close(fds[1]);
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
    }
    int fds[2] = {-1, -1};
    pid_t pid = -1;
};

} // namespace

// A save killed after it wrote its hidden temporaries but before its set's
// journal named them leaves them in a folder the profile names. The
// program started on that profile removes them, and only them: the files
// of the folder, the user's own hidden files (one named like a temporary of
// the file), the temporary of a save of this machine that still runs and
// one written on another machine stay as they were.
TEST(ProfileStartup, StartUpRemovesTheTemporariesOfASaveKilledBeforeItsJournal)
{
    orvane_test::UseDataCopy();
    const struct {
        const char* section;
        const char* key;
    } folders[] = {{"Directry", "Import"}, {"Directry", "Export"}, {"Directry", "STEM"}, {"Crystal", "Path"}};
    LiveWriter live;
    ASSERT_GT(live.pid, 0);
    for (const auto& f : folders) {
        SCOPED_TRACE(f.key);
        orvane_test::TempDir dir;
        const std::filesystem::path files = dir / "files";
        std::filesystem::create_directories(files);
        ASSERT_TRUE(LeaveTemporariesOfAKilledSave(files));
        // What stays: the user's hidden files, the temporary of the save
        // under way and the one of another machine.
        const std::map<std::string, std::string> kept = {
            {".keep.TIF.swp", "the user's"},
            {".notes", "the user's"},
            {".keep.TIF", "the user's"},
            {".keep.TIF.bak.Ab12Cd", "the user's"},
            {".keep.TIF." + MarkOf(live.pid) + ".Ab12Cd", "a save under way"},
            {".keep.TIF.4242@elsewhere-host.Ab12Cd", "another machine's"},
        };
        for (const auto& [name, bytes] : kept)
            orvane_test::WriteFileBytes(files / name, bytes);
        const auto ini = dir / "Orvane.conf";
        std::string profile = std::string("[") + f.section + "]\n" + f.key + "=" + files.string() + "\n";
        std::set<std::string> whole = {"keep.TIF", "keep.txt"};
        if (std::string(f.section) == "Crystal") {
            std::filesystem::copy_file(orvane_test::DataCopy() / "Crystal" / "Si.txt", files / "Si.txt");
            profile = "[Crystal]\nPath=" + files.string() + "/\nFile=Si.txt\n";
            whole.insert("Si.txt");
        }
        orvane_test::WriteFileBytes(ini, profile);
        ProgramRun run(ini);
        ASSERT_TRUE(run.shell->InitInstance());
        for (const auto& [name, bytes] : kept) {
            whole.insert(name);
            EXPECT_EQ(orvane_test::ReadFileBytes(files / name), bytes) << name;
        }
        EXPECT_EQ(NamesIn(files), whole);
        EXPECT_EQ(orvane_test::ReadFileBytes(files / "keep.TIF"), "old picture");
        EXPECT_EQ(orvane_test::ReadFileBytes(files / "keep.txt"), "old text");
        EXPECT_TRUE(orvane_test::Messages().Texts().empty());
        run.Quit();
    }
}
