// The image window's display without a window: grey levels, the mapping of
// display pixels onto the grid, the atom-overlay tables and circles, the
// title's number format and the transform of the display image.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <set>
#include <vector>

#include "havrel/core/havrel_app.h"
#include "havrel/core/number_display.h"
#include "havrel/gpu/structure_factors.h"
#include "havrel/imaging/image_display.h"
#include "recording_message_sink.h"
#include "tests/gpu/runtime/emulated_devices.h"

using namespace orvane_test;

namespace {

// Site records of the given atomic numbers, each with the given positions.
struct Sites {
    explicit Sites(const std::vector<int>& z, const std::vector<std::vector<Atmcoordi>>& pos = {})
    {
        positions = pos;
        positions.resize(z.size(), std::vector<Atmcoordi>{{0.f, 0.f, 0.f}});
        records.resize(z.size());
        for (std::size_t i = 0; i < z.size(); ++i) {
            std::memset(&records[i], 0, sizeof(Element));
            records[i].atomicNumber = z[i];
            records[i].siteCount = static_cast<int>(positions[i].size());
            records[i].sites = positions[i].data();
            std::snprintf(records[i].name, sizeof(records[i].name), "Z%d", z[i]);
        }
        copy = SiteRecordCopy(records.data(), static_cast<int>(records.size()));
    }
    std::vector<std::vector<Atmcoordi>> positions;
    std::vector<Element> records;
    SiteRecordCopy copy;
};

ImageDisplayGeometry Square(int n, double period, double mag, int disp)
{
    ImageDisplayGeometry g;
    g.nx = g.ny = n;
    g.aStar = g.bStar = 1.0 / period;
    g.cosGammaStar = 0.0;
    g.sinGammaStar = 1.0;
    g.mag = mag;
    g.dispSize = disp;
    return g;
}

} // namespace

TEST(ImageDisplay, GreyLevelsAreClampedAndGuarded)
{
    struct Case {
        double I, max;
        int log;
        int level;
    } cases[] = {
        {0.5, 1.0, 0, 127},   {1.0, 1.0, 0, 255},   {1.2, 1.0, 0, 255},  // above the maximum: white, not its low byte
        {-0.01, 1.0, 0, 0},   {-300.0, 1.0, 0, 0},                       // slightly negative TCC intensities: black
        {1.0, 0.0, 0, kNeutralGrey}, {0.0, 0.0, 1, kNeutralGrey},        // a maximum of 0 draws a neutral image
        {1.0, -1.0, 0, kNeutralGrey}, {1.0, 1.0, 1, 255},
        {-1.0, 1.0, 1, 0},    {-5.0, 1.0, 1, 0},    {NAN, 1.0, 1, 0},   // the log of I + 1 <= 0 is never taken
        {3.0, 3.0, 1, 255},   {1.0, 3.0, 1, static_cast<int>(255.0 / std::log(4.0) * std::log(2.0))},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GreyLevel(c.I, c.max, c.log), c.level) << c.I << " " << c.max << " " << c.log;
}

// The log display of a faint image (intensities far below 1, where
// ln(I + 1) is I to many digits): the maximum white, half of it at half the
// grey scale, as the linear display shows it; a bright image (far above 1)
// keeps the logarithm's curve.
TEST(ImageDisplay, TheLogDisplayShowsImagesOfAnyBrightness)
{
    for (double max : {1e-12, 1e-17, 1e-30, 1e-300}) {
        EXPECT_EQ(GreyLevel(max, max, 1), 255) << max;
        EXPECT_EQ(GreyLevel(max / 2.0, max, 1), 127) << max;
        EXPECT_EQ(GreyLevel(0.0, max, 1), 0) << max;
    }
    for (double max : {1e12, 1e30, 1e300}) {
        EXPECT_EQ(GreyLevel(max, max, 1), 255) << max;
        EXPECT_EQ(GreyLevel(std::sqrt(max), max, 1), 127) << max;
    }
}

