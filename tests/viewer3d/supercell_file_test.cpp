// The supercell block written from the 3-D view, and the sizes the New Unit
// cell dialog offers.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "havrel/core/crystal_model.h"
#include "havrel/core/crystal_text.h"
#include "havrel/viewer3d/supercell_file.h"
#include "tests/support/stop_after.h"

namespace {

constexpr double kHalfPi = 1.57079632675;

void MakeModel(CrystalModel& m, const std::vector<std::vector<Atmcoordi>>& sites, double a)
{
    m.NewElm(static_cast<int>(sites.size()));
    m.elementCount = static_cast<int>(sites.size());
    for (size_t i = 0; i < sites.size(); ++i) {
        SetElementName(m.elements[i], i == 0 ? "Si" : "O");
        m.elements[i].occupancy = 1.0f;
        m.elements[i].debyeB = 0.25f;
        m.NewAtmCd(static_cast<int>(i) + 1, static_cast<int>(sites[i].size()));
        m.elements[i].siteCount = static_cast<int>(sites[i].size());
        for (size_t j = 0; j < sites[i].size(); ++j)
            m.elements[i].sites[j] = sites[i][j];
    }
    m.a = m.b = m.c = a;
    m.alpha = m.beta = m.gamma = kHalfPi;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> out;
    std::string line;
    for (char ch : text) {
        if (ch == '\n') {
            out.push_back(line);
            line.clear();
        } else if (ch != '\r')
            line += ch;
    }
    return out;
}

SupercellView Untilted(double a)
{
    SupercellView v;
    v.cell = {a, a, a, kHalfPi, kHalfPi, kHalfPi};
    return v;
}

// The count line of site `k` (0-based) of a supercell file.
int SiteCount(const std::vector<std::string>& lines, int k)
{
    int seen = 0;
    for (const std::string& l : lines)
        if (l.rfind("NO of atomic sites: ", 0) == 0 && seen++ == k)
            return std::stoi(l.substr(20));
    return -1;
}

} // namespace

TEST(NewUnitCellSizes, RepeatsBySizeChoice)
{
    const struct {
        double X;
        int choice, nx;
        const char* total;
    } cases[] = {{5.43, 0, 11, "59.7"}, {5.43, 1, 7, "38.0"}, {5.43, 2, 5, "27.1"}, {5.43, 3, 1, "5.4"}, {1.0, 0, 4, "4.0"}};
    for (const auto& c : cases) {
        NewUnitCellFields f;
        f.X = c.X;
        f.sizeChoice = c.choice;
        ShowUnitCellSizes(f);
        EXPECT_EQ(f.nx, c.nx) << c.X << " " << c.choice;
        EXPECT_EQ(f.xTotal, c.total) << c.X << " " << c.choice;
    }
}

