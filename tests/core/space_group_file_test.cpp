/*
 * Checks the space group library and the expansion of atom positions into their symmetry images.
 * Group files are read from per-system folders of the library and parsed into operator triples, a
 * symbol and a lattice centring. The generated images are checked against known orders from
 * crystallography, against a reference that compares every pair, and against expanding a record
 * one position at a time. Other tests cover refusals: names that leave a system folder, unreadable
 * files and expansions that grow too large. Each refusal must leave the model's text unchanged and
 * report through the recorded message sink.
 */
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "havrel/core/crystal_text.h"
#include "havrel/core/space_group_file.h"
#include "havrel/core/space_group_ops.h"
#include "recording_message_sink.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Root of the group library, with one folder per crystal system; the tests below pair kCubic, kOrt
// and kTric with the folders cubic, ort and tric.
const std::string kLibrary = ORVANE_SOURCE_DATA_DIR "/Spg";
constexpr int kCubic = 0, kHex = 1, kMono = 2, kOrt = 3, kRho = 4, kTet = 5, kTric = 6, kTrig = 7;

// Texts of every message the test sink has recorded; tests that expect an exact list clear the
// sink before the calls they check.
std::vector<std::string> Texts() { return orvane_test::Messages().Texts(); }

// Equal modulo whole cell periods, within `tol`.
bool SamePlace(const FractionalPosition& p, const FractionalPosition& q, double tol = 1e-6)
{
    // Distance of two fractions after removing the nearest whole number: 0.999 and 0.001 differ by
    // 0.998, which rounds to 1, so they lie 0.002 apart across the cell edge.
    const auto d = [](double u, double v) { return std::fabs((u - v) - std::round(u - v)); };
    return d(p.x, q.x) < tol && d(p.y, q.y) < tol && d(p.z, q.z) < tol;
}

// Linear search with SamePlace at its default tolerance, so an image found in another cell still
// counts.
bool Contains(const std::vector<FractionalPosition>& set, const FractionalPosition& p)
{
    return std::any_of(set.begin(), set.end(), [&](const FractionalPosition& q) { return SamePlace(p, q); });
}

// Reads one group by system index and file name and generates the images of (x, y, z); a failed
// read is reported as a test failure, and the group is still passed on.
std::vector<FractionalPosition> Images(int system, const std::string& name, double x, double y, double z)
{
    SpaceGroupFile group;
    EXPECT_TRUE(ReadSpaceGroupFile(kLibrary, system, name, group)) << name;
    return GenerateEquivalentPositions(group, x, y, z);
}

// A one-record model "Si" in `system`/`group` with the given positions.
void SiModel(CrystalModel& m, int system, const std::string& group, std::vector<Atmcoordi> sites)
{
    // Builds record 0 only: the name, full occupancy and the site count are set before the site
    // storage is made for one record of sites.size() positions, which std::copy then fills in the
    // given order.
    m.crystalSystem = system;
    m.spaceGroup = group;
    m.NewElm(1);
    m.elementCount = 1;
    SetElementName(m.elements[0], "Si");
    m.elements[0].occupancy = 1.0f;
    m.elements[0].siteCount = static_cast<int>(sites.size());
    m.NewAtmCd(1, static_cast<int>(sites.size()));
    std::copy(sites.begin(), sites.end(), m.elements[0].sites);
}

// Copies one record's stored sites in order, so tests can check both which places are present and
// at what index.
std::vector<FractionalPosition> Sites(const CrystalModel& m, int record)
{
    std::vector<FractionalPosition> out;
    for (int p = 0; p < m.elements[record].siteCount; ++p)
        out.push_back({m.elements[record].sites[p].x, m.elements[record].sites[p].y, m.elements[record].sites[p].z});
    return out;
}

// The model's whole text with default options; comparing it before and after a call shows whether
// the model changed, and comparing two models shows they hold the same sites in the same order.
std::string Written(const CrystalModel& m) { return FormatCrystalText(m, {}); }

} // namespace

