/*
 * Checks the absorptive form-factor maps and their text export for a silicon model on one emulated
 * GPU device. The fixture sets a [1 1 0] zone axis at 200 kV on a 32 x 32 grid, and Map runs
 * either of the two map rules on a buffer pre-filled with -7. The tests compare the first rule
 * with a brute-force double-precision convolution (DirectAbsorptiveMap) and with a Simpson
 * integral over the detector ring, and check the empty ring, the cap on large values and rejected
 * input. The text export is split with SplitCrLf and checked line by line, and Messages() shows
 * what each call reported.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "havrel/core/file_util.h"
#include "havrel/core/havrel_app.h"
#include "havrel/core/text_format.h"
#include "havrel/gpu/form_factor_maps.h"
#include "recording_message_sink.h"
#include "temp_dir.h"
#include "tests/gpu/runtime/emulated_devices.h"

using namespace orvane_test;

namespace {

// Silicon seen along [1 1 0] at 200 kV, on an emulated device.
class FormFactorMaps : public ::testing::Test {
protected:
    // The orientation is set up after the zone-axis indices are filled in, and the wavelength is
    // computed after the voltage is set; the tests later read it as app.tem.wavelength. A factor
    // set of 1 gives the Doyle-Turner factors that SiliconFactor reproduces; 0 gives
    // Weickenmeier-Kohl.
    FormFactorMaps()
    {
        BuildGpuDeviceTable(app, 1);
        SetSiliconModel(app);
        app.zoneAxis[0] = 1;
        app.zoneAxis[1] = 1;
        app.zoneAxis[2] = 0;
        app.SetUpZoneAxisOrientation();
        app.tem.accVoltage = 200000.0;
        app.CalcElectronWavelength();
        app.scatteringFactors = 1;
        // 32 is a power of two inside the 16 to 2048 range that the size check at the end of this
        // file reports.
        app.nx = app.ny = 32;
    }
    ~FormFactorMaps() override { ReleaseGpuDeviceTable(app); }

    // The -7 fill makes any entry the call leaves unwritten stand out. A failed call is recorded
    // by EXPECT_TRUE, but the buffer is still returned so the test can go on.
    std::vector<double> Map(int site, double sInner, double sOuter, bool second = false)
    {
        std::vector<double> map(static_cast<std::size_t>(app.nx * app.ny), -7.0);
        const bool ok = second ? MakeAbsorptiveFormFactorMap2(app, map.data(), site, sInner, sOuter)
                               : MakeAbsorptiveFormFactorMap(app, map.data(), site, sInner, sOuter);
        EXPECT_TRUE(ok);
        return map;
    }

    // Declared before app, so the emulated device exists while the constructor builds the table.
    // It is destroyed last, after the destructor has released the table.
    EmulatedDevices devices{1};
    CHavrelApp app;
    // Holds the text files written by the export tests.
    TempDir folder;
};

constexpr double kPi = 3.14159265358979323846;

// Silicon's Doyle-Turner factor from the published coefficients.
double SiliconFactor(double s)
{
    const double a[4] = {2.1293, 2.5333, 0.8349, 0.3216}, b[4] = {57.7748, 16.4756, 2.8796, 0.386};
    double f = 0.0;
    for (int k = 0; k < 4; ++k)
        f += a[k] * std::exp(-b[k] * s * s);
    return f;
}

// The absorptive form factor by its definition: direct circular
// convolutions over an n x n grid of the square lattice spanned by g1 and
// g2 (both perpendicular here), times 2 h / (m0 v) = 2 gamma lambda.
std::vector<double> DirectAbsorptiveMap(int n, double g1, double g2, double debyeB, double sInner, double sOuter,
                                        double lambda, double gamma)
{
    // Signed FFT order: with n = 32, indices 0..15 stay 0..15 and 16..31 become -16..-1.
    auto freq = [n](int i) { return i < n / 2 ? i : i - n; };
    // s = |g| / 2. hypot is correct only because g1 and g2 are perpendicular here. Example: i = 1,
    // j = 0, g1 = sqrt(2) / 5.43 gives s ≈ 0.130.
    auto sAt = [&](int i, int j) { return 0.5 * std::hypot(freq(i) * g1, freq(j) * g2); };
    auto f = [&](int i, int j) { return SiliconFactor(sAt(i, j)); };
    auto fdw = [&](int i, int j) {
        const double s = sAt(i, j);
        return SiliconFactor(s) * std::exp(-debyeB * s * s);
    };
    // Both bounds are inclusive. With sInner > sOuter, no point is in the ring.
    auto inRing = [&](int i, int j) { return sAt(i, j) >= sInner && sAt(i, j) <= sOuter; };
    // w is the cell area in s, (g1 / 2)(g2 / 2), so each grid sum approximates an integral over
    // the s plane.
    const double w = g1 * g2 / 4.0, prefactor = 2.0 * gamma * lambda;
    std::vector<double> out(static_cast<std::size_t>(n * n));
    for (int gj = 0; gj < n; ++gj)
        for (int gi = 0; gi < n; ++gi) {
            double p = 0.0, q = 0.0;
            for (int kj = 0; kj < n; ++kj)
                for (int ki = 0; ki < n; ++ki) {
                    // g - k wrapped back into 0..n-1, which makes the convolution circular.
                    const int di = (gi - ki + n) % n, dj = (gj - kj + n) % n;
                    // The first sum uses undamped factors and limits g - k to the ring. The second
                    // uses damped factors and limits k to the ring.
                    if (inRing(di, dj))
                        p += f(ki, kj) * f(di, dj);
                    if (inRing(ki, kj))
                        q += fdw(ki, kj) * fdw(di, dj);
                }
            const double s = sAt(gi, gj);
            // The map is C w (dw(g) p - q). At g = 0, dw = 1, so this is the ring integral of f²
            // minus that of f² dw².
            out[static_cast<std::size_t>(gj * n + gi)] = prefactor * w * (p * std::exp(-debyeB * s * s) - q);
        }
    return out;
}

// Splits text on CR LF. Every line must end with CR LF: any text after the last one fails the
// check and is dropped. Empty text gives no lines.
std::vector<std::string> SplitCrLf(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t at; (at = text.find("\r\n", start)) != std::string::npos; start = at + 2)
        lines.push_back(text.substr(start, at - start));
    EXPECT_EQ(start, text.size()) << "text after the last CR LF";
    return lines;
}

} // namespace

TEST_F(FormFactorMaps, TheMapIsTheDirectConvolutionOverTheRing)
{
    app.elements[0].debyeB = 0.5f;
    // Each test refreshes the site record after changing an element and before making a map or
    // export.
    app.RefreshSiteRecord(app.elements[0], app.scatteringFactors);
    const double sInner = 0.1, sOuter = 0.6;
    const std::vector<double> map = Map(0, sInner, sOuter);

    // The Lorentz factor from 200 keV over the electron rest energy in eV, about 1.3914.
    const double gamma = 1.0 + 200000.0 / 510998.9;
    const std::vector<double> direct =
        DirectAbsorptiveMap(32, std::sqrt(2.0) / 5.43, 1.0 / 5.43, 0.5, sInner, sOuter, app.tem.wavelength, gamma);
    double largest = 0.0;
    for (double v : direct)
        largest = std::fmax(largest, std::fabs(v));
    // Makes sure the reference is not all near zero, which would make the comparison below empty.
    ASSERT_GT(largest, 1e-3);
    EXPECT_GT(map[0], 0.0); // thermal diffuse scattering takes intensity out of the beam
    // The tolerance is relative to the largest reference value. On failure the x and y of the
    // entry are printed.
    for (std::size_t n = 0; n < map.size(); ++n)
        ASSERT_NEAR(map[n], direct[n], 2e-5 * largest) << n % 32 << ", " << n / 32;
    EXPECT_TRUE(Messages().Texts().empty());

    // Without its own Debye-Waller factor: the first map divided by dw.
    const std::vector<double> second = Map(0, sInner, sOuter, true);
    for (int j = 0; j < 32; ++j)
        for (int i = 0; i < 32; ++i) {
            // The s of each pixel, from the app's own g lengths. With B = 0.5, the second rule
            // equals the first divided by exp(-0.5 s²). At s = 0 the divisor is 1.
            const double s = 0.5 * std::hypot(FftOrderIndex(i, 32) * app.g1Length, FftOrderIndex(j, 32) * app.g2Length);
            const std::size_t n = static_cast<std::size_t>(j * 32 + i);
            // Mixed absolute and relative tolerance, so entries near zero and large entries are
            // both judged fairly.
            ASSERT_NEAR(second[n], map[n] / std::exp(-0.5 * s * s), 1e-9 + 1e-9 * std::fabs(second[n]));
        }
}

// At g = 0 the map is C times the integral over the detector ring of
// f^2 (1 - dw^2), an integral over the plane of s whatever the shape of the
// grid cell. One silicon atom on grids whose g1 and g2 meet at 90, 60 and
// 120 degrees: the sum over the grid must be weighed by the area of the
// oblique cell, |g1| |g2| sin / 4.
TEST_F(FormFactorMaps, TheBeamValueIsTheRadialIntegralOnObliqueCellsToo)
{
    const double debyeB = 0.5, sInner = 0.2, sOuter = 1.0;
    app.elements[0].debyeB = static_cast<float>(debyeB);
    app.RefreshSiteRecord(app.elements[0], app.scatteringFactors);

    // 2 pi times the integral of s f^2 (1 - exp(-2 B s^2)) from s_inner to
    // s_outer, Simpson's rule on 4000 steps.
    auto integrand = [&](double s) {
        const double f = SiliconFactor(s);
        return s * f * f * (1.0 - std::exp(-2.0 * debyeB * s * s));
    };
    const int steps = 4000;
    const double h = (sOuter - sInner) / steps;
    double sum = integrand(sInner) + integrand(sOuter);
    for (int k = 1; k < steps; ++k)
        sum += (k % 2 ? 4.0 : 2.0) * integrand(sInner + k * h);
    // Simpson's rule: end weights 1, inner weights alternating 4 and 2, times h / 3. It needs an
    // even step count. The 2 pi comes from integrating s ds around the ring.
    const double ringIntegral = 2.0 * kPi * sum * h / 3.0;
    // 2 h / (m0 v) in angstrom at 200 kV.
    const double c = 299792458.0, m0 = 9.1093897e-31, e = 1.60217733e-19, planck = 6.6260755e-34;
    // gamma from the accelerating energy in joules over m0 c². v follows from gamma, and 1e10
    // turns metres into angstrom.
    const double gamma = 1.0 + 200000.0 * e / (m0 * c * c);
    const double v = c * std::sqrt(1.0 - 1.0 / (gamma * gamma));
    const double expected = 2.0 * planck / (m0 * v) * 1e10 * ringIntegral;

    app.nx = app.ny = 256;
    // The ring stays well inside the grid: s reaches 0.5 * 128 * 0.025 sin(60) = 1.39 on every side.
    app.g1Length = app.g2Length = 0.025;
    for (double degrees : {90.0, 60.0, 120.0}) {
        SCOPED_TRACE(degrees);
        // Only the cell angle changes between passes. Weighing by the oblique cell area should
        // keep the beam value equal to the same integral.
        app.cosG1G2 = std::cos(degrees * kPi / 180.0);
        app.sinG1G2 = std::sin(degrees * kPi / 180.0);
        const std::vector<double> map = Map(0, sInner, sOuter);
        // 1% leaves room for sampling the ring on a grid with 0.025 spacing.
        EXPECT_NEAR(map[0], expected, 0.01 * expected);
        const std::vector<double> second = Map(0, sInner, sOuter, true);
        // At g = 0 the two rules differ by a factor exp(0) = 1, so both must match.
        EXPECT_NEAR(second[0], expected, 0.01 * expected);
    }
}

TEST_F(FormFactorMaps, AnEmptyRingGivesAZeroMap)
{
    app.RefreshSiteRecord(app.elements[1], app.scatteringFactors);
    // Inner 0.8 above outer 0.2 leaves the ring empty. Every entry must be exactly 0, which also
    // shows the -7 fill was overwritten.
    for (double v : Map(1, 0.8, 0.2))
        ASSERT_EQ(v, 0.0);
    // The same check with the other factor set.
    app.scatteringFactors = 0;
    app.RefreshSiteRecord(app.elements[1], app.scatteringFactors);
    for (double v : Map(1, 0.8, 0.2))
        ASSERT_EQ(v, 0.0);
}

TEST_F(FormFactorMaps, ValuesAboveTenThousandAreWrittenAsOne)
{
    // A huge occupancy makes the absorptive factor exceed the limit.
    app.elements[0].occupancy = 1e4f;
    app.elements[0].debyeB = 0.5f;
    app.RefreshSiteRecord(app.elements[0], app.scatteringFactors);
    const std::vector<double> map = Map(0, 0.0, 2.0);
    // The test expects a value above the limit to be written as exactly 1.
    EXPECT_EQ(map[0], 1.0);
    std::vector<double> second(map.size());
    // The buffer starts at zero, so a large result can only come from the call.
    ASSERT_TRUE(MakeAbsorptiveFormFactorMap2(app, second.data(), 0, 0.0, 2.0));
    EXPECT_GT(std::fabs(second[0]), 10000.0); // the second rule has no limit
}

TEST_F(FormFactorMaps, AMissingSiteOrAnUntransformableSizeLeavesTheMapAlone)
{
    std::vector<double> map(32 * 32, -7.0);
    // Only two sites exist, so 2 and -1 are both rejected.
    EXPECT_FALSE(MakeAbsorptiveFormFactorMap(app, map.data(), 2, 0.0, 1.0));
    EXPECT_FALSE(MakeAbsorptiveFormFactorMap(app, map.data(), -1, 0.0, 1.0));
    // 24 is not a power of two.
    app.nx = 24;
    EXPECT_FALSE(MakeAbsorptiveFormFactorMap(app, map.data(), 0, 0.0, 1.0));
    for (double v : map)
        ASSERT_EQ(v, -7.0);
    // Only the size failure posts a message; the bad site numbers fail without one.
    EXPECT_EQ(Messages().Texts(), (std::vector<std::string>{"FFT size must be a power of 2 from 16 to 2048."}));
}

TEST_F(FormFactorMaps, TheTextFileHoldsBothCutsOfEverySite)
{
    app.scatteringFactors = 0; // Weickenmeier-Kohl
    app.elements[1].debyeB = 0.4567f;
    const double lambda = app.tem.wavelength;
    // A detector half-angle in mrad becomes s = theta / (2 lambda), theta in radians. For example,
    // 40 mrad gives 0.02 / lambda.
    const double sInner = 40.0 * 0.001 / 2.0 / lambda, sOuter = 200.0 * 0.001 / 2.0 / lambda;
    const std::filesystem::path file = folder.path() / "ff.txt";
    ASSERT_TRUE(WriteFormFactorText(app, file.string(), sInner, sOuter));
    EXPECT_TRUE(Messages().Texts().empty());
    const std::string text = *ReadWholeFile(file);
    EXPECT_EQ(text.rfind("X pixel size = 0.2604 (1/(A pix))\r\n", 0), 0u);
    const std::vector<std::string> lines = SplitCrLf(text);

    const int n = 32;
    // Each site has a 7-line X header, then a normal block and an absorptive block (title, n
    // values, blank). Then comes a 5-line Y header, the same two blocks and one final blank line.
    // With n = 32 that is 149 lines.
    const std::size_t perSite = 7 + 2 * (1 + n + 1) + 5 + 2 * (1 + n + 1) + 1;
    ASSERT_EQ(lines.size(), 2 * perSite);
    std::vector<double> map(n * n);
    for (int site = 0; site < 2; ++site) {
        SCOPED_TRACE(site);
        const std::string* l = &lines[site * perSite];
        using Lines = std::vector<std::string>;
        // M has four decimals in the X header and two in the Y header.
        EXPECT_EQ(Lines(l, l + 8), (Lines{"X pixel size = 0.2604 (1/(A pix))", "Intensity unit in A ",
                                          "Pixel  Intensity(X axis)", "Si",
                                          site == 0 ? "exp(-M*s*s): M = 0.0000" : "exp(-M*s*s): M = 0.4567",
                                          "Inner radius (mrad):  40.0000", "Outer radius (mrad):  200.0000",
                                          "Normal form Factor"}));
        // The X cut in FFT order: s = 0 first, then 1, 2, ... times |g1| / 2.
        const Element& e = app.elements[site];
        double sumAB = 0.0;
        // The test expects the first normal value, at s = 0, to equal the sum of wkA times wkB
        // over six terms.
        for (int i = 0; i < 6; ++i)
            sumAB += static_cast<double>(e.wkA[i]) * static_cast<double>(e.wkB[i]);
        EXPECT_NEAR(AtoF(l[8]), sumAB, 1e-4);
        // Indices 15 and 17 have FFT orders 15 and -15, so the same |s|.
        EXPECT_EQ(l[8 + n / 2 - 1], l[8 + n / 2 + 1]); // kx = n/2 - 1 and -(n/2 - 1)
        EXPECT_EQ(l[8 + n], "");
        EXPECT_EQ(l[9 + n], "Absorptive form Factor");
        ASSERT_TRUE(MakeAbsorptiveFormFactorMap(app, map.data(), site, sInner, sOuter));
        // Absorptive X values are row 0 of the map, printed with seven decimals.
        EXPECT_EQ(l[10 + n], StrPrintf("%.7lf", map[0]));
        EXPECT_EQ(l[10 + n + 3], StrPrintf("%.7lf", map[3]));
        EXPECT_EQ(l[10 + 2 * n], "");
        const std::string* y = l + 11 + 2 * n;
        EXPECT_EQ(Lines(y, y + 6), (Lines{"Y pixel size = 0.1842 (1/(A pix))", "Intensity unit in A ",
                                          "Pixel  Intensity(Y axis)", "Si",
                                          site == 0 ? "exp(-M*s*s): M = 0.00" : "exp(-M*s*s): M = 0.46",
                                          "Normal form Factor"}));
        EXPECT_EQ(y[6], l[8]); // both cuts start at s = 0
        EXPECT_EQ(y[6 + n], "");
        EXPECT_EQ(y[7 + n], "Absorptive form Factor");
        EXPECT_EQ(y[8 + n + 5], StrPrintf("%.7lf", map[5 * n]));
        EXPECT_EQ(y[8 + 2 * n], "");
        EXPECT_EQ(y[9 + 2 * n], "");
    }
    // The two sites differ only in B: the damped cut falls faster.
    EXPECT_NE(lines[8 + 5], lines[perSite + 8 + 5]);
    EXPECT_GT(AtoF(lines[8 + 5]), AtoF(lines[perSite + 8 + 5]));
}

TEST_F(FormFactorMaps, ADoyleTurnerExportOfAnUnknownElementGoesOnWithZeros)
{
    SetElementName(app.elements[0], "Xq");
    const std::filesystem::path file = folder.path() / "ff.txt";
    // The write still succeeds: the unknown element gets zero factors and a message.
    ASSERT_TRUE(WriteFormFactorText(app, file.string(), 0.1, 0.5));
    EXPECT_EQ(Messages().Texts(), (std::vector<std::string>{"Undefined atomic element!!"}));
    const std::vector<std::string> lines = SplitCrLf(*ReadWholeFile(file));
    EXPECT_EQ(lines[3], "Xq");
    EXPECT_EQ(lines[8], "0.0000");
    // The lookup marks only the unknown element with -1; the silicon site keeps 14.
    EXPECT_EQ(app.elements[0].atomicNumber, -1);
    EXPECT_EQ(app.elements[1].atomicNumber, 14);
}

TEST_F(FormFactorMaps, AFileThatCannotBeWrittenShowsErr)
{
    const std::filesystem::path file = folder.path() / "missing" / "ff.txt";
    // The parent folder does not exist. The call fails, reports the path with the system error
    // text, and leaves no file.
    EXPECT_FALSE(WriteFormFactorText(app, file.string(), 0.1, 0.5));
    EXPECT_EQ(Messages().Texts(), (std::vector<std::string>{"Err....\n" + file.string() + "\nNo such file or directory"}));
    EXPECT_FALSE(std::filesystem::exists(file));
}
