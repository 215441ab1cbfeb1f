// The crystal text format: reading, writing and the in-place section
// rewriters, on texts in memory.

#include <array>
#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "german_locale.h"
#include "havrel/core/crystal_text.h"
#include "havrel/core/text_format.h"
#include "temp_dir.h"

namespace {

using Triple = std::array<float, 3>;

// Flattens a parsed record's positions into float triples so that whole lists compare exactly.
std::vector<Triple> Sites(const CrystalTextRecord& r)
{
    std::vector<Triple> out;
    for (const Atmcoordi& a : r.sites)
        out.push_back({a.x, a.y, a.z});
    return out;
}

// A two-record structure file body with the given trailing text; the
// positions of record 1 are (0.1, 0.2, 0.5) and (0.6, 0.7, 0.25), record 2
// holds (0.3, 0.4, 0.75).
std::string Structure(const std::string& trailing, const char* cell = "a=4.00000\r\nb=5.00000\r\nc=10.00000\r\n")
{
    // Builds a CRLF file: crystal system 5, space group p4/mmm, two records, the cell lines, three
    // right angles, then each record's position count, element, occupancy, Debye factor, caption
    // and position lines. `trailing` follows the last position line, and `cell` lets a test change
    // the edges.
    return std::string("5\r\np4/mmm\r\n2\r\n") + cell +
           "alp=90.00\r\nbeta=90.00\r\ngam=90.00\r\n"
           "NO of atomic sites: 2\r\nElement: Ti\r\nSite ocp.: 1.00\r\nDby fctr.: 0.5000\r\n"
           "Atomic coordinate( x  y  z)\r\n0.10000   0.20000   0.50000\r\n0.60000   0.70000   0.25000\r\n"
           "NO of atomic sites: 1\r\nElement: O\r\nSite ocp.: 0.50\r\nDby fctr.: 1.2500\r\n"
           "Atomic coordinate( x  y  z)\r\n0.30000   0.40000   0.75000\r\n" +
           trailing;
}

// A failed parse fails the calling test with the parser's reason. The partly filled result is
// still returned, so the test can go on.
CrystalText Parse(const std::string& text, CrystalReadMode mode = CrystalReadMode::StartUp)
{
    CrystalText t;
    std::string why;
    EXPECT_TRUE(ParseCrystalText(text, mode, t, &why)) << why;
    return t;
}

bool EndsWith(const std::string& s, const std::string& suffix)
{
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Two operators of three rows each: the identity, and a half turn about z that negates x and y.
const char* kTwoOperators = "MTRIXn\r\n2\r\n1 0 0\r\n0 1 0\r\n0 0 1\r\n-1 0 0\r\n0 -1 0\r\n0 0 1\r\n";

// A model with a skew cell and two records.
void SampleModel(CrystalModel& m)
{
    // The angles are held in radians and converted with this fixed constant. They are whole or
    // quarter degrees, so their degree text is exact.
    m.crystalSystem = 6;
    m.spaceGroup = "p-1 ";
    m.a = 4.12345;
    m.b = 5.5;
    m.c = 7.25;
    m.alpha = 80.0 * 3.1415926535 / 180.0;
    m.beta = 95.5 * 3.1415926535 / 180.0;
    m.gamma = 105.25 * 3.1415926535 / 180.0;
    m.NewElm(2);
    m.elementCount = 2;
    // Record 0 mixes negative values and values beyond 0..1. Record 1 uses only its first triple.
    const Triple sites[2][3] = {{{0.125f, 0.25f, -0.5f}, {0.99999f, 0.0f, 0.33333f}, {1.5f, -1.25f, 0.0625f}},
                                {{0.0f, 0.5f, 0.5f}, {}, {}}};
    const int counts[2] = {3, 1};
    const char* names[2] = {"Ba", "Cu"};
    for (int i = 0; i < 2; ++i) {
        SetElementName(m.elements[i], names[i]);
        m.elements[i].siteCount = counts[i];
        m.elements[i].occupancy = i ? 0.75f : 1.0f;
        m.elements[i].debyeB = i ? 0.1234f : 2.5f;
        // One-based record number, as in the model tests.
        m.NewAtmCd(i + 1, counts[i]);
        for (int p = 0; p < counts[i]; ++p)
            m.elements[i].sites[p] = Atmcoordi{sites[i][p][0], sites[i][p][1], sites[i][p][2]};
    }
}

} // namespace

// The default writer must reproduce the shipped Si.txt byte for byte. Any change in number format,
// order or line ends of the writer shows up here first.
TEST(CrystalText, TheShippedSiliconFileIsTheBuiltInModelWritten)
{
    CrystalModel si;
    SetSiliconModel(si);
    const std::string shipped = orvane_test::ReadFileBytes(std::string(ORVANE_SOURCE_DATA_DIR) + "/Crystal/Si.txt");
    EXPECT_EQ(FormatCrystalText(si, {}), shipped);
}

TEST(CrystalText, WrittenThenReadGivesTheSameModel)
{
    CrystalModel m;
    SampleModel(m);
    // A default write followed by a start-up read and ApplyCrystalText must return the model to
    // within the precision the text holds.
    const CrystalText t = Parse(FormatCrystalText(m, {}));
    CrystalModel back;
    ApplyCrystalText(t, back);
    EXPECT_EQ(back.crystalSystem, 6);
    EXPECT_EQ(back.spaceGroup, "p-1 ");
    // The tolerances follow the printed digits: 5e-6 for lengths and positions, 0.005 for
    // occupancy and 5e-5 for B.
    EXPECT_NEAR(back.a, 4.12345, 5e-6);
    EXPECT_NEAR(back.c, 7.25, 5e-6);
    const double deg = 3.1415926535 / 180.0;
    EXPECT_NEAR(back.alpha, 80.0 * deg, 1e-12);
    EXPECT_NEAR(back.beta, 95.5 * deg, 1e-12);
    EXPECT_NEAR(back.gamma, 105.25 * deg, 1e-12);
    // The cell is far below 30 angstrom and no cluster section was written, so the applied model
    // is not a cluster.
    EXPECT_EQ(back.clusterFlag, 0);
    ASSERT_EQ(back.elementCount, 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_STREQ(back.elements[i].name, m.elements[i].name);
        EXPECT_NEAR(back.elements[i].occupancy, m.elements[i].occupancy, 0.005);
        EXPECT_NEAR(back.elements[i].debyeB, m.elements[i].debyeB, 5e-5);
        ASSERT_EQ(back.elements[i].siteCount, m.elements[i].siteCount);
        for (int p = 0; p < m.elements[i].siteCount; ++p) {
            EXPECT_NEAR(back.elements[i].sites[p].x, m.elements[i].sites[p].x, 5e-6);
            EXPECT_NEAR(back.elements[i].sites[p].y, m.elements[i].sites[p].y, 5e-6);
            EXPECT_NEAR(back.elements[i].sites[p].z, m.elements[i].sites[p].z, 5e-6);
        }
    }
}

TEST(CrystalText, ASupercellComesBackWithEveryRepetition)
{
    CrystalModel m;
    SampleModel(m);
    CrystalWriteOptions o;
    o.supercell[0] = 2;
    o.supercell[1] = 2;
    o.supercell[2] = 1;
    // A 2 x 2 x 1 supercell doubles a and b (5.5 to 11) and keeps c. Each record's positions are
    // multiplied by four: 3 to 12 and 1 to 4.
    const CrystalText t = Parse(FormatCrystalText(m, o));
    EXPECT_NEAR(t.a, 2 * 4.12345, 5e-6);
    EXPECT_NEAR(t.b, 11.0, 5e-6);
    EXPECT_NEAR(t.c, 7.25, 5e-6);
    ASSERT_EQ(t.records.size(), 2u);
    ASSERT_EQ(t.records[0].sites.size(), 12u);
    // Position after position, then ix, iy (iz fastest, here 1).
    const Atmcoordi& p = m.elements[0].sites[2];
    const std::vector<Triple> got = Sites(t.records[0]);
    // Each position's four copies follow one another, so those of position 2 start at index 2 x 4
    // = 8. Each copy is (p + i) / n: x = 1.5 with ix = 1 gives 1.25.
    int k = 8;
    for (int ix = 0; ix < 2; ++ix)
        for (int iy = 0; iy < 2; ++iy, ++k) {
            EXPECT_NEAR(got[k][0], (p.x + ix) / 2.0, 5e-6);
            EXPECT_NEAR(got[k][1], (p.y + iy) / 2.0, 5e-6);
            EXPECT_NEAR(got[k][2], p.z, 5e-6);
        }
    EXPECT_EQ(t.records[1].sites.size(), 4u);
}

TEST(CrystalText, WriterVariantsAndTheClusterSection)
{
    CrystalModel m;
    SampleModel(m);
    CrystalWriteOptions save;
    // The save writer prints B with four decimals and ends each unit line with "\n\r\n". 30.12346
    // is rounded to 30.1235, and that rounded value is what reads back.
    save.writeCluster = true;
    save.unitX = 40.0;
    save.unitY = 30.12346;
    const std::string s = FormatCrystalText(m, save);
    EXPECT_NE(s.find("\r\nDby fctr.: 2.5000\r\n"), std::string::npos);
    EXPECT_TRUE(EndsWith(s, "Cluster\r\nunit X (in A) = 40.0000\n\r\nunit Y (in A) = 30.1235\n\r\n"));
    const CrystalText t = Parse(s);
    EXPECT_TRUE(t.isCluster);
    EXPECT_EQ(t.unitX, 40.0);
    EXPECT_EQ(t.unitY, 30.1235);

    CrystalWriteOptions supercell;
    // The supercell export writes space group p1 and right angles whatever the model holds. It
    // prints B with two decimals and ends the unit lines in plain CRLF. unitY is left at its
    // default and prints 0.0000.
    supercell.writer = CrystalWriter::SupercellExport;
    supercell.unitX = 8.0;
    const std::string e = FormatCrystalText(m, supercell);
    EXPECT_EQ(e.substr(0, 14), "6\r\np1\r\n2\r\na=4.");
    EXPECT_NE(e.find("alp=90.00\r\nbeta=90.00\r\ngam=90.00\r\n"), std::string::npos);
    EXPECT_NE(e.find("\r\nDby fctr.: 2.50\r\n"), std::string::npos);
    EXPECT_TRUE(EndsWith(e, "\r\nCluster\r\nunit X (in A) = 8.0000\r\nunit Y (in A) = 0.0000\r\n"));

    CrystalWriteOptions cluster;
    // The cluster export has the save writer's "\n\r\n" unit lines but not its unit values: both
    // print 0.0000 here.
    cluster.writer = CrystalWriter::ClusterExport;
    const std::string c = FormatCrystalText(m, cluster);
    EXPECT_TRUE(EndsWith(c, "\r\nCluster\r\nunit X (in A) = 0.0000\n\r\nunit Y (in A) = 0.0000\n\r\n"));
}

TEST(CrystalText, PositionLinesSplitAtBlanksCommasAndTabs)
{
    struct Case {
        const char* line;
        Triple xyz;
    };
    // Empty fields between separators are skipped, a fourth value is ignored, missing values are
    // 0, and a word that is no number counts as 0. "abc 0.5 x" therefore gives (0, 0.5, 0), and an
    // empty line gives the origin.
    const Case cases[] = {
        {"0.1,0.2,0.3", {0.1f, 0.2f, 0.3f}},
        {"0.1 0.2", {0.1f, 0.2f, 0.0f}},
        {"\t0.1,, 0.2\t\t0.3  9", {0.1f, 0.2f, 0.3f}},
        {"-1.5e-1   2.   .25", {-0.15f, 2.0f, 0.25f}},
        {"abc 0.5 x", {0.0f, 0.5f, 0.0f}},
        {"", {0.0f, 0.0f, 0.0f}},
    };
    for (const Case& c : cases) {
        // The smallest readable file: one carbon record with a single position line.
        const std::string text = std::string("0\r\np1\r\n1\r\na=1\r\nb=1\r\nc=1\r\nalp=90\r\nbeta=90\r\ngam=90\r\n"
                                             "NO of atomic sites: 1\r\nElement: C\r\nSite ocp.: 1\r\nDby fctr.: 0\r\n"
                                             "Atomic coordinate( x  y  z)\r\n") +
                                 c.line + "\r\n";
        const CrystalText t = Parse(text);
        ASSERT_EQ(t.records.size(), 1u);
        EXPECT_EQ(Sites(t.records[0]), std::vector<Triple>{c.xyz}) << c.line;
    }
}

TEST(CrystalText, TrailingSectionLayouts)
{
    struct Case {
        const char* name;
        std::string trailing;
        CrystalReadMode mode;
        bool cluster;
        std::optional<double> unitX, unitY;
        std::optional<std::string> mag, size;
        std::size_t firstRecordSites;
    };
    // The viewer section as the rewriter writes it, values kept as text.
    const std::string viewer = "3D Viewer\r\nMag = 1.50\r\nsize = 4\r\n";
    // The unit lines as the save writer ends them, with "\n\r\n".
    const std::string units = "Cluster\r\nunit X (in A) = 40.0000\n\r\nunit Y (in A) = 30.0000\n\r\n";
    const auto S = CrystalReadMode::StartUp;
    const auto O = CrystalReadMode::Open;
    // Each case fixes how the reader takes the text behind the positions. Absent optionals mean
    // that section was not found, and a first-record count of 4 means kTwoOperators doubled its
    // two positions. Only "Cluster" with a capital opens a cluster section, and a unit X line
    // alone is enough.
    const std::vector<Case> cases = {
        {"nothing", "", S, false, {}, {}, {}, {}, 2},
        {"viewer", viewer, S, false, {}, {}, "1.50", "4", 2},
        {"cluster", units, S, true, 40.0, 30.0, {}, {}, 2},
        {"cluster, viewer", units + viewer, S, true, 40.0, 30.0, "1.50", "4", 2},
        {"cluster, viewer, operators", units + viewer + kTwoOperators, S, true, 40.0, 30.0, "1.50", "4", 4},
        {"viewer, cluster", viewer + units, S, true, 40.0, 30.0, "1.50", "4", 2},
        {"two lines, operators", std::string("x\r\n\r\ny\r\n") + kTwoOperators, S, false, {}, {}, {}, {}, 4},
        {"line, viewer, operators", "x\r\n" + viewer + kTwoOperators, S, false, {}, {}, "1.50", "4", 4},
        {"operators first", kTwoOperators, S, false, {}, {}, {}, {}, 2},
        {"cluster, operators", units + kTwoOperators, S, true, 40.0, 30.0, {}, {}, 2},
        {"lower-case cluster", "cluster\r\nunit X (in A) = 40.0\r\n", S, false, {}, {}, {}, {}, 2},
        {"unit X only, viewer", "Cluster\r\nunit X (in A) = 12.5\r\n" + viewer, S, true, 12.5, {}, "1.50", "4", 2},
        // After the viewer of an incomplete cluster section start-up stops;
        // the Open command goes on to the next line and an operator block.
        {"start-up stops at the viewer", "Cluster\r\nunit X (in A) = 12.5\r\n" + viewer + "x\r\n" + kTwoOperators, S,
         true, 12.5, {}, "1.50", "4", 2},
        {"Open goes on", "Cluster\r\nunit X (in A) = 12.5\r\n" + viewer + "x\r\n" + kTwoOperators, O, true, 12.5, {},
         "1.50", "4", 4},
        {"ends inside the viewer", "3D Viewer\r\nMag = 2", S, false, {}, {}, "2", {}, 2},
        {"short viewer lines", "3D Viewer\r\nMag\r\nsize\r\n", S, false, {}, {}, "", "", 2},
    };
    for (const Case& c : cases) {
        const CrystalText t = Parse(Structure(c.trailing), c.mode);
        EXPECT_EQ(t.isCluster, c.cluster) << c.name;
        EXPECT_EQ(t.unitX, c.unitX) << c.name;
        EXPECT_EQ(t.unitY, c.unitY) << c.name;
        EXPECT_EQ(t.viewerMagText, c.mag) << c.name;
        EXPECT_EQ(t.viewerSizeText, c.size) << c.name;
        // Comparing the optionals checks presence as well as value, so a section found where none
        // was expected fails too.
        EXPECT_EQ(t.records[0].sites.size(), c.firstRecordSites) << c.name;
    }

    // A cell above 30 angstrom on every edge is a cluster; the line after
    // the positions is passed over, so a viewer section there is not read.
    const CrystalText big = Parse(Structure(viewer, "a=40.0\r\nb=40.0\r\nc=31.0\r\n"));
    EXPECT_TRUE(big.isCluster);
    EXPECT_FALSE(big.viewerMagText);
    CrystalModel m;
    m.zoneAxis[0] = 1;
    m.zoneAxis[2] = 0;
    // Applying a cluster text sets clusterFlag and replaces the earlier zone axis (1, ?, 0) with
    // (0, 0, 1).
    ApplyCrystalText(big, m);
    EXPECT_EQ(m.clusterFlag, 1);
    EXPECT_EQ((std::array<int32_t, 3>{m.zoneAxis[0], m.zoneAxis[1], m.zoneAxis[2]}), (std::array<int32_t, 3>{0, 0, 1}));
}

TEST(CrystalText, OperatorBlocksExpandEveryRecord)
{
    // Each position is followed by its images in operator order, and the same operators expand
    // every record.
    const CrystalText t = Parse(Structure(std::string("\r\n\r\n") + "x\r\ny\r\n" + kTwoOperators));
    EXPECT_EQ(Sites(t.records[0]),
              (std::vector<Triple>{{0.1f, 0.2f, 0.5f}, {-0.1f, -0.2f, 0.5f}, {0.6f, 0.7f, 0.25f}, {-0.6f, -0.7f, 0.25f}}));
    EXPECT_EQ(Sites(t.records[1]), (std::vector<Triple>{{0.3f, 0.4f, 0.75f}, {-0.3f, -0.4f, 0.75f}}));

    // k = 0 leaves the records without positions.
    const CrystalText none = Parse(Structure("x\r\ny\r\nMTRIXn\r\n0\r\n"));
    EXPECT_TRUE(none.records[0].sites.empty());

    // Helical: identity in-plane, m33 = 0, rise 2.0, three repeats, c = 10.
    const std::string helical = "x\r\ny\r\nHelical MTRIXn\r\n1\r\nRise (angstrom): 2.0\r\n" + std::string(32, '.') +
                                "3\r\n1 0 0\r\n0 1 0\r\n0 0 0\r\n";
    const CrystalText h = Parse(Structure(helical));
    ASSERT_EQ(h.records[1].sites.size(), 3u);
    EXPECT_EQ(h.records[1].sites[0].x, 0.3f);
    EXPECT_EQ(h.records[1].sites[2].y, 0.4f);
    // x and y stay as they are and each repeat lowers z by rise / c = 2.0 / 10 = 0.2: record 1
    // goes 0.75, 0.55, 0.35 and record 0 goes 0.5, 0.3, 0.1.
    EXPECT_NEAR(h.records[1].sites[0].z, 0.75f, 1e-7);
    EXPECT_NEAR(h.records[1].sites[1].z, 0.55f, 1e-7);
    EXPECT_NEAR(h.records[1].sites[2].z, 0.35f, 1e-7);
    EXPECT_NEAR(h.records[0].sites[0].z, 0.5f, 1e-7);
    EXPECT_NEAR(h.records[0].sites[1].z, 0.3f, 1e-7);
    EXPECT_NEAR(h.records[0].sites[2].z, 0.1f, 1e-7);

    // A repeat count outside 1 .. 10 counts as 1, at start-up as in the
    // Open command: a file the Open command takes must not be one that the
    // next start cannot read.
    for (const char* repeat : {"20", "0", "-3", "33554432", "2000000000"})
        for (CrystalReadMode mode : {CrystalReadMode::Open, CrystalReadMode::StartUp}) {
            const std::string many = "x\r\ny\r\nHelical MTRIXn\r\n1\r\nRise (angstrom): 2.0\r\n" +
                                     std::string(32, '.') + repeat + "\r\n1 0 0\r\n0 1 0\r\n0 0 0\r\n";
            EXPECT_EQ(Parse(Structure(many), mode).records[1].sites.size(), 1u) << repeat;
        }
}

TEST(CrystalText, BrokenFilesAreRefusedAndNeverLoop)
{
    const std::string good = Structure("");
    // Returns the good text with the first occurrence of `from` replaced by `to`.
    auto replaced = [&good](const std::string& from, const std::string& to) {
        std::string s = good;
        return s.replace(s.find(from), from.size(), to);
    };
    struct Case {
        const char* name;
        std::string text;
    };
    // Each case has a count that runs past the text, a cell without volume, or a value that does
    // not fit single precision. For counts up to 2147483647 the parser must stop at the end of the
    // text rather than keep reading.
    const std::vector<Case> cases = {
        {"empty", ""},
        {"header cut", good.substr(0, good.find("gam="))},
        {"record cut", good.substr(0, good.find("Element: O"))},
        {"positions cut", good.substr(0, good.find("0.60000"))},
        {"no caption or positions", good.substr(0, good.find("Atomic coordinate"))},
        {"huge record count", "0\r\np1\r\n2147483647\r\na=1\r\nb=1\r\nc=1\r\nalp=90\r\nbeta=90\r\ngam=90\r\n"},
        {"negative record count", "0\r\np1\r\n-2\r\na=1\r\nb=1\r\nc=1\r\nalp=90\r\nbeta=90\r\ngam=90\r\n"},
        {"huge position count", "0\r\np1\r\n1\r\na=1\r\nb=1\r\nc=1\r\nalp=90\r\nbeta=90\r\ngam=90\r\n"
                                "NO of atomic sites: 2000000000\r\nElement: C\r\nSite ocp.: 1\r\nDby fctr.: 0\r\n"
                                "Atomic coordinate( x  y  z)\r\n0 0 0\r\n"},
        {"negative position count", "0\r\np1\r\n1\r\na=1\r\nb=1\r\nc=1\r\nalp=90\r\nbeta=90\r\ngam=90\r\n"
                                    "NO of atomic sites: -1\r\nElement: C\r\nSite ocp.: 1\r\nDby fctr.: 0\r\n"
                                    "Atomic coordinate( x  y  z)\r\n"},
        {"operator count missing", Structure("x\r\ny\r\nMTRIXn")},
        {"operator rows missing", Structure("x\r\ny\r\nMTRIXn\r\n3\r\n1 0 0\r\n\r\n\r\n0 1 0\r\n")},
        {"huge operator count", Structure("x\r\ny\r\nMTRIXn\r\n1000000000\r\n1 0 0\r\n")},
        {"negative operator count", Structure("x\r\ny\r\nMTRIXn\r\n-1\r\n")},
        {"helical block cut", Structure("x\r\ny\r\nHelical MTRIXn\r\n1\r\n")},
        {"huge helical operator count", Structure("x\r\ny\r\nHelical MTRIXn\r\n2000000000\r\nRise (angstrom): 2.0\r\n" +
                                                  std::string(32, '.') + "2\r\n1 0 0\r\n0 1 0\r\n0 0 0\r\n")},
        // Cells without volume: no reciprocal lattice, NaN lengths.
        {"flat cell", "0\r\np1\r\n0\r\na=5\r\nb=5\r\nc=5\r\nalp=10\r\nbeta=10\r\ngam=170\r\n"},
        {"three angles of 120", "0\r\np1\r\n0\r\na=5\r\nb=5\r\nc=5\r\nalp=120\r\nbeta=120\r\ngam=120\r\n"},
        {"zero edge", "0\r\np1\r\n0\r\na=0\r\nb=5\r\nc=5\r\nalp=90\r\nbeta=90\r\ngam=90\r\n"},
        {"negative edge", "0\r\np1\r\n0\r\na=5\r\nb=-5\r\nc=5\r\nalp=90\r\nbeta=90\r\ngam=90\r\n"},
        {"angle that is no number", "0\r\np1\r\n0\r\na=5\r\nb=5\r\nc=5\r\nalp=ninety\r\nbeta=90\r\ngam=90\r\n"},
        {"infinite cell", "0\r\np1\r\n0\r\na=1e999\r\nb=1\r\nc=1\r\nalp=90\r\nbeta=90\r\ngam=90\r\n"},
        // Site records and operators hold single precision: a value beyond it
        // would reach the model as infinity.
        {"position beyond single precision", replaced("0.70000", "1e39")},
        {"infinite position", replaced("0.25000", "1e999")},
        {"occupancy beyond single precision", replaced("Site ocp.: 0.50", "Site ocp.: 5e38")},
        {"B beyond single precision", replaced("Dby fctr.: 1.2500", "Dby fctr.: -1e40")},
        {"operator beyond single precision", Structure("x\r\ny\r\nMTRIXn\r\n1\r\n1e39 0 0\r\n0 1 0\r\n0 0 1\r\n")},
        {"image beyond single precision", Structure("x\r\ny\r\nMTRIXn\r\n1\r\n3e38 3e38 0\r\n0 1 0\r\n0 0 1\r\n")},
        {"helical rise beyond single precision",
         Structure("x\r\ny\r\nHelical MTRIXn\r\n1\r\nRise (angstrom): 1e39\r\n" + std::string(32, '.') +
                   "2\r\n1 0 0\r\n0 1 0\r\n0 0 0\r\n")},
    };
    for (const Case& c : cases) {
        CrystalText t;
        // A marker value: a refused text must leave the output exactly as it was, not half filled.
        t.spaceGroup = "untouched";
        std::string why;
        EXPECT_FALSE(ParseCrystalText(c.text, CrystalReadMode::StartUp, t, &why)) << c.name;
        EXPECT_FALSE(why.empty()) << c.name;
        EXPECT_EQ(t.spaceGroup, "untouched") << c.name;
    }
}

TEST(CrystalText, LineEndsAndLongLines)
{
    const std::string crlf = Structure("3D Viewer\r\nMag = 1.50\r\nsize = 4\r\n");
    std::string lf, cr;
    // Turns each CRLF into a lone LF or a lone CR; the ++i steps over the '\n' of the pair.
    for (std::size_t i = 0; i < crlf.size(); ++i) {
        if (crlf.compare(i, 2, "\r\n") == 0) {
            lf += '\n';
            cr += '\r';
            ++i;
        } else {
            lf += crlf[i];
            cr += crlf[i];
        }
    }
    const CrystalText a = Parse(crlf), b = Parse(lf), c = Parse(cr);
    // All three line-end styles must give the same space group, positions and viewer size.
    for (const CrystalText* t : {&b, &c}) {
        EXPECT_EQ(t->spaceGroup, "p4/mmm");
        EXPECT_EQ(Sites(t->records[0]), Sites(a.records[0]));
        EXPECT_EQ(Sites(t->records[1]), Sites(a.records[1]));
        EXPECT_EQ(t->viewerSizeText, "4");
    }

    // A long line is one line: it does not push its rest into the next one.
    std::string longLines = crlf;
    const std::string firstPosition = "0.10000   0.20000   0.50000";
    // 200 blanks and a surplus "9 9 9" stay on the first position line. The second position and
    // the record that follows still read unchanged.
    longLines.replace(longLines.find(firstPosition), firstPosition.size(),
                      firstPosition + std::string(200, ' ') + "9 9 9");
    // The parsed record keeps the long name. Applying it to the model cuts it to seven characters,
    // "Tixxxxx", and B = 0.5 shows the lines after the name stayed in place.
    longLines.replace(longLines.find("Element: Ti"), 11, "Element: Ti" + std::string(100, 'x'));
    const CrystalText d = Parse(longLines);
    EXPECT_EQ(Sites(d.records[0]), Sites(a.records[0]));
    EXPECT_EQ(d.records[0].name.substr(0, 2), "Ti");
    EXPECT_EQ(d.records[0].debyeB, 0.5f);
    CrystalModel m;
    ApplyCrystalText(d, m);
    EXPECT_STREQ(m.elements[0].name, "Tixxxxx");
    EXPECT_EQ(m.elements[0].siteCount, 2);
}

TEST(CrystalText, OpenTakesOnlyAnEffectiveHeader)
{
    EXPECT_TRUE(CrystalHeaderIsEffective(Parse(Structure(""))));
    // A header that declares no records is not effective, even with a valid cell.
    EXPECT_FALSE(CrystalHeaderIsEffective(Parse("0\r\np1\r\n0\r\na=1\r\nb=1\r\nc=1\r\nalp=90\r\nbeta=90\r\ngam=90\r\n")));
}

TEST(CrystalText, ViewerTextsAreKeptInRangeAtStartUp)
{
    struct Case {
        const char* mag;
        const char* size;
        const char* magAfter;
        const char* sizeAfter;
    };
    // Empty or out-of-range texts become "0.3" for Mag and "3" for size. The bounds 0.1 and 30 for
    // Mag and 1 and 30 for size are kept, and in-range texts such as "3.7" stay as written.
    const Case cases[] = {{"45", "4", "0.3", "4"},   {"1.50", "3.7", "1.50", "3.7"}, {"0.05", "31", "0.3", "3"},
                          {"", "", "0.3", "3"},       {"30", "30", "30", "30"},       {"0.1", "1", "0.1", "1"}};
    for (const Case& c : cases) {
        std::string mag = c.mag, size = c.size;
        KeepViewerTextsInRange(mag, size);
        EXPECT_EQ(mag, c.magAfter) << c.mag;
        EXPECT_EQ(size, c.sizeAfter) << c.size;
    }
}

TEST(CrystalText, ViewerSectionRewrite)
{
    // No section: appended, also after a last line without a line end.
    const std::string plain = Structure("");
    // A missing section is appended with CRLF. Writing the same values again leaves the text
    // unchanged.
    const std::string added = RewriteViewerSection(plain, 0.3, 3);
    EXPECT_EQ(added, plain + "3D Viewer\r\nMag = 0.30\r\nsize = 3\r\n");
    EXPECT_EQ(RewriteViewerSection(added, 0.3, 3), added);
    // A last line without a line end first gets "\r\n", so the section starts on its own line.
    EXPECT_EQ(RewriteViewerSection("x", 1, 2), "x\r\n3D Viewer\r\nMag = 1.00\r\nsize = 2\r\n");

    // A value whose length changes moves nothing else.
    const std::string units = "Cluster\r\nunit X (in A) = 40.0000\n\r\nunit Y (in A) = 30.0000\n\r\n";
    const std::string before = Structure("3D Viewer\nMag = 0.50\nsize = 3\n" + units);
    // Only the value lines are rewritten and given CRLF: "3D Viewer\n" keeps its LF and the
    // cluster lines after it are untouched. Mag is written with two decimals, 12.345 as "12.35".
    const std::string after = RewriteViewerSection(before, 12.345, 15);
    EXPECT_EQ(after, Structure("3D Viewer\nMag = 12.35\r\nsize = 15\r\n" + units));
    EXPECT_EQ(RewriteViewerSection(after, 12.345, 15), after);
    const CrystalText t = Parse(after, CrystalReadMode::Open);
    EXPECT_EQ(t.unitX, 40.0);

    // The section's name is found in any case.
    const std::string lower = "3d viewer\r\nMag = 1.00\r\nsize = 2\r\n";
    // Equal values in a lower-case section leave the text as it is.
    EXPECT_EQ(RewriteViewerSection(lower, 1, 2), lower);

    // A section without its lines gets them.
    EXPECT_EQ(RewriteViewerSection("3D Viewer", 2, 5), "3D Viewer\r\nMag = 2.00\r\nsize = 5\r\n");
    // A missing Mag line goes directly after the section name, ahead of the existing size line.
    EXPECT_EQ(RewriteViewerSection("3D Viewer\r\nsize = 5\r\nX\r\n", 2, 5),
              "3D Viewer\r\nMag = 2.00\r\nsize = 5\r\nX\r\n");
}

TEST(CrystalText, ClusterUnitRewrite)
{
    CrystalModel m;
    SampleModel(m);
    CrystalWriteOptions o;
    o.writeCluster = true;
    o.unitX = 40.0;
    o.unitY = 30.0;
    const std::string saved = FormatCrystalText(m, o) + "3D Viewer\r\nMag = 0.30\r\nsize = 3\r\n";
    const std::string changed = RewriteClusterUnits(saved, 123.45678, 7.0);
    std::string expected = saved;
    // Each span is 24 characters: 16 for "unit X (in A) = ", 7 for the value and 1 for the "\n".
    // The new values are written with four decimals and CRLF.
    expected.replace(expected.find("unit X (in A) = 40.0000\n"), 24, "unit X (in A) = 123.4568\r\n");
    expected.replace(expected.find("unit Y (in A) = 30.0000\n"), 24, "unit Y (in A) = 7.0000\r\n");
    EXPECT_EQ(changed, expected);
    EXPECT_EQ(RewriteClusterUnits(changed, 123.45678, 7.0), changed);
    const CrystalText t = Parse(changed);
    EXPECT_EQ(t.unitX, 123.4568);
    EXPECT_EQ(t.unitY, 7.0);
    // The viewer section behind the unit lines still reads the same after the rewrite.
    EXPECT_EQ(t.viewerMagText, "0.30");

    // Neither "Cluster" nor "unit X": a readable cluster section is appended.
    const std::string bare = FormatCrystalText(m, {});
    // Text with neither "Cluster" nor a unit X line gets a section appended that the reader takes
    // as a cluster.
    const CrystalText appended = Parse(RewriteClusterUnits(bare, 20.0, 10.0));
    EXPECT_TRUE(appended.isCluster);
    EXPECT_EQ(appended.unitX, 20.0);
    EXPECT_EQ(appended.unitY, 10.0);

    // "cluster" in lower case is found; missing unit lines are put after it.
    EXPECT_EQ(RewriteClusterUnits("x\r\ncluster\r\n3D Viewer\r\n", 1, 2),
              "x\r\ncluster\r\nunit X (in A) = 1.0000\r\nunit Y (in A) = 2.0000\r\n3D Viewer\r\n");
    // A line holding "unit X" anywhere is the unit X line.
    EXPECT_EQ(RewriteClusterUnits("the unit X (in A) = 5\r\n\r\nunit Y (in A) = 2.0000\r\n", 1, 2),
              "unit X (in A) = 1.0000\r\n\r\nunit Y (in A) = 2.0000\r\n");
}

TEST(CrystalText, AGermanLocaleChangesNothing)
{
    CrystalModel m;
    SampleModel(m);
    CrystalWriteOptions o;
    o.writeCluster = true;
    o.unitX = 12.5;
    // The reference strings are made before the German locale is set, so the comparisons below
    // check that the decimal point stays '.'.
    const std::string plain = FormatCrystalText(m, o);
    const std::string plainRewrite = RewriteViewerSection(plain, 1.25, 4);
    orvane_test::GermanLocale de;
    if (!de.active())
        GTEST_SKIP() << "no German locale on this machine";
    EXPECT_EQ(FormatCrystalText(m, o), plain);
    EXPECT_EQ(RewriteViewerSection(plain, 1.25, 4), plainRewrite);
    const CrystalText t = Parse(plain);
    EXPECT_NEAR(t.a, 4.12345, 5e-6);
    EXPECT_EQ(t.unitX, 12.5);
    EXPECT_EQ(t.records[0].sites[0].x, 0.125f);
}