// Walks every system folder and every file in it; each file must parse, and the test gathers file
// names per folder and group numbers across all folders.
TEST(SpaceGroupLibrary, HoldsOneParsableFilePerGroupAndSetting)
{
    std::map<std::string, std::set<std::string>> folders;
    std::set<int> numbers;
    for (const auto& dir : fs::directory_iterator(kLibrary)) {
        ASSERT_TRUE(dir.is_directory()) << dir.path();
        for (const auto& f : fs::directory_iterator(dir.path())) {
            const std::string name = f.path().filename().string();
            folders[dir.path().filename().string()].insert(name);
            SpaceGroupFile group;
            std::string why;
            ASSERT_TRUE(ParseSpaceGroupFile(orvane_test::ReadFileBytes(f.path()), group, &why)) << f.path() << why;
            // positionCount is the full order, while the file lists only the triples of one
            // lattice point; the centring multiplies them up to that count.
            EXPECT_EQ(group.triples.size() * CentringMultiplicity(group.centring),
                      static_cast<std::size_t>(group.positionCount))
                << f.path();
            // The identity triple comes first, which is why the first image of any expansion is
            // the input position itself.
            EXPECT_EQ(group.triples[0], (std::array<std::string, 3>{"x", "y", "z"})) << f.path();
            // Numbers go into a set, so a group present in several settings or in two folders
            // counts once; 230 distinct numbers from 1 to 230 means no group is missing.
            numbers.insert(std::stoi(group.number));
            // Names: lower case, '/' as '_', no blanks.
            EXPECT_EQ(name.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ /"), std::string::npos) << name;
        }
    }
    EXPECT_EQ(numbers.size(), 230u);
    EXPECT_EQ(*numbers.begin(), 1);
    EXPECT_EQ(*numbers.rbegin(), 230);
    // Files per folder add up to 2 + 13 + 64 + 81 + 25 + 7 + 27 + 42 = 261, more than the 230
    // numbers, because some groups have extra settings and the rhombohedral groups appear twice.
    const std::map<std::string, std::size_t> expectedCounts = {
        {"tric", 2}, {"mono", 13}, {"ort", 59 + 5}, {"tet", 68 + 13}, {"trig", 25}, {"rho", 7}, {"hex", 27},
        {"cubic", 36 + 6}};
    for (const auto& [folder, count] : expectedCounts)
        EXPECT_EQ(folders[folder].size(), count) << folder;
    // Bars are dropped in the cubic folder only; origin choice 2 is "_2".
    for (const char* name : {"fd3m", "fd3m_2", "fm3m", "pm3m", "ia3d", "pn3n_2", "p43m"})
        EXPECT_TRUE(folders["cubic"].count(name)) << name;
    for (const char* name : {"p-1", "p1"})
        EXPECT_TRUE(folders["tric"].count(name)) << name;
    EXPECT_TRUE(folders["mono"].count("p21_c"));
    EXPECT_TRUE(folders["ort"].count("pnma"));
    EXPECT_TRUE(folders["tet"].count("i41_amd_2"));
    EXPECT_TRUE(folders["hex"].count("p63_mmc"));
    EXPECT_TRUE(folders["trig"].count("p-3m1"));
    // The rhombohedral groups are in both folders under the same names.
    for (const char* name : {"r3", "r-3", "r32", "r3m", "r3c", "r-3m", "r-3c"}) {
        EXPECT_TRUE(folders["rho"].count(name)) << name;
        EXPECT_TRUE(folders["trig"].count(name)) << name;
    }
}

// Expands record 0, position 0 of Fd-3m in origin choice 1 in place and checks the eight diamond
// sites, allowing for whole cell periods.
TEST(SpaceGroupExpansion, SiliconAtTheOriginGivesTheEightDiamondSites)
{
    CrystalModel m;
    SiModel(m, kCubic, "fd3m", {{0.0f, 0.0f, 0.0f}});
    ASSERT_TRUE(ExpandAtomSite(m, kLibrary, 0, 0));
    const auto sites = Sites(m, 0);
    ASSERT_EQ(sites.size(), 8u);
    const FractionalPosition diamond[] = {{0, 0, 0},          {0, .5, .5},        {.5, 0, .5},        {.5, .5, 0},
                                          {.25, .25, .25},    {.25, .75, .75},    {.75, .25, .75},    {.75, .75, .25}};
    for (const auto& d : diamond)
        EXPECT_TRUE(Contains(sites, d)) << d.x << " " << d.y << " " << d.z;
    // The original position stays at index 0, as the identity image.
    EXPECT_TRUE(SamePlace(sites[0], {0, 0, 0}));
    // Origin choice 2 puts the same sites at (1/8, 1/8, 1/8).
    EXPECT_EQ(Images(kCubic, "fd3m_2", 0.125, 0.125, 0.125).size(), 8u);
    // A successful expansion reports nothing.
    EXPECT_TRUE(Texts().empty());
}

// For each group, a position that lies on no symmetry element gives the full order; every image
// must lie in [0, 1), and no two images may lie within 0.001 of each other modulo the cell.
TEST(SpaceGroupExpansion, GeneralPositionGivesTheGroupOrderInEverySystem)
{
    // Orders of the general position from the tables of crystallography.
    const struct {
        int system;
        const char* name;
        std::size_t order;
    } groups[] = {
        {kCubic, "fd3m", 192}, {kCubic, "ia3d", 96},    {kCubic, "pm3m", 48},  {kHex, "p63_mmc", 24},
        {kMono, "p21_c", 4},   {kMono, "c2_c", 8},      {kOrt, "pnma", 8},     {kOrt, "fddd_2", 32},
        {kRho, "r-3m", 12},    {kTet, "i41_amd", 32},   {kTet, "p42_mnm", 16}, {kTric, "p-1", 2},
        {kTrig, "r-3m", 36},   {kTrig, "p3121", 6},
    };
    // No coordinate relation of any of these groups holds here.
    const FractionalPosition general{0.1123, 0.2347, 0.3571};
    for (const auto& g : groups) {
        const auto images = Images(g.system, g.name, general.x, general.y, general.z);
        EXPECT_EQ(images.size(), g.order) << g.name;
        ASSERT_FALSE(images.empty());
        // The tight tolerance holds because the identity triple comes first and the input already
        // lies inside the cell.
        EXPECT_TRUE(SamePlace(images[0], general, 1e-12)) << g.name;
        for (std::size_t i = 0; i < images.size(); ++i) {
            EXPECT_TRUE(images[i].x >= 0 && images[i].x < 1 && images[i].y >= 0 && images[i].y < 1 &&
                        images[i].z >= 0 && images[i].z < 1)
                << g.name;
            for (std::size_t j = 0; j < i; ++j)
                EXPECT_FALSE(SamePlace(images[i], images[j], 1e-3)) << g.name << " " << i << " " << j;
        }
    }
    // Centring on hexagonal axes: (x, y, z) + (1/3, 2/3, 2/3) is an image.
    EXPECT_TRUE(Contains(Images(kTrig, "r-3m", 0.1, 0.2, 0.3), {0.1 + 1.0 / 3, 0.2 + 2.0 / 3, 0.3 + 2.0 / 3}));
    // Special positions give fewer: the origin of Pm-3m is alone; (0.1, 0.2,
    // 0.3) lies on the mirror y + z = 1/2 of Fd-3m in origin choice 1 (96g),
    // not in origin choice 2; (x, 2x, z) lies on a mirror of P6_3/mmc (12k).
    EXPECT_EQ(Images(kCubic, "pm3m", 0.0, 0.0, 0.0).size(), 1u);
    // Here y + z = 0.2 + 0.3 = 0.5, so the position lies on that mirror and gives half of 192.
    EXPECT_EQ(Images(kCubic, "fd3m", 0.1, 0.2, 0.3).size(), 96u);
    // With z = 0.35, y + z = 0.55, so the position is off the mirror and gives the full 192.
    EXPECT_EQ(Images(kCubic, "fd3m", 0.1, 0.2, 0.35).size(), 192u);
    // The same (0.1, 0.2, 0.3) is general in origin choice 2, whose mirrors lie elsewhere.
    EXPECT_EQ(Images(kCubic, "fd3m_2", 0.1, 0.2, 0.3).size(), 192u);
    EXPECT_EQ(Images(kHex, "p63_mmc", 0.1, 0.2, 0.3).size(), 12u);
}

// Expands only position 1 of three: its eight images take its place, so the list grows from 3 to 3
// - 1 + 8 = 10.
TEST(SpaceGroupExpansion, OnePositionIsReplacedInPlace)
{
    CrystalModel m;
    SiModel(m, kCubic, "fd3m", {{0.9f, 0.9f, 0.9f}, {0.0f, 0.0f, 0.0f}, {0.3f, 0.3f, 0.3f}});
    int inserts = 0;
    // The callback runs once for the one expansion.
    ASSERT_TRUE(ExpandAtomSite(m, kLibrary, 0, 1, [&] { ++inserts; }));
    EXPECT_EQ(inserts, 1);
    const auto sites = Sites(m, 0);
    ASSERT_EQ(sites.size(), 10u);
    // Positions before the expanded one keep their index.
    EXPECT_TRUE(SamePlace(sites[0], {0.9f, 0.9f, 0.9f}));
    EXPECT_TRUE(SamePlace(sites[1], {0, 0, 0}));
    // The old third position moves from index 2 to index 9, after the seven new images.
    EXPECT_TRUE(SamePlace(sites[9], {0.3f, 0.3f, 0.3f}));
}

// Record 0 has the origin (8 images) and a general position (192 images); record 1 holds one O
// site at the cell centre.
TEST(SpaceGroupExpansion, ExpandingAllRecordsExpandsEachOriginalPositionOnce)
{
    CrystalModel m;
    SiModel(m, kCubic, "fd3m", {{0.0f, 0.0f, 0.0f}, {0.1f, 0.2f, 0.35f}});
    m.InsertElement(2, 0.5f, 0.5f, 0.5f, "O");
    m.elementCount = 2;
    // Expands every record, each original position once.
    ASSERT_TRUE(ExpandAllAtomSites(m, kLibrary));
    const auto si = Sites(m, 0);
    // 8 diamond sites, then the 192 images of the general position; no
    // image is expanded again.
    ASSERT_EQ(si.size(), 200u);
    EXPECT_TRUE(SamePlace(si[0], {0, 0, 0}));
    EXPECT_TRUE(SamePlace(si[8], {0.1f, 0.2f, 0.35f}));
    // (1/2, 1/2, 1/2) is site 8b of Fd-3m (origin 1): 8 images.
    EXPECT_EQ(m.elements[1].siteCount, 8);
}

// Expanding every record gives what expanding its positions one at a time
// gives (each original position once, its images in its place), on a
// record of many positions, general and special.
TEST(SpaceGroupExpansion, ExpandingAllRecordsAtOnceEqualsExpandingEachPosition)
{
    // 300 positions: every seventh index (n % 7 == 0) is a special position on the body diagonal
    // at a multiple of 1/8 (n = 14 gives 0.75), and the rest come from linear formulas with x
    // brought into [0, 1) by floor.
    std::vector<Atmcoordi> sites;
    for (int n = 0; n < 300; ++n)
        sites.push_back(n % 7 == 0 ? Atmcoordi{0.125f * (n % 8), 0.125f * (n % 8), 0.125f * (n % 8)}
                                   : Atmcoordi{0.013f * n - std::floor(0.013f * n), 0.4f - 0.0021f * n,
                                               0.77f + 0.0007f * n});
    CrystalModel all, one;
    SiModel(all, kCubic, "fd3m", sites);
    SiModel(one, kCubic, "fd3m", sites);
    int told = 0;
    // The callback runs once for the whole expansion, not once per position.
    ASSERT_TRUE(ExpandAllAtomSites(all, kLibrary, [&] { ++told; }));
    EXPECT_EQ(told, 1);
    // p is the index of the next original position in the growing list. Each expansion replaces
    // one position with its images, so the next original lies (after - before) + 1 further on; the
    // origin at n = 0 gives 8 images, so p becomes 8.
    int p = 0;
    for (std::size_t n = 0; n < sites.size(); ++n) {
        const int before = one.elements[0].siteCount;
        ASSERT_TRUE(ExpandAtomSite(one, kLibrary, 0, p));
        p += one.elements[0].siteCount - before + 1;
    }
    ASSERT_EQ(all.elements[0].siteCount, one.elements[0].siteCount);
    // More than 300 * 48 = 14,400 sites shows that most positions were expanded to large orbits.
    EXPECT_GT(all.elements[0].siteCount, 300 * 48);
    // Equal texts show that both ways give the same sites in the same order.
    EXPECT_EQ(Written(all), Written(one));
    EXPECT_TRUE(Texts().empty());
}

namespace {

// The images by the rule as written: each candidate compared with every
// kept image (IsNewPosition), operators looked up by their strings.
std::vector<FractionalPosition> ImagesByTheRule(const SpaceGroupFile& g, double x, double y, double z)
{
    // Reference expansion for the grid search below: each candidate is written into the next free
    // slot and kept only if IsNewPosition finds no earlier slot within reach; otherwise the next
    // candidate overwrites it.
    const int m = CentringMultiplicity(g.centring);
    std::vector<double> xs(g.triples.size() * m + 1), ys(xs.size()), zs(xs.size());
    int kept = 0;
    auto keep = [&](double u, double v, double w) {
        xs[kept] = u;
        ys[kept] = v;
        zs[kept] = w;
        if (IsNewPosition(kept, xs.data(), ys.data(), zs.data()))
            ++kept;
    };
    // First the written triples, each coordinate evaluated from its operator string.
    for (const auto& t : g.triples) {
        double u = 0, v = 0, w = 0;
        ApplySymmetryOperator(x, y, z, u, t[0]);
        ApplySymmetryOperator(x, y, z, v, t[1]);
        ApplySymmetryOperator(x, y, z, w, t[2]);
        keep(u, v, w);
    }
    // Then the centring shifts of each lattice type; a primitive lattice adds none.
    std::vector<std::array<double, 3>> shifts;
    switch (g.centring) {
    case LatticeCentring::F: shifts = {{0, 0.5, 0.5}, {0.5, 0, 0.5}, {0.5, 0.5, 0}}; break;
    case LatticeCentring::I: shifts = {{0.5, 0.5, 0.5}}; break;
    case LatticeCentring::C: shifts = {{0.5, 0.5, 0}}; break;
    case LatticeCentring::A: shifts = {{0, 0.5, 0.5}}; break;
    case LatticeCentring::B: shifts = {{0.5, 0, 0.5}}; break;
    case LatticeCentring::RhombohedralHexagonal: shifts = {{1.0 / 3, 2.0 / 3, 2.0 / 3}, {2.0 / 3, 1.0 / 3, 1.0 / 3}}; break;
    case LatticeCentring::Primitive: break;
    }
    // Only a coordinate that receives a nonzero shift is wrapped; the images are compared bit for
    // bit below, so the reference must do the same arithmetic as the generator.
    auto shifted = [](double v, double d) {
        if (d != 0.0) {
            v += d;
            WrapIntoCell(v);
        }
        return v;
    };
    // base is fixed before the loops, so shifted images come only from the triple images, never
    // from images that were already shifted.
    const int base = kept;
    for (const auto& s : shifts)
        for (int i = 0; i < base; ++i)
            keep(shifted(xs[i], s[0]), shifted(ys[i], s[1]), shifted(zs[i], s[2]));
    std::vector<FractionalPosition> out;
    for (int i = 0; i < kept; ++i)
        out.push_back({xs[i], ys[i], zs[i]});
    return out;
}

} // namespace

// The grid search of the duplicates finds what comparing every pair finds:
// every group of the library, general and special positions, positions on
// and next to the cell edge and images 0.001 apart.
TEST(SpaceGroupExpansion, TheDuplicateSearchFindsWhatTheRuleFinds)
{
    // The test positions sit on and beside the cell edges, within 0.001 of each other across an
    // edge (0.0005 against 0.9996), at the thirds of hexagonal axes, and outside the cell (-0.25,
    // 1.25).
    const std::vector<std::array<double, 3>> positions = {
        {0, 0, 0},          {0.5, 0.5, 0.5},     {0.125, 0.125, 0.125}, {0.1, 0.2, 0.35},
        {1.0 / 3, 2.0 / 3, 0.25}, {0.0005, 0.9996, 0.5}, {0.9995, 0.0004, 0.25}, {0.0, 0.0009, 0.4995},
        {0.25, 0.2505, 0.0}, {0.3333, 0.6667, 0.0}, {-0.25, 1.25, 0.75},   {0.1234, 0.1244, 0.99999},
        {0.0010, 0.5, 0.75}, {0.4995, 0.5005, 0.001}};
    int groups = 0;
    std::size_t images = 0;
    for (const auto& dir : fs::directory_iterator(kLibrary))
        for (const auto& f : fs::directory_iterator(dir.path())) {
            SpaceGroupFile g;
            ASSERT_TRUE(ParseSpaceGroupFile(orvane_test::ReadFileBytes(f.path()), g)) << f.path();
            // One generator per group, reused for every position.
            EquivalentPositionGenerator generator(g);
            std::vector<FractionalPosition> found;
            for (const auto& p : positions) {
                generator.Generate(p[0], p[1], p[2], found);
                const auto expected = ImagesByTheRule(g, p[0], p[1], p[2]);
                ASSERT_EQ(found.size(), expected.size()) << f.path() << " " << p[0] << " " << p[1] << " " << p[2];
                for (std::size_t i = 0; i < found.size(); ++i)
                    ASSERT_TRUE(found[i].x == expected[i].x && found[i].y == expected[i].y &&
                                found[i].z == expected[i].z)
                        << f.path() << " image " << i;
                images += found.size();
            }
            ++groups;
        }
    // More than 230 files, since extra settings and the rhombohedral groups in two folders add
    // files.
    EXPECT_GT(groups, 230);
    EXPECT_GT(images, 10000u);
}

// More than 10,000,000 positions after the expansion are refused before the
// model changes.
TEST(SpaceGroupExpansion, AnExpansionBeyondTenMillionPositionsIsRefused)
{
    // 52,100 general positions of Fd-3m give 10,003,200 images.
    std::vector<Atmcoordi> sites(52100, Atmcoordi{0.1f, 0.2f, 0.35f});
    CrystalModel m;
    SiModel(m, kCubic, "fd3m", sites);
    const std::string before = Written(m);
    int told = 0;
    // The refusal comes before any change, so the callback never runs and the model's text stays
    // as it was.
    EXPECT_FALSE(ExpandAllAtomSites(m, kLibrary, [&] { ++told; }));
    EXPECT_EQ(told, 0);
    EXPECT_EQ(Texts(), std::vector<std::string>{"Too many positions for the expansion."});
    EXPECT_EQ(Written(m), before);
}

TEST(SpaceGroupExpansion, NamesThatLeaveTheSystemFolderAreRefused)
{
    // A small library: cubic/p1 is a readable group, x lies at the root outside any system folder,
    // and cubic/sub is a folder with a file y inside.
    orvane_test::TempDir root;
    fs::create_directories(root / "cubic");
    const std::string p1 = "1 P1 1\r\n\"x\" \"y\" \"z\"\r\n";
    orvane_test::WriteFileBytes(root / "cubic" / "p1", p1);
    orvane_test::WriteFileBytes(root / "x", p1);      // outside the system folder
    fs::create_directories(root / "cubic" / "sub");   // a folder is no group
    orvane_test::WriteFileBytes(root / "cubic" / "sub" / "y", p1);
    // Each name climbs out of the folder, names a folder, is empty, names the folder itself, or
    // contains a path separator or an absolute path.
    for (const char* name : {"../x", "sub/y", "..", ".", "", "sub\\y", "/etc/passwd", "sub"}) {
        CrystalModel m;
        SiModel(m, kCubic, name, {{0.1f, 0.2f, 0.3f}});
        const std::string before = Written(m);
        orvane_test::Messages().Clear();
        EXPECT_FALSE(ExpandAtomSite(m, root.path().string(), 0, 0)) << name;
        EXPECT_FALSE(ExpandAllAtomSites(m, root.path().string())) << name;
        // Each of the two calls fails with the same two messages, giving four in all.
        EXPECT_EQ(Texts(), (std::vector<std::string>{"Can't open the File.", "Can't open spg file.",
                                                     "Can't open the File.", "Can't open spg file."}))
            << name;
        EXPECT_EQ(Written(m), before) << name;
    }
    CrystalModel m;
    SiModel(m, kCubic, "p1", {{0.1f, 0.2f, 0.3f}});
    // The valid name in the same root expands, so the refusals above come from the names, not from
    // the files.
    EXPECT_TRUE(ExpandAtomSite(m, root.path().string(), 0, 0));
    // A system index outside 0..7 looks in the root itself.
    EXPECT_TRUE(FindSpaceGroupFile(root.path().string(), 9, "x").has_value());
    // p1 exists only under cubic, so a lookup in the root misses it.
    EXPECT_FALSE(FindSpaceGroupFile(root.path().string(), 9, "p1").has_value());
}

TEST(SpaceGroupExpansion, NameDifferingOnlyInCaseIsFound)
{
    // Lookup ignores case in both directions: an upper-case request finds a lower-case file here,
    // and the path returned keeps the name as stored on disk.
    const auto found = FindSpaceGroupFile(kLibrary, kCubic, "Fd3M");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->filename().string(), "fd3m");
    orvane_test::TempDir root;
    fs::create_directories(root / "ort");
    orvane_test::WriteFileBytes(root / "ort" / "Pnma", "62 Pnma 8 x y z -x -y -z");
    const auto mixed = FindSpaceGroupFile(root.path().string(), kOrt, "pnma");
    ASSERT_TRUE(mixed.has_value());
    EXPECT_EQ(mixed->filename().string(), "Pnma");
    // A prefix of a file name is not a match.
    EXPECT_FALSE(FindSpaceGroupFile(root.path().string(), kOrt, "pnm").has_value());
}

