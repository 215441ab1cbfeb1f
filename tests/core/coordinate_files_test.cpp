// The .xyz and .car readers: which lines are atoms, how numbers are found,
// the box built around the atoms, the extra lines of .xyz files, and the
// files that are refused.

#include <cmath>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

#include "havrel/core/coordinate_files.h"
#include "havrel/core/havrel_app.h"
#include "recording_message_sink.h"
#include "temp_dir.h"

namespace {

const std::string kCannotOpen = "Can't open the File.";
const std::string kNotEffective = "This File is not effective..";

CrystalText Parse(const std::string& text, CoordinateFormat format)
{
    std::istringstream in(text);
    CrystalText t;
    std::string why;
    EXPECT_TRUE(ParseCoordinateFile(in, format, t, &why)) << why << "\n" << text;
    return t;
}

bool Refused(const std::string& text, CoordinateFormat format)
{
    std::istringstream in(text);
    CrystalText t;
    t.spaceGroup = "untouched";
    const bool ok = ParseCoordinateFile(in, format, t);
    EXPECT_EQ(t.spaceGroup, "untouched") << "a refused file must leave the output alone";
    return !ok;
}

// The Cartesian x distance (angstrom) of atom `i` from atom `j` of record `r`.
double DistanceX(const CrystalText& t, int r, int i, int j)
{
    const auto& s = t.records[static_cast<std::size_t>(r)].sites;
    return (static_cast<double>(s[static_cast<std::size_t>(i)].x) - s[static_cast<std::size_t>(j)].x) * t.a;
}

} // namespace

TEST(CoordinateFiles, BoxEdgeIsTheSmallestTenMultipleWithRoomToSpare)
{
    // L = 1.5 span; the edge is the smallest multiple of 10 (10 at least)
    // with 1.2 edge > L.
    const struct {
        double span, edge;
    } cases[] = {{0.0, 10.0}, {7.9, 10.0}, {8.0, 20.0}, {10.0, 20.0}, {12.0, 20.0}, {15.9, 20.0},
                 {16.0, 30.0}, {40.0, 60.0}, {39.9, 50.0}, {400.0, 510.0}};
    for (const auto& c : cases)
        EXPECT_EQ(CoordinateBoxEdge(c.span), c.edge) << c.span;
    // Absurd spans end at once with an edge that still holds the atoms.
    const double huge = CoordinateBoxEdge(1e30);
    EXPECT_GT(1.2 * huge, 1.5e30);
}

TEST(CoordinateFiles, OneAtomSitsInTheMiddleOfATenAngstromCube)
{
    const CrystalText t = Parse("1\nsingle atom\nAu 3.0 -7.5 12.25\n", CoordinateFormat::Xyz);
    EXPECT_EQ(t.a, 10.0);
    EXPECT_EQ(t.b, 10.0);
    EXPECT_EQ(t.c, 10.0);
    ASSERT_EQ(t.records.size(), 1u);
    const Atmcoordi p = t.records[0].sites[0];
    EXPECT_FLOAT_EQ(p.x, 0.5f);
    EXPECT_FLOAT_EQ(p.y, 0.5f);
    EXPECT_FLOAT_EQ(p.z, 0.5f);
}

TEST(CoordinateFiles, BoxAroundTheAtomsWithAAndBBroughtTogether)
{
    const struct {
        const char* atoms;
        double a, b, c;
    } cases[] = {
        // 10 x 7: edges 20 and 10; 1.4 * 10 is not above 20, both stay.
        {"C 0 0 0\nC 10 7 0\n", 20.0, 10.0, 10.0},
        // 10 x 12: both 20.
        {"C 0 0 0\nC 10 12 0\n", 20.0, 20.0, 10.0},
        // b the larger (40 against 30) and within 1.4: a follows b.
        {"C 0 0 0\nC 20 30 0\n", 40.0, 40.0, 10.0},
        // 10 against 20: 1.4 * 10 is not above 20, both stay.
        {"C 0 0 0\nC 7 15 0\n", 10.0, 20.0, 10.0},
        // Exactly 40 along z: L = 60 is not below 1.2 * 50, so 60.
        {"C 0 0 -20\nC 0 0 20\n", 10.0, 10.0, 60.0},
    };
    for (const auto& c : cases) {
        const CrystalText t = Parse(c.atoms, CoordinateFormat::Xyz);
        EXPECT_EQ(t.a, c.a) << c.atoms;
        EXPECT_EQ(t.b, c.b) << c.atoms;
        EXPECT_EQ(t.c, c.c) << c.atoms;
    }
    // The middle of the extent is the middle of the box; distances keep.
    const CrystalText t = Parse("C 0 0 -20\nC 0 0 20\n", CoordinateFormat::Xyz);
    EXPECT_DOUBLE_EQ(t.records[0].sites[0].z, 10.0f / 60.0f);
    EXPECT_DOUBLE_EQ(t.records[0].sites[1].z, 50.0f / 60.0f);
}