TEST(ImageDisplay, CentreShowsTheMiddleColumnAndAShiftOfNChangesNothing)
{
    ImageDisplayGeometry g = Square(64, 8.0, 8.0, 256);  // 8 display pixels per grid pixel
    EXPECT_EQ(DisplayToGrid(g, 128, 128).x, 32);
    EXPECT_EQ(DisplayToGrid(g, 128, 128).y, 32);
    // Positions are rounded down: -0.5 is grid pixel -1 (the last), +0.5
    // grid pixel 0, so every grid pixel is equally wide on the screen.
    g.nx = g.ny = 2;
    g.aStar = g.bStar = 1.0 / 16.0;  // one grid pixel = 8 A = 64 display pixels
    // (c - half) / px - nx / 2 = 32 / 64 - 1 = -0.5 -> -1 -> 1.
    EXPECT_EQ(DisplayToGrid(g, 128, 160).x, 1);
    EXPECT_EQ(DisplayToGrid(g, 128, 224).x, 0);  // +0.5

    std::vector<float> I(64 * 64);
    for (std::size_t i = 0; i < I.size(); ++i)
        I[i] = static_cast<float>((i * 37) % 101);
    ImageDisplayGeometry a = Square(64, 8.0, 3.0, 200);
    a.rotationDeg = 23.0;
    a.cosGammaStar = 0.3;
    a.sinGammaStar = std::sqrt(1 - 0.09);
    std::vector<uint8_t> plain(200 * 200), shifted(200 * 200), other(200 * 200);
    RenderIntensity(a, I.data(), 100.0, 0, plain.data(), 200);
    ImageDisplayGeometry b = a;
    b.shiftX = 64;
    b.shiftY = -64;
    RenderIntensity(b, I.data(), 100.0, 0, shifted.data(), 200);
    EXPECT_EQ(plain, shifted);
    b.shiftX = 1;
    RenderIntensity(b, I.data(), 100.0, 0, other.data(), 200);
    EXPECT_NE(plain, other);
}

TEST(ImageDisplay, OverlayRowsFollowNeighbouringRecords)
{
    Sites si_o_si({14, 8, 14});
    const OverlayTables t = BuildOverlayTables(si_o_si.copy);
    EXPECT_EQ(t.speciesCount, 3);
    EXPECT_EQ(t.speciesColour[2], 2);
    EXPECT_EQ(t.speciesRecord[2], 2);
    EXPECT_EQ(t.speciesRadius[0], 6);      // spread 6: base 6, Si = 6 x 14 / 14
    EXPECT_EQ(t.speciesRadius[1], 3);      // 6 x 8 / 14 = 3
    EXPECT_EQ(t.positionCount, 3);

    Sites o_au({8, 79});                   // spread 71: base 11
    const OverlayTables u = BuildOverlayTables(o_au.copy);
    EXPECT_EQ(u.speciesRadius[0], 3);      // 11 x 8 / 79 = 1, raised to 3
    EXPECT_EQ(u.speciesRadius[1], 11);
    Sites spread40({20, 60});              // base 9
    EXPECT_EQ(BuildOverlayTables(spread40.copy).speciesRadius[1], 9);

    // Equal neighbours share a row; colours run 0..19 and start again.
    std::vector<int> z;
    for (int i = 0; i < 23; ++i) {
        z.push_back(3 + i);
        if (i == 5)
            z.push_back(3 + i);
    }
    Sites many(z);
    const OverlayTables m = BuildOverlayTables(many.copy);
    EXPECT_EQ(m.speciesCount, 23);
    EXPECT_EQ(m.recordSpecies[6], 5);
    EXPECT_EQ(m.speciesColour[19], 19);
    EXPECT_EQ(m.speciesColour[20], 0);
    EXPECT_EQ(m.speciesColour[22], 2);
}

TEST(ImageDisplay, OverlayRepeatsOverLatticeTiles)
{
    // One atom at the cell's centre; a square cell of 4 A shown at 10 px/A
    // (40 px per cell) on a 200 px display: 5 x 5 cells, each with its circle
    // 40 px from the next.
    Sites one({14}, {{{0.5f, 0.5f, 0.0f}}});
    const OverlayTables t = BuildOverlayTables(one.copy);
    ImageDisplayGeometry g = Square(32, 4.0, 10.0, 200);
    const int axisX[3] = {1, 0, 0}, axisY[3] = {0, 1, 0};
    const std::vector<OverlayCircle> c = OverlayCircles(g, axisX, axisY, one.copy, t);
    std::set<std::pair<int, int>> centres;
    for (const OverlayCircle& o : c) {
        EXPECT_EQ(o.right - o.left, 2 * t.speciesRadius[0]);
        if (o.left >= 0 && o.top >= 0 && o.right <= 200 && o.bottom <= 200)
            centres.insert({o.left, o.top});
    }
    ASSERT_GE(centres.size(), 16u);
    std::set<int> xs, ys;
    for (auto [x, y] : centres) {
        xs.insert(x);
        ys.insert(y);
    }
    // The atom sits on the middle of the cell: x = 0.5 x 32 + 16 = 32 grid
    // pixels = 40 screen pixels from the display centre... modulo 40.
    // Each tile's offset and the atom's place are truncated separately, so
    // the circles sit on the 40 px lattice within a pixel.
    const int cx = 100 + 1 - t.speciesRadius[0];
    auto onLattice = [&](int v) {
        const int m = ((v - cx) % 40 + 40) % 40;
        return m <= 1 || m >= 39;
    };
    for (int x : xs)
        EXPECT_TRUE(onLattice(x)) << x;
    for (int y : ys)
        EXPECT_TRUE(onLattice(y)) << y;
    EXPECT_GE(xs.size(), 5u);
    EXPECT_GE(ys.size(), 5u);

    // A shift of one cell moves nothing (again within a pixel).
    g.shiftX = 32;
    const std::vector<OverlayCircle> s = OverlayCircles(g, axisX, axisY, one.copy, t);
    std::size_t inside = 0;
    for (const OverlayCircle& o : s) {
        if (!(o.left >= 0 && o.top >= 0 && o.right <= 200 && o.bottom <= 200))
            continue;
        ++inside;
        EXPECT_TRUE(onLattice(o.left) && onLattice(o.top)) << o.left << " " << o.top;
    }
    EXPECT_EQ(inside, centres.size());
}

