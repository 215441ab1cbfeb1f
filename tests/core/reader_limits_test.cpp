// Crafted structure and coordinate files: what a file asks for is held to
// what the program can hold, and a file that asks for more is refused with
// "This File is not effective.." while the model stays as it was. Small
// crafted files live in tests/data/crafted (they also seed the fuzzers);
// large ones are made here at run time.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "havrel/core/coordinate_files.h"
#include "havrel/core/crystal_text.h"
#include "havrel/core/data_paths.h"
#include "havrel/core/havrel_app.h"
#include "havrel/core/profile_store.h"
#include "recording_message_sink.h"
#include "temp_dir.h"
#include "data_copy.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ORVANE_SANITIZED_MEMORY 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define ORVANE_SANITIZED_MEMORY 1
#endif
#endif

namespace {

const std::string kCannotOpen = "Can't open the File.";
const std::string kNotEffective = "This File is not effective..";

std::string Crafted(const std::string& name) { return std::string(ORVANE_TEST_DATA_DIR) + "/crafted/" + name; }

// A crystal text file of `records` one-site carbon records in a 10 A cube,
// then two lines that the reader passes over and `trailing`.
std::string OneSiteRecords(int records, const std::string& trailing)
{
    std::string s = "6\r\np1\r\n" + std::to_string(records) +
                    "\r\na=10.00000\r\nb=10.00000\r\nc=10.00000\r\nalp=90.00\r\nbeta=90.00\r\ngam=90.00\r\n";
    for (int i = 0; i < records; ++i)
        s += "NO of atomic sites: 1\r\nElement: C\r\nSite ocp.: 1.00\r\nDby fctr.: 0.5000\r\n"
             "Atomic coordinate( x  y  z)\r\n0.50000   0.50000   0.50000\r\n";
    return s + "Symmetry\r\noperators\r\n" + trailing;
}

// `k` identity operators, three rows each.
std::string IdentityRows(long k)
{
    std::string s;
    s.reserve(static_cast<std::size_t>(k) * 18);
    for (long i = 0; i < k; ++i)
        s += "1 0 0\n0 1 0\n0 0 1\n";
    return s;
}

std::string MtrixBlock(long k) { return "MTRIXn\r\n" + std::to_string(k) + "\r\n" + IdentityRows(k); }

std::string HelicalBlock(long k, int repeat)
{
    return "Helical MTRIXn\r\n" + std::to_string(k) + "\r\nRise (angstrom): 1.0\r\n" + std::string(32, '.') +
           std::to_string(repeat) + "\r\n" + IdentityRows(k);
}

// An .xyz file of `perSpecies` atoms of each of ten species (symbols that
// differ in case are different species), then `trailing`.
std::string XyzAtoms(int perSpecies, const std::string& trailing)
{
    const char* symbols[10] = {"C", "c", "N", "n", "O", "o", "H", "h", "B", "b"};
    std::string s = std::to_string(10 * perSpecies) + "\ncrafted\n";
    for (const char* sym : symbols)
        for (int i = 0; i < perSpecies; ++i)
            s += std::string(sym) + " " + std::to_string(i % 20) + " 1.5 2.5\n";
    return s + trailing;
}

bool ParsesAs(const std::string& text, CrystalReadMode mode)
{
    CrystalText t;
    std::string why;
    return ParseCrystalText(text, mode, t, &why);
}

bool IsSilicon(const CHavrelApp& app)
{
    return app.elementCount == 2 && app.spaceGroup == "fd3m" && app.elements[0].siteCount == 4 &&
           app.elements[1].siteCount == 4 && std::fabs(app.a - 5.43) < 1e-12;
}

class ReaderLimits : public ::testing::Test {
protected:
    void SetUp() override { orvane_test::UseDataCopy(); }
    void TearDown() override { orvane_test::UseDataCopy(); }
    std::string Write(const std::string& name, const std::string& bytes)
    {
        orvane_test::WriteFileBytes(dir / name, bytes);
        return (dir / name).string();
    }
    orvane_test::TempDir dir;
};

#ifndef ORVANE_SANITIZED_MEMORY
// Runs `body` with room for only `headroom` more bytes of address space and
// ends the process with its result.
[[noreturn]] void RunWithHeadroom(std::size_t headroom, const std::function<int()>& body)
{
    long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld", &pages) != 1)
            pages = 0;
        std::fclose(f);
    }
    const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + headroom;
    rlimit rl;
    rl.rlim_cur = rl.rlim_max = limit;
    setrlimit(RLIMIT_AS, &rl);
    std::_Exit(body());
}

// Runs `body` in a child process whose address space may grow by only
// `headroom` bytes beyond what it holds; the child's exit code is what body
// returns (an exception that escapes, such as std::bad_alloc, aborts it).
void ExpectExitCodeZeroWithHeadroom(std::size_t headroom, const std::function<int()>& body)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(RunWithHeadroom(headroom, body), ::testing::ExitedWithCode(0), "");
}
#endif

} // namespace