TEST(SupercellFile, OneUntiltedCellHoldsTheCellsAtoms)
{
    CrystalModel m;
    MakeModel(m,
              {{{0, 0, 0}, {0.5f, 0.5f, 0}, {0.5f, 0, 0.5f}, {0, 0.5f, 0.5f}},
               {{0.25f, 0.25f, 0.25f}, {0.25f, 0.75f, 0.75f}, {0.75f, 0.75f, 0.25f}, {0.75f, 0.25f, 0.75f}}},
              5.43);
    const std::string text = SupercellFileText(m, 2, Untilted(5.43), 5.43, 5.43, 1, 1, 5.43).value();
    EXPECT_NE(text.find("\r\n"), std::string::npos);
    const auto lines = Lines(text);
    ASSERT_GT(lines.size(), 12u);
    EXPECT_EQ(lines[0], "6");
    EXPECT_EQ(lines[1], "p1");
    EXPECT_EQ(lines[2], "2");
    EXPECT_EQ(lines[3], "a=5.43000");
    EXPECT_EQ(lines[6], "alp=90.00");
    EXPECT_EQ(lines[9], "NO of atomic sites: 4");
    EXPECT_EQ(lines[10], "Element: Si");
    EXPECT_EQ(lines[11], "Site ocp.: 1.00");
    EXPECT_EQ(lines[12], "Dby fctr.: 0.25");
    EXPECT_EQ(lines[13], "Atomic coordinate( x  y  z)");
    EXPECT_EQ(SiteCount(lines, 1), 4);
    EXPECT_EQ(lines[lines.size() - 3], "Cluster");
    EXPECT_EQ(lines[lines.size() - 2], "unit X (in A) = 5.4300");
    // The coordinates are the cell's own fractions.
    EXPECT_NE(text.find("0.50000   0.50000   0.00000\r\n"), std::string::npos);
    EXPECT_NE(text.find("0.75000   0.25000   0.75000\r\n"), std::string::npos);

    // 2 x 2 units: four times the atoms, the block 10.86 A wide.
    const auto big = Lines(SupercellFileText(m, 2, Untilted(5.43), 5.43, 5.43, 2, 2, 5.43).value());
    EXPECT_EQ(big[3], "a=10.86000");
    EXPECT_EQ(SiteCount(big, 0), 16);
    EXPECT_EQ(SiteCount(big, 1), 16);
    // Turned by 90 degrees in the screen plane: still one cell's atoms.
    SupercellView turned = Untilted(5.43);
    turned.rot = 90.0;
    const auto t = Lines(SupercellFileText(m, 2, turned, 5.43, 5.43, 1, 1, 5.43).value());
    EXPECT_EQ(SiteCount(t, 0) + SiteCount(t, 1), 8);
}

TEST(SupercellFile, FaceTolerance)
{
    // One atom per site, in a 5 A cubic cell: 0.998 lies 0.01 A below the
    // next cell's face and is taken (as -0.002); 0.5 lies on the right face
    // of a 2.5 A block and is left out.
    CrystalModel m;
    MakeModel(m, {{{0.998f, 0.5f, 0.5f}}, {{0.5f, 0.2f, 0.2f}}}, 5.0);
    const std::string text = SupercellFileText(m, 2, Untilted(5.0), 2.5, 5.0, 1, 1, 5.0).value();
    const auto lines = Lines(text);
    EXPECT_EQ(SiteCount(lines, 0), 1);
    EXPECT_NE(text.find("-0.00400   0.50000   0.50000"), std::string::npos);
    EXPECT_EQ(SiteCount(lines, 1), 0);
    // A site without atoms in the block is still listed.
    EXPECT_NE(text.find("Element: O"), std::string::npos);
}

// The file reads back: the record count line counts the records written,
// also when the view lists fewer sites than the model holds.
TEST(SupercellFile, AFileWrittenWithFewerSitesThanTheModelReadsBack)
{
    CrystalModel m;
    MakeModel(m, {{{0.0f, 0.0f, 0.0f}, {0.5f, 0.5f, 0.5f}}, {{0.25f, 0.25f, 0.25f}}, {{0.75f, 0.75f, 0.75f}}}, 5.0);
    const std::optional<std::string> text = SupercellFileText(m, 2, Untilted(5.0), 5.0, 5.0, 2, 2, 5.0);
    ASSERT_TRUE(text);
    EXPECT_EQ(Lines(*text)[2], "2");
    CrystalText back;
    std::string why;
    ASSERT_TRUE(ParseCrystalText(*text, CrystalReadMode::Open, back, &why)) << why;
    ASSERT_EQ(back.records.size(), 2u);
    EXPECT_EQ(back.records[0].sites.size(), 8u);  // 2 atoms in each of 4 cells
    EXPECT_EQ(back.records[1].sites.size(), 4u);
    EXPECT_TRUE(back.isCluster);
}