TEST(ImageDisplay, OverlayCoversTheWholeDisplayAtAnyRotation)
{
    // Two atoms, one of them outside the cell, on an oblique rotated grid:
    // each corner region of the display gets circles.
    Sites two({14}, {{{0.25f, 0.75f, 0.0f}, {-0.6f, 1.3f, 0.5f}}});
    const OverlayTables t = BuildOverlayTables(two.copy);
    for (double rotation : {0.0, 30.0, 135.0, -70.0}) {
        ImageDisplayGeometry g = Square(64, 5.0, 6.0, 300);
        g.cosGammaStar = 0.4;
        g.sinGammaStar = std::sqrt(1 - 0.16);
        g.rotationDeg = rotation;
        g.shiftX = 100;
        g.shiftY = -70;
        const int axisX[3] = {1, 0, 0}, axisY[3] = {0, 1, 0};
        int corner[4] = {0, 0, 0, 0};
        for (const OverlayCircle& c : OverlayCircles(g, axisX, axisY, two.copy, t)) {
            const int x = (c.left + c.right) / 2, y = (c.top + c.bottom) / 2;
            if (x < 40 && y < 40) ++corner[0];
            if (x > 260 && y < 40) ++corner[1];
            if (x < 40 && y > 260) ++corner[2];
            if (x > 260 && y > 260) ++corner[3];
        }
        for (int k = 0; k < 4; ++k)
            EXPECT_GT(corner[k], 0) << "rotation " << rotation << " corner " << k;
    }
}

TEST(ImageDisplay, TitleNumbers)
{
    struct Case {
        double v;
        int digits;
        const char* text;
    } cases[] = {{-500.0, 8, "-500."}, {0.0, 8, "0."}, {12.5, 6, "12.5"}, {200.0, 6, "200."},
                 {0.25, 6, "0.25"},    {0.05, 6, "5.e-02"}, {1234567.0, 6, "1.23457e+06"}, {-1e-3, 8, "-1.e-03"}};
    for (const Case& c : cases)
        EXPECT_EQ(FormatGcvt(c.v, c.digits), c.text) << c.v;
    EXPECT_EQ(ImageTitle(false, "Si.txt", " [110]", -500.0, 46.08, 7.68, 200000.0),
              "Si.txt [110] df=-500 T= 46.08 kv=200.");
    EXPECT_EQ(ImageTitle(true, "Cl.xyz", "", 12.25, 100.0, 2.0, 300000.0),
              "Cluster: Cl.xyz df=12.25 T= 100. Slice thickness = 2 kv=300.");
}

// A defocus shows in the title as the Image Control panel's field shows it
// (one text for both): as it was set, a panel's single-precision value with
// the digits that give it back, not its double widening ("-600.95001"), a
// value of double precision with the digits it needs; small values in
// fixed notation down to 1e-4 as the field has them ("0.001", never
// "1.e-03"). The slice thickness of a cluster likewise (half the SrTiO3
// period is 1.9525, not 2.0).
TEST(ImageDisplay, TitleShowsTheDefocusAsItsFieldDoes)
{
    struct Case {
        double v;
        const char* text;
    } cases[] = {{static_cast<double>(-600.95f), "-600.95"},
                 {static_cast<double>(-601.0f), "-601"},
                 {static_cast<double>(0.1f), "0.1"},
                 {static_cast<double>(-1234.567f), "-1234.567"},
                 {static_cast<double>(33.33f), "33.33"},
                 {static_cast<double>(-0.05f), "-0.05"},
                 {static_cast<double>(0.001f), "0.001"},
                 {0.001, "0.001"},
                 {1e-5, "1e-05"},
                 {1.9525, "1.9525"},
                 {123456.789, "123456.789"},
                 {static_cast<double>(123456.789f), "123456.79"},
                 {static_cast<double>(1e9f), "1e+09"},
                 {-600.95, "-600.95"},
                 {-500.0, "-500"},
                 {0.0, "0"},
                 {-2.0 / 3.0 * 1000.0, "-666.6666666666666"},
                 {static_cast<double>(-666.6667f), "-666.6667"},
                 {static_cast<double>(16777217.0f), "16777216"}};
    for (const Case& c : cases) {
        EXPECT_EQ(ValueText(c.v), c.text) << c.v;
        EXPECT_EQ(ImageTitle(false, "Si.txt", "", c.v, 46.08, 7.68, 200000.0),
                  std::string("Si.txt df=") + c.text + " T= 46.08 kv=200.")
            << c.v;
    }
    EXPECT_EQ(ImageTitle(true, "Cl.xyz", "", static_cast<double>(-600.95f), 100.0, 1.9525, 300000.0),
              "Cluster: Cl.xyz df=-600.95 T= 100. Slice thickness = 1.9525 kv=300.");
}

