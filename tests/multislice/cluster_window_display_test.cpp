// What a cluster window shows and writes: its title, the Mis-uvw texts, the
// grey picture of its potential, the beam simulator's real and absorptive
// pictures, the text file beside an exported picture and the intensity sums.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "havrel/core/dib.h"
#include "havrel/multislice/cluster_window_display.h"
#include "tests/support/recording_message_sink.h"
#include "tests/support/temp_dir.h"

using orvane_test::Messages;
using orvane_test::ReadFileBytes;

namespace {

// Row r from the top, column q.
uint8_t Pixel(const CDIB& d, int r, int q)
{
    return d.GetBits()[static_cast<std::size_t>(d.Height() - 1 - r) * d.Stride() + q];
}

// A rectangular record whose grid pixel is one display pixel.
ClusterSpecimen Rectangular(int nx, int ny, int dispSize)
{
    ClusterSpecimen s;
    s.nx = nx;
    s.ny = ny;
    s.g1.length = 0.25;  // 4 A period: 4 / nx A per pixel
    s.g2.length = 0.5;
    s.cosGammaStar = 0.0;
    s.sinGammaStar = 1.0;
    s.dispSize = dispSize;
    s.potentialShown.assign(static_cast<std::size_t>(nx) * ny, 0.0f);
    return s;
}

} // namespace

TEST(ClusterWindowTexts, SignificantDigitsAndTitle)
{
    struct Case {
        double value;
        int digits;
        const char* text;
    };
    const Case cases[] = {{200.0, 6, "200."},       {123.456, 6, "123.456"}, {0.0250793, 4, "0.02508"},
                          {90.0, 4, "90."},          {3.3333333, 4, "3.333"}, {1e-5, 4, "1e-05"},
                          {-12.34567, 4, "-12.35"},  {1234567.0, 4, "1.235e+06"}};
    for (const Case& c : cases)
        EXPECT_EQ(FormatGeneralDigits(c.value, c.digits), c.text) << c.value;
    EXPECT_EQ(PhaseGratingTitle("Si.txt", " [110]", 200000.0), "Phase Grtng: Si.txt [110] kv=200.");
    EXPECT_EQ(PhaseGratingTitle("SrTiO3.txt", " [001]", 300000.0), "Phase Grtng: SrTiO3.txt [001] kv=300.");
    EXPECT_EQ(PhaseGratingTitle("a", " [1-10]", 123456.0), "Phase Grtng: a [1-10] kv=123.456");
}

TEST(ClusterWindowTexts, MisTiltBlockShowsTheBaseReflectionsAndTheirBraggAngles)
{
    ClusterSpecimen s;
    s.g1 = FhklReflection{1, -1, 1, 0.3189};
    s.g2 = FhklReflection{2, 2, 0, 0.5208};
    s.cosGammaStar = 0.5;
    s.sinGammaStar = std::sqrt(0.75);
    s.lambda = 0.0250793;
    const double pi = 3.1415926535;
    auto g4 = [](double v) {
        char b[64];
        std::snprintf(b, sizeof b, "%.4g", v);
        return std::string(b);
    };
    const auto texts = MisTiltTexts(s);
    const std::array<std::string, 14> expected = {"0.0",
                                                  "60.",  // gamma* = 60 degrees
                                                  "1",
                                                  "-1",
                                                  "1",
                                                  "2",
                                                  "2",
                                                  "0",
                                                  g4(1.0 / 0.3189),
                                                  g4(180.0 * 0.0250793 * 0.3189 / pi),
                                                  g4(1000.0 * 0.0250793 * 0.3189),
                                                  g4(1.0 / 0.5208),
                                                  g4(180.0 * 0.0250793 * 0.5208 / pi),
                                                  g4(1000.0 * 0.0250793 * 0.5208)};
    EXPECT_EQ(texts, expected);
    EXPECT_EQ(texts[8], "3.136");
    EXPECT_EQ(texts[10], "7.998");
}