TEST(CoordinateFiles, CoordinatesFarFromTheOriginStillGiveTheirOwnExtent)
{
    // Atoms beyond 1000 angstrom from the origin: the box is built from
    // their own extent, not from a starting guess.
    const CrystalText t = Parse("C 1500 2000 -3000\nC 1510 2000 -3000\n", CoordinateFormat::Xyz);
    EXPECT_EQ(t.a, 20.0);
    EXPECT_NEAR(t.records[0].sites[0].x, 0.25, 1e-6);
    EXPECT_NEAR(t.records[0].sites[1].x, 0.75, 1e-6);
    EXPECT_NEAR(t.records[0].sites[0].z, 0.5, 1e-6);
}

TEST(CoordinateFiles, AtomLinesAreThoseStartingWithAKnownSymbol)
{
    const CrystalText t = Parse("5\r\n"
                                "O marks the comment line, read as an atom at 0 0 0\r\n"
                                "  Si\t 1.0   0.0\t0.0\r\n"
                                "Xx 9 9 9\r\n"
                                "Q 9 9 9\r\n"
                                "SI 4.0,0.0,0.0\r\n"
                                "si 2.0, 0.0, 0.0\r"
                                "Si 3.0 0.0 0.0\n"
                                "Si12 9 9 9\n"
                                "end\n",
                                CoordinateFormat::Xyz);
    // Species by the symbol as written, in the order of their first atom.
    ASSERT_EQ(t.records.size(), 4u);
    EXPECT_EQ(t.records[0].name, "O");
    EXPECT_EQ(t.records[1].name, "Si");
    EXPECT_EQ(t.records[2].name, "SI");
    EXPECT_EQ(t.records[3].name, "si");
    EXPECT_EQ(t.records[1].sites.size(), 2u);
    EXPECT_NEAR(DistanceX(t, 1, 1, 0), 2.0, 1e-5);
    // The O atom is at x = 0, the SI atom at 4, si at 2.
    EXPECT_NEAR((t.records[2].sites[0].x - t.records[0].sites[0].x) * t.a, 4.0, 1e-5);
    EXPECT_NEAR((t.records[3].sites[0].x - t.records[0].sites[0].x) * t.a, 2.0, 1e-5);
    EXPECT_EQ(t.crystalSystem, 6);
    EXPECT_EQ(t.spaceGroup, "p1");
    EXPECT_EQ(t.alpha, 1.57079632675);
    EXPECT_EQ(t.gamma, 1.57079632675);
    EXPECT_TRUE(t.isCluster);
    EXPECT_FALSE(t.unitX.has_value());
    EXPECT_EQ(t.records[0].occupancy, 1.0f);
    EXPECT_EQ(t.records[0].debyeB, 0.0f);
}

TEST(CoordinateFiles, CarLabelsWithAndWithoutDigits)
{
    const std::string header = "!BIOSYM archive 3\nPBC=OFF\nMaterials Studio Generated CAR File\n"
                               "!DATE     Jan 01 00:00:00 2020\n";
    const struct {
        const char* line;
        double x;
    } cases[] = {
        {"Si12 0.5 0.5 0.5", 0.5},
        // A label without digits keeps the whole of x.
        {"Si 0.5 0.5 0.5", 0.5},
        {"Si   0.5 0.5 0.5", 0.5},
        {"Si 7.25,0.5,0.5", 7.25},
        {"O1\t-3.5\t0.0\t0.0", -3.5},
        {"Si1     0.500000000    0.000000000    0.000000000 XXXX 1      xx      Si  0.000", 0.5},
    };
    for (const auto& c : cases) {
        // A reference atom at the origin gives x as a distance.
        const CrystalText t =
            Parse(header + c.line + "\n" + std::string(c.line).substr(0, 2) + "9 0 0 0\nend\nend\n",
                  CoordinateFormat::Car);
        ASSERT_EQ(t.records.size(), 1u) << c.line;
        ASSERT_EQ(t.records[0].sites.size(), 2u) << c.line;
        EXPECT_NEAR(DistanceX(t, 0, 0, 1), c.x, 1e-5) << c.line;
    }
}