TEST(SpaceGroupFile, TokensSeparatorsAndRefusals)
{
    SpaceGroupFile g;
    // Every separator byte; what follows the last needed triple is ignored.
    const std::string mixed = std::string("12\t'c2/m'?4\\\v\f\"x\" 'y' \"z\"\r\n-x?y\0-z\r trailing junk, x,y,z", 54);
    ASSERT_TRUE(ParseSpaceGroupFile(mixed, g));
    EXPECT_EQ(g.symbol, "c2/m");
    EXPECT_EQ(g.centring, LatticeCentring::C);
    EXPECT_EQ(g.positionCount, 4);
    ASSERT_EQ(g.triples.size(), 2u);
    EXPECT_EQ(g.triples[1], (std::array<std::string, 3>{"-x", "y", "-z"}));

    const struct {
        const char* symbol;
        LatticeCentring centring;
    } symbols[] = {{"Fm-3m", LatticeCentring::F},   {"f", LatticeCentring::F},   {"Im-3m", LatticeCentring::I},
                   {"Cmcm", LatticeCentring::C},    {"Amm2", LatticeCentring::A}, {"b", LatticeCentring::B},
                   {"(h)R-3m", LatticeCentring::RhombohedralHexagonal},          {"(R-3m", LatticeCentring::Primitive},
                   {"R-3m", LatticeCentring::Primitive}, {"P1", LatticeCentring::Primitive}};
    for (const auto& s : symbols)
        EXPECT_EQ(CentringOfSymbol(s.symbol), s.centring) << s.symbol;

    const char* refused[] = {
        "",                               // no header
        "1 P1",                           // no count
        "1 P1 1",                         // no triple
        "1 P1 1 x y",                     // the triple stops early
        "1 P1 1 x,y,z",                   // commas belong to the token
        "1 P1 1 x y Z",                   // case matters
        "1 P1 2 x y z 1/3+x y z",         // thirds only along z
        "1 P1 xyz x y z",                 // a count without digits is 0
        "5 F 3 x y z",                    // 3 / 4 = 0 triples
        "1 P1 999999999999999999 x y z",  // far more triples than written
    };
    for (const char* text : refused) {
        std::string why;
        // Each refusal must also give a reason.
        EXPECT_FALSE(ParseSpaceGroupFile(text, g, &why)) << text;
        EXPECT_FALSE(why.empty()) << text;
    }
    // A token of 256 bytes within the needed triples is refused.
    EXPECT_FALSE(ParseSpaceGroupFile("1 P1 1 " + std::string(256, 'x') + " y z", g));
    EXPECT_TRUE(ParseSpaceGroupFile("1 P1 1 x y z " + std::string(300, 'q'), g)); // after the triples
}