TEST(ClusterWindowPicture, PotentialPicturePlacesTheGridAndRepeatsIt)
{
    const int nx = 16, ny = 8, S = 64;
    ClusterSpecimen s = Rectangular(nx, ny, S);
    s.dispMag = nx / 4.0;  // one display pixel per grid pixel along x
    s.g2.length = 1.0 / (ny / s.dispMag);  // and along y
    // A ramp along x in row 0 of the grid, a ramp along y in column 0.
    for (int i = 0; i < nx; ++i)
        s.potentialShown[static_cast<std::size_t>(i)] = static_cast<float>(i);
    for (int j = 0; j < ny; ++j)
        s.potentialShown[static_cast<std::size_t>(j) * nx] = static_cast<float>(j);
    s.UpdateArrayMax(s.potentialShown);
    ASSERT_DOUBLE_EQ(s.potentialMax, nx - 1.0);
    CDIB dib;
    ASSERT_TRUE(RenderProjectedPotential(s, dib));
    ASSERT_EQ(dib.Width(), S);
    const double scale = 255.0 / s.potentialMax;
    auto level = [&](double v) { return static_cast<uint8_t>(255 - static_cast<int>(scale * v)); };
    // Middle row (dr = 0) is grid row (0 - ny/2) mod ny = ny/2: zero, white.
    // Row S/2 + ny/2 shows grid row 0: column q shows i = (q - S/2 - nx/2) mod nx.
    for (int q = 0; q < S; ++q) {
        const int i = ((q - S / 2 - nx / 2) % nx + nx) % nx;
        EXPECT_EQ(Pixel(dib, S / 2 + ny / 2, q), level(i)) << q;
    }
    // Column S/2 + nx/2 shows grid column 0: row r shows j = (r - S/2 - ny/2) mod ny.
    for (int r = S / 2; r < S; ++r) {
        const int j = ((r - S / 2 - ny / 2) % ny + ny) % ny;
        EXPECT_EQ(Pixel(dib, r, S / 2 + nx / 2), level(j)) << r;
    }
    // The strongest potential is black, no potential white.
    EXPECT_EQ(level(nx - 1.0), 0);
    EXPECT_EQ(Pixel(dib, S / 2, S / 2), 255);

    // One grid pixel of shift moves the picture by one display pixel.
    CDIB shifted;
    s.shiftX = 1;
    ASSERT_TRUE(RenderProjectedPotential(s, shifted));
    for (int q = 1; q < S; ++q)
        EXPECT_EQ(Pixel(shifted, S / 2 + ny / 2, q), Pixel(dib, S / 2 + ny / 2, q - 1)) << q;
    s.shiftX = 0;

    // At any magnification and rotation, a shift by whole grids gives the
    // same picture: the picture repeats with the grid.
    s.dispMag = 4.37;
    s.zone.rotation = 17.0;
    for (std::size_t p = 0; p < s.potentialShown.size(); ++p)
        s.potentialShown[p] = static_cast<float>((p * 7919) % 101);
    s.UpdateArrayMax(s.potentialShown);
    CDIB plain, whole;
    ASSERT_TRUE(RenderProjectedPotential(s, plain));
    s.shiftX = nx;
    s.shiftY = -2 * ny;
    ASSERT_TRUE(RenderProjectedPotential(s, whole));
    EXPECT_EQ(whole.ToBmpBytes(), plain.ToBmpBytes());

    // A record without its potential is left white, not drawn from garbage.
    ClusterSpecimen empty = Rectangular(nx, ny, S);
    empty.potentialShown.clear();
    empty.dispMag = 4.0;
    CDIB blank;
    EXPECT_FALSE(RenderProjectedPotential(empty, blank));
    EXPECT_EQ(Pixel(blank, 3, 5), 255);
}