// What the reader would refuse is not made: the count is estimated first,
// so a block inside the dialog's ranges is refused at once, with the message.
TEST(SupercellFile, BlocksBeyondWhatTheReaderAcceptsAreRefusedBeforeTheyAreMade)
{
    CrystalModel si;
    MakeModel(si,
              {{{0.0f, 0.0f, 0.0f}, {0.0f, 0.5f, 0.5f}, {0.5f, 0.0f, 0.5f}, {0.5f, 0.5f, 0.0f}},
               {{0.25f, 0.25f, 0.25f}, {0.25f, 0.75f, 0.75f}, {0.75f, 0.75f, 0.25f}, {0.75f, 0.25f, 0.75f}}},
              5.43);
    struct Case {
        const char* what;
        SupercellView view;
        double X, Y, nx, ny, Z;
        const char* message;
    };
    SupercellView turned = Untilted(5.43);
    turned.tilt = 33.0;
    turned.azimuth = 12.0;
    turned.rot = 45.0;
    // A nearly flat cell: |det| just above the guard.
    SupercellView flat = Untilted(5.43);
    flat.cell.gamma = 2.0e-5 / (5.43 * 5.43 * 5.43);
    const Case cases[] = {
        {"the dialog's largest block", Untilted(5.43), 1000.0, 1000.0, 10, 10, 2000.0, kSupercellTooLarge},
        {"300 cells each way", Untilted(5.43), 5.43, 5.43, 300, 300, 5.43 * 300, kSupercellTooLarge},
        {"turned", turned, 100.0, 100.0, 10, 10, 600.0, kSupercellTooLarge},
        {"a nearly flat cell", flat, 5.0, 5.0, 4, 4, 20.0, kSupercellTooLarge},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_FALSE(SupercellFileText(si, 2, c.view, c.X, c.Y, c.nx, c.ny, c.Z, &why)) << c.what;
        EXPECT_EQ(why, c.message) << c.what;
    }
    // A cell of no positions spanning endless translations is not tried either.
    CrystalModel empty;
    MakeModel(empty, {{}}, 5.43);
    std::string why;
    EXPECT_FALSE(SupercellFileText(empty, 1, flat, 1000.0, 1000.0, 10, 10, 2000.0, &why));
    EXPECT_EQ(why, kSupercellTooManyCells);
    // A block of its size is written in full.
    EXPECT_TRUE(SupercellFileText(si, 2, turned, 5.43, 5.43, 4, 4, 20.0, &why));
}

TEST(SupercellFile, AStoppedCutMakesNothingAndSaysNothing)
{
    CrystalModel si;
    MakeModel(si,
              {{{0.0f, 0.0f, 0.0f}, {0.0f, 0.5f, 0.5f}, {0.5f, 0.0f, 0.5f}, {0.5f, 0.5f, 0.0f}},
               {{0.25f, 0.25f, 0.25f}, {0.25f, 0.75f, 0.75f}, {0.75f, 0.75f, 0.25f}, {0.75f, 0.25f, 0.75f}}},
              5.43);
    SupercellView turned = Untilted(5.43);
    turned.tilt = 33.0;
    turned.azimuth = 12.0;
    turned.rot = 45.0;
    // Never stopped: the same text as without a control, the progress rising
    // over the two passes, one position at every check point, and full at
    // the end.
    orvane_test::StopAfter never(1 << 30);
    const std::optional<std::string> plain = SupercellFileText(si, 2, turned, 5.43, 5.43, 20, 20, 150.0);
    const std::optional<std::string> watched =
        SupercellFileText(si, 2, turned, 5.43, 5.43, 20, 20, 150.0, nullptr, &never);
    ASSERT_TRUE(plain && watched);
    EXPECT_EQ(*plain, *watched);
    const int checks = never.asked;
    ASSERT_GE(checks, 4);
    ASSERT_EQ(never.positions.size(), static_cast<std::size_t>(checks) + 1);
    EXPECT_TRUE(std::is_sorted(never.positions.begin(), never.positions.end()));
    EXPECT_LT(never.positions[static_cast<std::size_t>(checks) - 1], 200);
    EXPECT_EQ(never.positions.back(), 200);
    // Stopped in the first pass and in the second: nothing, and no message.
    for (int k : {0, checks - 1}) {
        orvane_test::StopAfter user(k);
        std::string why = "unchanged";
        EXPECT_FALSE(SupercellFileText(si, 2, turned, 5.43, 5.43, 20, 20, 150.0, &why, &user)) << k;
        EXPECT_EQ(user.asked, k + 1);
        EXPECT_TRUE(why.empty()) << why;
    }
}