TEST(CoordinateFiles, ExtraLinesOfXyzFilesGiveTheUnitAndOperators)
{
    // The first line is never searched.
    const std::string atoms = "unit X (in A) = 99.0\ncomment\nC 1.0 0.0 0.0\nN 3.0 0.0 0.0\n";
    const CrystalText t = Parse(atoms + "unit X (in A) = 40.0\nother text\nunit Y (in A) = 30.0\n"
                                        "MTRIXn\n1\n2 0 0\n0 2 0\n0 0 2\n",
                                CoordinateFormat::Xyz);
    ASSERT_TRUE(t.unitX.has_value());
    ASSERT_TRUE(t.unitY.has_value());
    EXPECT_EQ(*t.unitX, 40.0);
    EXPECT_EQ(*t.unitY, 30.0);
    // The block after the second unit line is not seen.
    EXPECT_EQ(t.records[0].sites.size(), 1u);

    // Identity and the mirror x -> -x: each atom followed by its image;
    // the box is built from the atoms as read.
    const CrystalText m = Parse(atoms + "MTRIXn\n2\n1 0 0\n0 1 0\n0 0 1\n\n-1 0 0\n0 1 0\n0 0 1\n",
                                CoordinateFormat::Xyz);
    EXPECT_EQ(m.a, 10.0);
    ASSERT_EQ(m.records.size(), 2u);
    for (const auto& r : m.records)
        ASSERT_EQ(r.sites.size(), 2u);
    // C at x = 1 has its image at -1, N at 3 at -3 (centred by the same shift).
    EXPECT_NEAR(DistanceX(m, 0, 0, 1), 2.0, 1e-5);
    EXPECT_NEAR(DistanceX(m, 1, 0, 1), 6.0, 1e-5);
    EXPECT_NEAR((m.records[1].sites[0].x - m.records[0].sites[0].x) * m.a, 2.0, 1e-5);
    // ".car" files have no extra lines.
    const CrystalText car = Parse("C1 1 0 0\nunit X (in A) = 40.0\nunit Y (in A) = 30.0\n", CoordinateFormat::Car);
    EXPECT_FALSE(car.unitX.has_value());
}

TEST(CoordinateFiles, ALineLongerThan255CharactersComesBackAsTheNextLine)
{
    const std::string line = "C 0 0 0" + std::string(250, ' ') + "N 5 0 0\n";
    const CrystalText t = Parse(line, CoordinateFormat::Xyz);
    ASSERT_EQ(t.records.size(), 2u);
    EXPECT_EQ(t.records[1].name, "N");
    EXPECT_EQ(t.a, 10.0);
}