TEST(ClusterWindowPicture, QuarterTurnOfTheZoneRotatesThePicture)
{
    const int n = 16, S = 64;
    ClusterSpecimen s = Rectangular(n, n, S);
    s.g2.length = s.g1.length;
    s.dispMag = n / 4.0;
    // One bright grid pixel off the axes.
    s.potentialShown[static_cast<std::size_t>(3) * n + 5] = 10.0f;
    s.UpdateArrayMax(s.potentialShown);
    CDIB upright, turned;
    ASSERT_TRUE(RenderProjectedPotential(s, upright));
    s.zone.rotation = 90.0;
    ASSERT_TRUE(RenderProjectedPotential(s, turned));
    // The black pixels of each picture, as offsets from the centre.
    auto blacks = [&](const CDIB& d) {
        std::vector<std::pair<int, int>> v;
        for (int r = 0; r < S; ++r)
            for (int q = 0; q < S; ++q)
                if (Pixel(d, r, q) == 0)
                    v.emplace_back(r - S / 2, q - S / 2);
        return v;
    };
    const auto a = blacks(upright), b = blacks(turned);
    ASSERT_FALSE(a.empty());
    ASSERT_EQ(a.size(), b.size());
    // Every black pixel of the turned picture is a black pixel of the upright
    // one turned by a quarter (within the one-pixel truncation of the map).
    for (const auto& [r, q] : b) {
        bool found = false;
        for (const auto& [r0, q0] : a)
            if (std::abs(r - (-q0)) <= 1 && std::abs(q - r0) <= 1)
                found = true;
        if (!found)
            for (const auto& [r0, q0] : a)
                if (std::abs(r - q0) <= 1 && std::abs(q - (-r0)) <= 1)
                    found = true;
        EXPECT_TRUE(found) << r << "," << q;
    }
    EXPECT_NE(a, b);
}

TEST(ClusterWindowPicture, RealAndAbsorptivePicturesOfTheBeamSimulator)
{
    const int n = 32;
    ClusterSpecimen s = Rectangular(n, n, 64);
    CDIB re, im;
    ASSERT_TRUE(im.Create(64, 48));
    // Without potentials: the message and nothing drawn.
    EXPECT_FALSE(RenderPatternToDib(s, PotentialPatternView{}, re, im));
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{"No pointer asgined. "});
    Messages().Clear();

    // One grid pixel per angstrom, one picture pixel per grid pixel:
    // |g| = 1/n, f = n Mag / (256 step) = 1.
    s.g1.length = s.g2.length = 1.0 / n;
    ASSERT_TRUE(s.AllocPotentialArrays());
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            s.potRe[static_cast<std::size_t>(j) * n + i] = static_cast<float>(i);
            s.potIm[static_cast<std::size_t>(j) * n + i] = static_cast<float>(2.0 + j);
        }
    PotentialPatternView v;
    v.mag = 256.0 / n;
    v.scanStep = 1.0;
    v.bright = 1.0;
    v.entranceX = 3.0;  // centre x = 3 + 4/2 = 5 A: 5 pixels
    v.scanX = 4.0;
    v.entranceY = -2.0;  // centre y = -2 A
    ASSERT_TRUE(RenderPatternToDib(s, v, re, im));
    EXPECT_TRUE(Messages().Texts().empty());
    EXPECT_DOUBLE_EQ(s.potReMax, n - 1.0);
    EXPECT_DOUBLE_EQ(s.potReMin, 0.0);
    EXPECT_DOUBLE_EQ(s.potImMax, n + 1.0);
    EXPECT_DOUBLE_EQ(s.potImMin, 2.0);
    EXPECT_DOUBLE_EQ(s.potReMean, (n - 1) / 2.0);
    EXPECT_DOUBLE_EQ(s.potImMean, 2.0 + (n - 1) / 2.0);
    ASSERT_EQ(re.Width(), 64);
    ASSERT_EQ(re.Height(), 48);
    const int W = 64, H = 48;
    for (int r = 0; r < H; r += 7)
        for (int q = 0; q < W; ++q) {
            const int i = ((q - W / 2 + n / 2 + 5) % n + n) % n;
            const int j = ((r - H / 2 + n / 2 - 2) % n + n) % n;
            EXPECT_EQ(Pixel(re, r, q), static_cast<uint8_t>(255.0 / (n - 1) * i)) << r << "," << q;
            EXPECT_EQ(Pixel(im, r, q), static_cast<uint8_t>(255.0 / (n - 1) * j)) << r << "," << q;
        }
    // Bright 2 saturates at 255; a flat absorptive part draws 0.
    v.bright = 2.0;
    std::fill(s.potIm.begin(), s.potIm.end(), 0.7f);
    ASSERT_TRUE(RenderPatternToDib(s, v, re, im));
    EXPECT_EQ(Pixel(re, 0, W / 2 - n / 2 - 5 + n - 1), 255);  // i = n - 1
    for (int q = 0; q < W; ++q)
        ASSERT_EQ(Pixel(im, 10, q), 0);

    // A faint absorptive part (values about 1e-12 with a range of 3e-11) is
    // stretched over the grey scale like any other: its range sets the
    // scale, not the size of its values. A flat one still draws 0.
    v.bright = 1.0;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            s.potIm[static_cast<std::size_t>(j) * n + i] = static_cast<float>(1e-12 * (2.0 + j));
    ASSERT_TRUE(RenderPatternToDib(s, v, re, im));
    for (int r = 0; r < H; r += 7) {
        const int j = ((r - H / 2 + n / 2 - 2) % n + n) % n;
        EXPECT_NEAR(Pixel(im, r, 3), 255.0 / (n - 1) * j, 1.0) << r;
    }
    std::fill(s.potIm.begin(), s.potIm.end(), 1e-12f);
    ASSERT_TRUE(RenderPatternToDib(s, v, re, im));
    for (int q = 0; q < W; ++q)
        ASSERT_EQ(Pixel(im, 10, q), 0);
}