TEST(SpaceGroupFile, UnreadableGroupLeavesTheModelUnchanged)
{
    orvane_test::TempDir root;
    fs::create_directories(root / "tric");
    // A file with a token that is not an operator, and a file with a count of zero; a third name
    // has no file.
    orvane_test::WriteFileBytes(root / "tric" / "bad", "2 P-1 2 x y z -x -y -q");
    orvane_test::WriteFileBytes(root / "tric" / "none", "2 P-1 0");
    for (const char* name : {"bad", "none", "missing"}) {
        CrystalModel m;
        SiModel(m, kTric, name, {{0.1f, 0.2f, 0.3f}, {0.4f, 0.5f, 0.6f}});
        const std::string before = Written(m);
        orvane_test::Messages().Clear();
        int n = -1;
        // The count lookup fails without touching n.
        EXPECT_FALSE(CountSpaceGroupPositions(root.path().string(), kTric, name, n));
        EXPECT_EQ(n, -1);
        EXPECT_FALSE(ExpandAllAtomSites(m, root.path().string()));
        // One message from the count lookup, then two from the expansion.
        EXPECT_EQ(Texts(), (std::vector<std::string>{"Can't open the File.", "Can't open the File.",
                                                     "Can't open spg file."}))
            << name;
        EXPECT_EQ(Written(m), before);
    }
    int n = 0;
    // The count is the full order of Fd-3m, not the number of triples written in the file.
    EXPECT_TRUE(CountSpaceGroupPositions(kLibrary, kCubic, "fd3m", n));
    EXPECT_EQ(n, 192);
}