TEST(ImageDisplay, TransformChoiceBySize)
{
    for (int s : {16, 32, 64, 128, 256, 512, 1024, 2048})
        EXPECT_EQ(ChooseImageTransform(s, s), ImageTransform::Fft) << s;
    for (int s : {8, 15, 24, 100, 1000, 1030, 4096})
        EXPECT_EQ(ChooseImageTransform(s, s), ImageTransform::GeneralSize) << s;
    EXPECT_TRUE(Messages().Texts().empty());
    EXPECT_EQ(ChooseImageTransform(64, 128), ImageTransform::GeneralSize);
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{kFtUnequalSidesMessage});
}

TEST(ImageDisplay, GeneralTransformMatchesTheDefinition)
{
    const int nx = 6, ny = 5;
    std::vector<float> re(nx * ny), im(nx * ny);
    for (int i = 0; i < nx * ny; ++i) {
        re[i] = static_cast<float>(std::sin(i * 0.7) + 0.3);
        im[i] = static_cast<float>(std::cos(i * 1.3));
    }
    const std::vector<float> r0 = re, i0 = im;
    GeneralDft2D(re.data(), im.data(), nx, ny, 1);
    const double pi = 3.14159265358979323846;
    for (int v = 0; v < ny; ++v)
        for (int u = 0; u < nx; ++u) {
            std::complex<double> s = 0.0;
            for (int y = 0; y < ny; ++y)
                for (int x = 0; x < nx; ++x)
                    s += std::complex<double>(r0[y * nx + x], i0[y * nx + x]) *
                         std::exp(std::complex<double>(0.0, 2 * pi * (double(u) * x / nx + double(v) * y / ny)));
            s /= nx * ny;
            EXPECT_NEAR(re[v * nx + u], s.real(), 1e-5);
            EXPECT_NEAR(im[v * nx + u], s.imag(), 1e-5);
        }
    GeneralDft2D(re.data(), im.data(), nx, ny, 0);  // the unscaled inverse brings it back
    for (int i = 0; i < nx * ny; ++i) {
        EXPECT_NEAR(re[i], r0[i], 1e-5);
        EXPECT_NEAR(im[i], i0[i], 1e-5);
    }
}

TEST(ImageDisplay, DisplayImageTransformsAtEverySize)
{
    CHavrelApp app;
    orvane_test::EmulatedDevices devices{1};
    BuildGpuDeviceTable(app, 1);
    SetHavrelApp(&app);
    // A cosine of 3 periods across: its power sits at +-3 on the first axis,
    // on the FFT (64), the device DFT (24) and the host transform beyond 1024
    // (1100 x 16) alike.
    for (auto [w, h] : std::vector<std::pair<int, int>>{{64, 64}, {24, 24}, {1100, 16}}) {
        const int stride = (w + 3) / 4 * 4;
        std::vector<uint8_t> bits(static_cast<std::size_t>(stride) * h, 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                bits[static_cast<std::size_t>(y) * stride + x] =
                    static_cast<uint8_t>(std::lround(100.0 + 50.0 * std::cos(2 * 3.14159265358979 * 3 * x / w)));
        std::vector<float> re, im;
        ASSERT_TRUE(TransformDisplayImage(bits.data(), w, h, stride, re, im, app)) << w;
        EXPECT_NEAR(re[0], 100.0, 0.05) << w;
        // (the bytes are the cosine rounded to whole levels)
        EXPECT_NEAR(re[3], 25.0, 0.2) << w;
        EXPECT_NEAR(re[static_cast<std::size_t>(w - 3)], 25.0, 0.2) << w;
        EXPECT_NEAR(re[5], 0.0, 0.2) << w;
        EXPECT_NEAR(re[static_cast<std::size_t>(w)], 0.0, 0.2) << w;  // nothing along the other axis
    }
    EXPECT_TRUE(Messages().Texts().empty());
    SetHavrelApp(nullptr);
    ReleaseGpuDeviceTable(app);
}