TEST(ClusterWindowExport, TextFileIsNamedFromTheFileNamesOwnExtension)
{
    struct Case {
        const char* picture;
        const char* text;
    };
    const Case cases[] = {{"/data/run.2/pot.BMP", "/data/run.2/pot.txt"},
                          {"/data/run.2/pot", "/data/run.2/pot.txt"},
                          {"/data/pot.v1.bmp", "/data/pot.v1.txt"},
                          {"pot.BMP", "pot.txt"}};
    for (const Case& c : cases)
        EXPECT_EQ(PotentialTextPath(c.picture), std::filesystem::path(c.text)) << c.picture;
}

TEST(ClusterWindowExport, TextLinesLabelTheirUnitTruthfully)
{
    ClusterSpecimen s;
    s.name = "Si.txt";
    s.dispMag = 8.0;
    s.potentialMax = 2.5;
    s.potentialShownVolts = 4.0;  // the record knows its factor: volts
    EXPECT_EQ(PotentialTextLines(s),
              (std::vector<std::string>{"Si.txt", "Projected potential along of the one unit", "Pixel size(A) = 0.1250",
                                        "Max. Intens. = 10.0000 (volt)"}));
    s.potentialShownVolts = 0.0;  // it does not: a sum, and said so
    EXPECT_EQ(PotentialTextLines(s).back(), "Max. Intens. = 2.5000 (sum of scattering factors)");

    // Written with CR LF, replacing a longer file as a whole.
    orvane_test::TempDir dir;
    const std::filesystem::path p = dir.path() / "pot.txt";
    {
        std::ofstream old(p, std::ios::binary);
        old << std::string(4000, 'x');
    }
    s.potentialShownVolts = 4.0;
    ASSERT_TRUE(WritePotentialText(p, s));
    EXPECT_EQ(ReadFileBytes(p), "Si.txt\r\nProjected potential along of the one unit\r\nPixel size(A) = 0.1250\r\n"
                                "Max. Intens. = 10.0000 (volt)\r\n");
    EXPECT_FALSE(WritePotentialText(dir.path() / "no such folder" / "pot.txt", s));
}

TEST(ClusterWindowResult, IntensitySumsInPlaceAndCentred)
{
    const int nx = 4, ny = 2;
    const std::vector<float> re = {1, 0, 0, 2, 0, 0, 3, 0}, im = {0, 1, 0, 0, 0, 0, 0, 1};
    std::vector<float> plain(8), centred(8);
    const IntensityStats a = ComputeIntensitySums(re.data(), im.data(), nx, ny, plain.data(), false);
    EXPECT_EQ(plain, (std::vector<float>{1, 1, 0, 4, 0, 0, 9, 1}));
    EXPECT_DOUBLE_EQ(a.mean, 16.0 / 8.0);
    EXPECT_DOUBLE_EQ(a.max, 9.0);
    EXPECT_DOUBLE_EQ(a.min, 0.0);
    const IntensityStats b = ComputeIntensitySums(re.data(), im.data(), nx, ny, centred.data(), true);
    // (i, j) goes to ((i + 2) mod 4, (j + 1) mod 2): the zero frequency to (2, 1).
    EXPECT_EQ(centred, (std::vector<float>{9, 1, 0, 0, 0, 4, 1, 1}));
    EXPECT_EQ(centred[1 * nx + 2], plain[0]);
    EXPECT_DOUBLE_EQ(b.mean, a.mean);
}