// The review's file: 40 one-site records and a helical repeat of 2^25. The
// repeat counts as 1 in both ways of reading, so the file the Open command
// takes is the file the next start reads.
TEST_F(ReaderLimits, AHugeHelicalRepeatCountsAsOneAtStartUpAndInOpen)
{
    const std::string path = Crafted("helical_repeat_2pow25.txt");
    MemoryProfileStore store;
    store.WriteProfileString("Crystal", "Path", std::string(ORVANE_TEST_DATA_DIR) + "/crafted/");
    store.WriteProfileString("Crystal", "File", "helical_repeat_2pow25.txt");
    CHavrelApp app;
    app.AttachProfile(&store);
    double unitX = 0.0, unitY = 0.0;
    app.InitAppDefaults(unitX, unitY);
    EXPECT_TRUE(orvane_test::Messages().Texts().empty());
    ASSERT_EQ(app.elementCount, 40);
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(app.elements[i].siteCount, 1) << i;
    EXPECT_EQ(store.GetProfileString("Crystal", "File"), "helical_repeat_2pow25.txt");

    CHavrelApp opened;
    SetSiliconModel(opened);
    ASSERT_EQ(opened.OpenCrystalTextFile(path, unitX, unitY), CrystalOpenResult::Opened);
    EXPECT_EQ(opened.elementCount, 40);
    EXPECT_EQ(opened.elements[39].siteCount, 1);
}

// Every crafted file of the folder, as the start-up reading meets it: read,
// or refused with exactly one message and the model left as it was.
TEST_F(ReaderLimits, CraftedFilesAreReadOrRefusedWithOneMessage)
{
    const struct {
        const char* name;
        bool read;
    } files[] = {
        {"helical_repeat_2pow25.txt", true},  {"flat_cell.txt", false},
        {"huge_position_count.txt", false},   {"mtrix_count_over_cap.txt", false},
        {"mtrix_count_over_cap.xyz", false},  {"no_atoms.xyz", false},
    };
    for (const auto& f : files) {
        CHavrelApp app;
        SetSiliconModel(app);
        double unitX = 0.0, unitY = 0.0;
        orvane_test::Messages().Clear();
        EXPECT_EQ(app.ReadCrystalFile(Crafted(f.name), unitX, unitY), f.read ? 1 : 0) << f.name;
        if (f.read) {
            EXPECT_TRUE(orvane_test::Messages().Texts().empty()) << f.name;
        } else {
            EXPECT_EQ(orvane_test::Messages().Texts(), std::vector<std::string>{kNotEffective}) << f.name;
            EXPECT_TRUE(IsSilicon(app)) << f.name;
        }
    }
}

// The positions are counted over all records together (and over all
// species of a coordinate file), after the operator blocks: more than
// 10,000,000 are refused before the images are made.
TEST_F(ReaderLimits, OperatorBlocksAreHeldToTenMillionPositionsOverAllRecords)
{
    struct Case {
        const char* name;
        std::string text;
    };
    const std::vector<Case> refused = {
        // 10,000 records of one position, 100,000 operators: 10^9 positions.
        {"the review's MTRIXn", OneSiteRecords(10000, MtrixBlock(100000))},
        {"just above the cap", OneSiteRecords(10000, MtrixBlock(1001))},
        {"helical just above the cap", OneSiteRecords(400, HelicalBlock(25001, 1))},
        {"helical with repeats above the cap", OneSiteRecords(400, HelicalBlock(2501, 10))},
    };
    for (const Case& c : refused)
        for (CrystalReadMode mode : {CrystalReadMode::StartUp, CrystalReadMode::Open})
            EXPECT_FALSE(ParsesAs(c.text, mode)) << c.name;

    // At the cap: 1,000 records, 10,000 operators.
    CrystalText t;
    ASSERT_TRUE(ParseCrystalText(OneSiteRecords(1000, MtrixBlock(10000)), CrystalReadMode::Open, t));
    std::size_t total = 0;
    for (const CrystalTextRecord& r : t.records)
        total += r.sites.size();
    EXPECT_EQ(total, static_cast<std::size_t>(kMaxTotalPositions));

    // Ten species of 1,000 atoms; 1,001 operators give 10,010,000 atoms.
    const std::string xyz = Write("many.xyz", XyzAtoms(1000, MtrixBlock(1001)));
    CHavrelApp app;
    SetSiliconModel(app);
    double unitX = 0.0, unitY = 0.0;
    EXPECT_EQ(app.ReadXyzFile(xyz, unitX, unitY), 0);
    EXPECT_EQ(orvane_test::Messages().Texts(), std::vector<std::string>{kNotEffective});
    EXPECT_TRUE(IsSilicon(app));
}