TEST(CoordinateFiles, FilesThatHoldNoUsableClusterAreRefused)
{
    std::string manySpecies;
    int distinct = 0;
    for (const char* sym : {"He", "Li", "Be", "Ne", "Na", "Mg", "Al", "Si", "Cl", "Ar", "Ca", "Sc", "Ti", "Cr", "Mn",
                            "Fe", "Co", "Ni", "Cu", "Zn", "Ga", "Ge", "As", "Se", "Br", "Kr", "Rb", "Sr", "Zr", "Nb",
                            "Mo", "Tc", "Ru"})
        for (const std::string& s : {std::string(sym), std::string{sym[0], static_cast<char>(sym[1] - 32)},
                                    std::string{static_cast<char>(sym[0] + 32), sym[1]},
                                    std::string{static_cast<char>(sym[0] + 32), static_cast<char>(sym[1] - 32)}}) {
            manySpecies += s + " 0 0 0\n";
            ++distinct;
        }
    ASSERT_GT(distinct, kMaxCoordinateSpecies);
    const struct {
        const char* what;
        std::string text;
        CoordinateFormat format;
    } cases[] = {
        {"empty", "", CoordinateFormat::Xyz},
        {"no atom line", "3\ncomment\nXx 1 2 3\n", CoordinateFormat::Xyz},
        {"no atom line (car)", "!BIOSYM archive 3\nend\nend\n", CoordinateFormat::Car},
        {"too many species", manySpecies, CoordinateFormat::Xyz},
        {"not a finite number", "C 1e999 0 0\n", CoordinateFormat::Xyz},
        {"beyond single precision", "C 0 0 1e39\n", CoordinateFormat::Car},
        {"negative operator count", "C 0 0 0\nMTRIXn\n-1\n", CoordinateFormat::Xyz},
        {"operator rows cut short", "C 0 0 0\nMTRIXn\n2\n1 0 0\n0 1 0\n0 0 1\n", CoordinateFormat::Xyz},
        {"operator count beyond any allocation", "C 0 0 0\nC 1 1 1\nMTRIXn\n2000000000\n1 0 0\n",
         CoordinateFormat::Xyz},
        {"operators giving too many positions", "C 0 0 0\nC 1 1 1\nMTRIXn\n20000000\n", CoordinateFormat::Xyz},
        {"operator beyond single precision", "C 0 0 0\nMTRIXn\n1\n1 0 0\n0 1e39 0\n0 0 1\n", CoordinateFormat::Xyz},
        {"image beyond single precision", "C 3e38 0 0\nMTRIXn\n1\n2 0 0\n0 1 0\n0 0 1\n", CoordinateFormat::Xyz},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(Refused(c.text, c.format)) << c.what;
}

TEST(CoordinateFiles, TheApplicationReadersReplaceTheModelOnlyWithAUsableFile)
{
    orvane_test::TempDir dir;
    CHavrelApp app;
    SetSiliconModel(app);
    app.zoneAxis[0] = 1;
    app.zoneAxis[1] = 1;
    app.zoneAxis[2] = 0;
    double ux = 5.0, uy = 6.0;

    const std::string empty = (dir / "empty.xyz").string();
    orvane_test::WriteFileBytes(empty, "0\nno atoms\n");
    orvane_test::Messages().Clear();
    EXPECT_EQ(app.ReadXyzFile(empty, ux, uy), 0);
    EXPECT_EQ(orvane_test::Messages().Texts(), std::vector<std::string>{kNotEffective});
    EXPECT_EQ(app.spaceGroup, "fd3m");
    EXPECT_EQ(app.elementCount, 2);
    EXPECT_EQ(app.clusterFlag, 0);

    orvane_test::Messages().Clear();
    EXPECT_EQ(app.ReadCarFile((dir / "missing.car").string()), 0);
    EXPECT_EQ(app.ReadCarFile(dir.path().string() + "/"), 0);
    EXPECT_EQ(orvane_test::Messages().Texts(), (std::vector<std::string>{kCannotOpen, kCannotOpen}));
    EXPECT_EQ(app.elementCount, 2);

    const std::string xyz = (dir / "pair.XYZ").string();
    orvane_test::WriteFileBytes(xyz, "2\r\npair\r\nGa 0 0 0\r\nAs 2.5 0 0\r\nunit Y (in A) = 30.0\r\n");
    orvane_test::Messages().Clear();
    ASSERT_EQ(app.ReadXyzFile(xyz, ux, uy), 1);
    EXPECT_TRUE(orvane_test::Messages().Texts().empty());
    EXPECT_EQ(ux, 5.0); // no "unit X" line: left alone
    EXPECT_EQ(uy, 30.0);
    EXPECT_EQ(app.crystalSystem, 6);
    EXPECT_EQ(app.spaceGroup, "p1");
    ASSERT_EQ(app.elementCount, 2);
    EXPECT_STREQ(app.elements[0].name, "Ga");
    EXPECT_STREQ(app.elements[1].name, "As");
    EXPECT_EQ(app.elements[1].siteCount, 1);
    EXPECT_EQ(app.a, 10.0);
    EXPECT_EQ(app.alpha, 1.57079632675);
    EXPECT_EQ(app.clusterFlag, 1);
    EXPECT_EQ(app.zoneAxis[0], 0);
    EXPECT_EQ(app.zoneAxis[1], 0);
    EXPECT_EQ(app.zoneAxis[2], 1);

    // The start-up reader hands coordinate files to these readers.
    const std::string car = (dir / "one.car").string();
    orvane_test::WriteFileBytes(car, "!BIOSYM archive 3\nPBC=OFF\nO1 1 2 3 XXXX 1 xx O 0.000\nend\n");
    ASSERT_EQ(app.ReadCrystalFile(car, ux, uy), 1);
    ASSERT_EQ(app.elementCount, 1);
    EXPECT_STREQ(app.elements[0].name, "O");
}