// A coordinate file is taken whole or not at all: an atom line after the
// 10,000,000th line is not dropped without a word. Lines after it that hold
// no atom are passed over as before.
TEST_F(ReaderLimits, ACoordinateFileWithAtomsBeyondTheLineLimitIsRefused)
{
    const std::string blank(static_cast<std::size_t>(kMaxCoordinateLines), '\n');
    CHavrelApp app;
    SetSiliconModel(app);
    double unitX = 0.0, unitY = 0.0;
    const std::string cut = Write("cut.xyz", "C 0 0 0\n" + blank + "C 1 1 1\n");
    EXPECT_EQ(app.ReadXyzFile(cut, unitX, unitY), 0);
    EXPECT_EQ(orvane_test::Messages().Texts(), std::vector<std::string>{kNotEffective});
    EXPECT_TRUE(IsSilicon(app));

    orvane_test::Messages().Clear();
    const std::string whole = Write("whole.car", "C1 0 0 0\n" + blank + "end\n");
    EXPECT_EQ(app.ReadCarFile(whole), 1);
    EXPECT_TRUE(orvane_test::Messages().Texts().empty());
    ASSERT_EQ(app.elementCount, 1);
    EXPECT_EQ(app.elements[0].siteCount, 1);
}

// A coordinate file refused at start-up says so once; one that cannot be
// opened is reported by both readers, as before.
TEST_F(ReaderLimits, ARefusedCoordinateFileAtStartUpShowsOneMessage)
{
    CHavrelApp app;
    SetSiliconModel(app);
    double unitX = 0.0, unitY = 0.0;
    EXPECT_EQ(app.ReadCrystalFile(Crafted("no_atoms.xyz"), unitX, unitY), 0);
    EXPECT_EQ(orvane_test::Messages().Texts(), std::vector<std::string>{kNotEffective});
    EXPECT_TRUE(IsSilicon(app));
}

// A cell without volume (alpha = beta = 10, gamma = 170 degrees) would give
// a NaN volume and NaN reciprocal lengths: refused at start-up and by Open.
TEST_F(ReaderLimits, ACellWithoutVolumeIsRefused)
{
    CHavrelApp app;
    SetSiliconModel(app);
    double unitX = 0.0, unitY = 0.0;
    EXPECT_EQ(app.ReadCrystalFile(Crafted("flat_cell.txt"), unitX, unitY), 0);
    EXPECT_EQ(app.OpenCrystalTextFile(Crafted("flat_cell.txt"), unitX, unitY), CrystalOpenResult::NotEffective);
    EXPECT_EQ(orvane_test::Messages().Texts(), (std::vector<std::string>{kNotEffective, kNotEffective}));
    EXPECT_TRUE(IsSilicon(app));
}

#ifndef ORVANE_SANITIZED_MEMORY
// A structure the cap allows (10^7 positions, 120 MB) in a process that
// cannot have that much: the reader refuses it, saying that memory ran out,
// and the model stays silicon, instead of the program dying of std::bad_alloc.
TEST_F(ReaderLimits, AStructureBeyondTheMemoryIsRefusedAndTheModelKept)
{
    const std::string text = Write("big.txt", OneSiteRecords(10000, MtrixBlock(1000)));
    const std::string xyz = Write("big.xyz", XyzAtoms(1000, MtrixBlock(1000)));
    ExpectExitCodeZeroWithHeadroom(48u << 20, [&] {
        CHavrelApp app;
        SetSiliconModel(app);
        double unitX = 0.0, unitY = 0.0;
        orvane_test::Messages().Clear();
        const bool refused = app.ReadCrystalFile(text, unitX, unitY) == 0 &&
                             app.OpenCrystalTextFile(text, unitX, unitY) == CrystalOpenResult::NotEffective &&
                             app.ReadXyzFile(xyz, unitX, unitY) == 0 && app.ReadCrystalFile(xyz, unitX, unitY) == 0;
        const auto texts = orvane_test::Messages().Texts();
        if (!refused || texts != std::vector<std::string>(4, kNoMemoryMessage) || !IsSilicon(app)) {
            std::fprintf(stderr, "refused %d, %zu messages, silicon %d\n", refused, texts.size(), IsSilicon(app));
            return 1;
        }
        return 0;
    });
}

// A position count far above what the file holds is refused before a
// single position is stored: 9,000,001 positions asked for, 9,000,000
// one-character lines given (18 MB of file, 108 MB of positions).
TEST_F(ReaderLimits, APositionCountIsCheckedAgainstTheFileBeforeAnythingIsStored)
{
    std::string text = "6\r\np1\r\n1\r\na=5\r\nb=5\r\nc=5\r\nalp=90\r\nbeta=90\r\ngam=90\r\n"
                       "NO of atomic sites: 9000001\r\nElement: C\r\nSite ocp.: 1\r\nDby fctr.: 0\r\n"
                       "Atomic coordinate( x  y  z)\r\n";
    text.append(9000000, '\n');
    const std::string path = Write("count.txt", text);
    text.clear();
    text.shrink_to_fit();
    ExpectExitCodeZeroWithHeadroom(48u << 20, [&] {
        CHavrelApp app;
        SetSiliconModel(app);
        double unitX = 0.0, unitY = 0.0;
        orvane_test::Messages().Clear();
        const bool refused = app.ReadCrystalFile(path, unitX, unitY) == 0;
        return refused && orvane_test::Messages().Texts() == std::vector<std::string>{kNotEffective} && IsSilicon(app)
                   ? 0
                   : 1;
    });
}
#endif
