// The CTF display's transfer function, curves, map and text export,
// checked against the phase-contrast transfer written out here.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "havrel/core/app_settings.h"
#include "havrel/core/file_util.h"
#include "havrel/core/text_format.h"
#include "havrel/imaging/ctf_display.h"
#include "tests/support/recording_message_sink.h"
#include "tests/support/temp_dir.h"

using orvane_test::ScopedMessageRecorder;

namespace {

constexpr double kTestPi = 3.141592653589793;

// 200 kV, Cs 1 mm at Scherzer defocus, no envelopes, as an image window's
// panel apply would leave the application's CTF copies.
AppSettings ScherzerApp()
{
    // The wavelength is derived from the voltage, so the voltage must be set before
    // CalcElectronWavelength and the defocus, which uses the wavelength, only after it.
    AppSettings app;
    app.tem.accVoltage = 200000.0;
    app.CalcElectronWavelength();
    app.tem.cs = 1e7;
    // Scherzer defocus -1.2 sqrt(Cs λ): with Cs = 1e7 Å and λ ≈ 0.0250793 Å, Cs λ ≈ 250793, its
    // root ≈ 500.79, so df ≈ -600.95 Å, the value the export header prints.
    app.tem.defocus = -1.2 * std::sqrt(app.tem.cs * app.tem.wavelength);
    app.tem.objAperture = 0.6;
    // The tem fields hold the microscope condition and ctfAberrations the terms the coefficients
    // are built from; both get the same df and Cs so they agree.
    app.ctfAberrations.df = app.tem.defocus;
    app.ctfAberrations.Cs = app.tem.cs;
    return app;
}

// Builds the values every display call reads, in the order InitCtfConditions, CalcCtfCoefficients,
// CtfValuesFrom; app is taken by reference because the first call writes into it, and the aperture
// it returns is passed to the last call.
CtfValues Prepared(AppSettings& app)
{
    const double aperture = InitCtfConditions(app);
    CalcCtfCoefficients(app.ctfAberrations, app.ctfImaging);
    return CtfValuesFrom(app, aperture);
}

// chi of defocus and Cs at frequency k, written independently.
double ChiDfCs(double df, double cs, double lambda, double k)
{
    // chi = π df λ k² + (π/2) Cs λ³ k⁴; with a negative df the first term makes chi negative at
    // low k, which sets the signs the tests expect near the first zero.
    return kTestPi * df * lambda * k * k + 0.5 * kTestPi * cs * lambda * lambda * lambda * k * k * k * k;
}

// Splits on CR LF only, as the export writes; a trailing CR LF adds no empty element, so
// "a\r\n\r\nb\r\n" gives {"a", "", "b"}.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            out.push_back(text.substr(start));
            break;
        }
        out.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return out;
}

} // namespace

TEST(CtfDisplay, SinChiChangesSignAtTheScherzerFirstZero)
{
    AppSettings app = ScherzerApp();
    const CtfValues v = Prepared(app);
    const double l = app.tem.wavelength;
    ASSERT_NEAR(l, 0.0250793, 1e-7);
    // The first zero of chi beyond the passband: k^2 = -2 df / (Cs lambda^2).
    const double k0 = std::sqrt(-2.0 * app.tem.defocus / (app.tem.cs * l * l));
    // With the Scherzer values, k0² = 2·600.95 / (1e7·0.000629) ≈ 0.1911, so k0 ≈ 0.4371 1/A.
    EXPECT_NEAR(k0, 0.4371, 5e-5);
    // Negative just below k0 and positive just above, so the zero is a crossing rather than a
    // touch.
    EXPECT_LT(CalcCtf(v, 0.999 * k0, 0.0, 1.0, 1.0)[0], 0.0);
    EXPECT_GT(CalcCtf(v, 1.001 * k0, 0.0, 1.0, 1.0)[0], 0.0);
    EXPECT_NEAR(CalcCtf(v, k0, 0.0, 1.0, 1.0)[0], 0.0, 1e-9);
    // Everywhere, and in any direction: sin chi (no envelopes).
    for (double k = 0.0; k < 0.9; k += 0.0137) {
        // Three directions per k, since with only defocus and Cs the transfer must not depend on
        // direction.
        const double want = std::sin(ChiDfCs(app.tem.defocus, app.tem.cs, l, k));
        for (const double phi : {0.0, 0.7, 2.9}) {
            const std::array<double, 2> t = CalcCtf(v, k * std::cos(phi), k * std::sin(phi), 1.0, 1.0);
            EXPECT_NEAR(t[0], want, 1e-8) << k << " " << phi;  // pi to ten digits
            EXPECT_NEAR(t[1], 0.0, 1e-12);
        }
    }
    // The exported curve turns positive at the sample of k0.
    const std::vector<std::string> lines = Lines(CtfText(v));
    // The export spans the 0.6 aperture in 2048 steps, so dk ≈ 2.93e-4 and i0 = floor(0.4371/dk) ≈
    // 1491.
    const double dk = 0.6 / 2048.0;
    const int i0 = static_cast<int>(k0 / dk);
    // The samples are the last 2048 lines, so counting from the end does not depend on how many
    // header lines precede them.
    const std::size_t firstSample = lines.size() - 2048;
    // Takes the text after the first tab, the real column; std::stod stops at the following tab.
    const auto realOf = [&](int i) { return std::stod(lines[firstSample + i].substr(lines[firstSample + i].find('\t') + 1)); };
    // Twenty samples either side of i0 stay clear of the zero, where four printed decimals could
    // read as zero.
    EXPECT_LT(realOf(i0 - 20), 0.0);
    EXPECT_GT(realOf(i0 + 20), 0.0);
}

TEST(CtfDisplay, TheEnvelopesDampSinChiAsTheirClosedForms)
{
    AppSettings app = ScherzerApp();
    app.tem.convergence = 0.5e-3;
    app.tem.energySpread = 0.8;  // FWHM
    app.ctfAberrations.Cc = 1.2e7;
    const CtfValues v = Prepared(app);
    const double l = app.tem.wavelength, df = app.tem.defocus, cs = app.tem.cs, V = 200000.0;
    // The FWHM is divided by 2.35 and multiplied by √2: 0.8 eV gives about 0.481 eV.
    const double dE = 0.8 * 1.41421356 / 2.35;
    // Relativistic factor with the 511 keV rest energy; at 200 kV it is 1.3914/1.1957 ≈ 1.164.
    const double R = (1.0 + V / 511000.0) / (1.0 + V / 1022000.0);
    for (double k = 0.05; k < 0.8; k += 0.05) {
        // grad is dchi/dk divided by 2π; the spatial envelope is exactly 1 wherever grad vanishes.
        const double grad = df * l * k + cs * l * l * l * k * k * k;
        const double Es = std::exp(-kTestPi * kTestPi * 0.5e-3 * 0.5e-3 / (l * l) * grad * grad);
        const double delta = kTestPi * l * 1.2e7 * dE / V * R;  // pi lambda Cc dE R / V
        const double Et = std::exp(-delta * delta / 4.0 * k * k * k * k);
        const double want = std::sin(ChiDfCs(df, cs, l, k)) * Es * Et;
        // CtfWithTilt applies both envelopes itself, so it is compared with sin chi times their
        // product.
        EXPECT_NEAR(CtfWithTilt(v, k, 0.0)[0], want, 1e-9) << k;
    }
}

TEST(CtfDisplay, TheImaginaryPartVanishesWithoutOddAberrationsAndTilt)
{
    AppSettings app = ScherzerApp();
    app.tem.convergence = 0.8e-3;
    app.tem.energySpread = 1.0;
    // A reference, so the assignments below land in app.ctfAberrations.
    ImagingAberrations& a = app.ctfAberrations;
    a.Cc = 1.4e7;
    a.C5 = 2e7;
    a.A2 = 40.0, a.A2az = 0.3;
    a.A4 = 2e4, a.A4az = 1.1;
    a.S3 = 3e4, a.S3az = -0.4;
    a.A6 = 1e7, a.A6az = 0.2;
    // EXPECT_EQ below, not a tolerance: even terms, C5, Cc and both envelopes must leave the
    // imaginary part exactly zero.
    const CtfValues even = Prepared(app);
    // The points cover both axes and negative kx and ky, so no quadrant is skipped.
    const std::vector<std::array<double, 2>> points = {{0.1, 0.0}, {0.23, -0.17}, {-0.3, 0.41}, {0.0, 0.55}};
    for (const auto& p : points)
        EXPECT_EQ(CtfWithTilt(even, p[0], p[1])[1], 0.0) << p[0] << " " << p[1];

    // Any odd aberration, or a beam tilt, gives an imaginary part.
    struct Odd {
        const char* name;
        // A pointer to member lets one loop set a different field in each case.
        double ImagingAberrations::*field;
        double value;
    } odds[] = {{"A3", &ImagingAberrations::A3, 5e4},  {"B2", &ImagingAberrations::B2, 5e4},
                {"A5", &ImagingAberrations::A5, 5e7},  {"D4", &ImagingAberrations::D4, 5e7},
                {"B4", &ImagingAberrations::B4, 5e7},  {"T6", &ImagingAberrations::T6, 5e11},
                {"tilt", &ImagingAberrations::tilt, 2e-3}};
    for (const Odd& o : odds) {
        // Each case copies app, so exactly one odd term or the tilt is added to the even set and
        // nothing carries over between cases.
        AppSettings withOdd = app;
        withOdd.ctfAberrations.*o.field = o.value;
        const CtfValues v = Prepared(withOdd);
        // 1e-4 is far above rounding, so a part this large comes from the term just added.
        EXPECT_GT(std::abs(CtfWithTilt(v, 0.23, -0.17)[1]), 1e-4) << o.name;
    }
}

TEST(CtfDisplay, WithoutEnvelopesAnOddTermTurnsTheTransferBySinChiEven)
{
    // No envelopes: the transfer is sin(chi_even) exp(i chi_odd).
    AppSettings app = ScherzerApp();
    app.ctfAberrations.A3 = 8e4;  // 8 micrometres
    app.ctfAberrations.A3az = 0.5;
    const CtfValues v = Prepared(app);
    const double l = app.tem.wavelength;
    for (const double phi : {0.0, 0.9, 2.2, -1.3}) {
        // At k = 0.35, chi_even ≈ -2.08 and sin chi_even ≈ -0.87, well away from zero, so the odd
        // phase shows in both parts.
        const double k = 0.35;
        const double chiEven = ChiDfCs(app.tem.defocus, app.tem.cs, l, k);
        // Three-fold term (2π/3) A3 λ² k³ cos 3(φ − A3az), with A3az = 0.5 as set above.
        const double chiOdd = 2.0 * kTestPi / 3.0 * 8e4 * l * l * k * k * k * std::cos(3.0 * (phi - 0.5));
        const std::complex<double> want = std::sin(chiEven) * std::polar(1.0, chiOdd);
        const std::array<double, 2> t = CalcCtf(v, k * std::cos(phi), k * std::sin(phi), 1.0, 1.0);
        EXPECT_NEAR(t[0], want.real(), 1e-6) << phi;
        EXPECT_NEAR(t[1], want.imag(), 1e-6) << phi;
    }
}

TEST(CtfDisplay, AHalfPiPhasePlateGivesMinusCosChi)
{
    AppSettings app = ScherzerApp();
    // The plate phase is subtracted from chi, so π/2 turns sin chi into sin(chi − π/2) = −cos chi.
    app.ctfImaging.phasePlatePhase = kOpticsPi / 2.0;
    // With radius and fringe zero the shift applies at every k, the origin included, where the
    // transfer is −cos 0 = −1.
    app.ctfImaging.phasePlateRadius = 0.0;
    app.ctfImaging.phasePlateFringe = 0.0;
    app.ctfPhasePlateOn = 1;
    const CtfValues v = Prepared(app);
    const double l = app.tem.wavelength;
    EXPECT_NEAR(CalcCtf(v, 0.0, 0.0, 1.0, 1.0)[0], -1.0, 1e-9);  // the origin too
    for (double k = 0.0; k < 0.8; k += 0.031)
        EXPECT_NEAR(CalcCtf(v, k, 0.0, 1.0, 1.0)[0], -std::cos(ChiDfCs(app.tem.defocus, app.tem.cs, l, k)), 1e-8) << k;

    // Switched off, the stored phase does nothing.
    app.ctfPhasePlateOn = 0;
    // Each change to app is followed by a fresh Prepared call before the values are read.
    const CtfValues off = Prepared(app);
    EXPECT_NEAR(CalcCtf(off, 0.3, 0.0, 1.0, 1.0)[0], std::sin(ChiDfCs(app.tem.defocus, app.tem.cs, l, 0.3)), 1e-9);

    // Radius 2 mrad, fringe 1 mrad, factor 0.25: no shift inside
    // k < 2e-3/lambda, a quarter of it up to 3e-3/lambda, all of it beyond.
    app.ctfPhasePlateOn = 1;
    // Radii in mrad become frequencies by dividing by λ: 2e-3/λ ≈ 0.0797 and 3e-3/λ ≈ 0.1196 1/A,
    // so 0.05 gets no shift, 0.1 a quarter of π/2 and 0.15 the full π/2.
    app.ctfImaging.phasePlateRadius = 2.0;
    app.ctfImaging.phasePlateFringe = 1.0;
    app.ctfImaging.phasePlateFringeFactor = 0.25;
    const CtfValues ring = Prepared(app);
    for (const double k : {0.05, 0.1, 0.15}) {
        const double chi = ChiDfCs(app.tem.defocus, app.tem.cs, l, k);
        const double shift = k < 2e-3 / l ? 0.0 : k < 3e-3 / l ? 0.25 * kTestPi / 2.0 : kTestPi / 2.0;
        EXPECT_NEAR(CalcCtf(ring, k, 0.0, 1.0, 1.0)[0], std::sin(chi - shift), 1e-8) << k;
    }
}

TEST(CtfDisplay, BeforeAnyPanelApplyTheCurveIsFlatAtZero)
{
    // A fresh AppSettings with only the TEM condition set, at 300 kV, plus a stray A2 in
    // imageAberrations.
    AppSettings app;
    app.tem.accVoltage = 300000.0;
    app.CalcElectronWavelength();
    app.tem.cs = 1.2e7;
    app.tem.defocus = -500.0;
    app.tem.objAperture = 0.5;
    app.imageAberrations.A2 = 7.0;
    const CtfValues v = Prepared(app);
    EXPECT_EQ(v.aperture, 0.5);
    // The TEM condition reaches the stored aberrations, not the CTF's.
    EXPECT_EQ(app.imageAberrations.df, -500.0);
    EXPECT_EQ(app.imageAberrations.Cs, 1.2e7);
    // The stray A2 of 7 comes back as 0, so the TEM condition does not leave it beside df and Cs.
    EXPECT_EQ(app.imageAberrations.A2, 0.0);
    EXPECT_EQ(app.ctfImaging.lambda, app.tem.wavelength);
    EXPECT_EQ(app.ctfImaging.voltage, 300000.0);
    // ctfAberrations is left as constructed here, and all 400 samples across 0.5 1/A must be
    // exactly zero in both parts.
    for (const auto& t : CtfCurve(v, 400, 0.5 / 400)) {
        EXPECT_EQ(t[0], 0.0);
        EXPECT_EQ(t[1], 0.0);
    }
}

TEST(CtfDisplay, TheTextExportHasItsHeaderAnd2048Samples)
{
    AppSettings app = ScherzerApp();
    // Envelopes, a beam tilt and a ringed plate together, so every optional header block is
    // written.
    app.tem.convergence = 0.3e-3;
    app.tem.energySpread = 0.7;
    app.ctfAberrations.Cc = 1.3e7;
    app.ctfAberrations.tilt = 1.5e-3;
    // Given in radians; the header prints it back as 30.00 degrees.
    app.ctfAberrations.tiltAz = 30.0 * 3.14159265 / 180.0;
    // About π/2, printed as 0.50 in units of π.
    app.ctfImaging.phasePlatePhase = 1.570795;
    app.ctfImaging.phasePlateRadius = 0.1;
    app.ctfImaging.phasePlateFringe = 0.05;
    app.ctfImaging.phasePlateFringeFactor = 0.5;
    app.ctfPhasePlateOn = 1;
    app.tem.objAperture = 0.5;
    const CtfValues v = Prepared(app);
    const std::vector<std::string> lines = Lines(CtfText(v));
    // Inner radius 0.10 plus fringe 0.05 prints as an outer radius of 0.15; the pixel size is
    // 0.5/2048 = 2.441406E-04; the trailing tab and space on two lines are part of the expected
    // text.
    const std::vector<std::string> header = {
        "Kv = 200.00(kV)",
        "Cs = 1.0000(mm)",
        "df = -600.95(A)",
        "Cc = 1.30(mm)",
        "de = 0.70(ev)",
        "alp = 0.30(mrad)",
        "",
        "Beam Tilt(amp) = 1.50(mrad)",
        "Beam Tilt(dir) = 30.00(degree)",
        "",
        "Phase shift(+ for carbon hole p.p) = 0.50(pai)",
        "inner radius = 0.10(mrad)",
        "outer radius = 0.15(mrad)",
        "effect between inner and outer = 0.50",
        "",
        "Pixel size = 2.441406E-04 (k(1/A) / pixel )\t",
        "",
        "Pixels\tCTF Real part\tImaginary part ",
    };
    // Eighteen header lines, then one line per sample.
    ASSERT_EQ(lines.size(), header.size() + 2048);
    for (std::size_t i = 0; i < header.size(); ++i)
        EXPECT_EQ(lines[i], header[i]) << i;
    // Index, tab, real part to four decimals, tab, four spaces, imaginary part; only the index and
    // real part are compared further.
    const std::regex sample(R"((\d+)\t(-?\d+\.\d{4})\t    (-?\d+\.\d{4}))");
    const double dk = 0.5 / 2048.0;
    for (int i = 0; i < 2048; ++i) {
        std::smatch m;
        const std::string& line = lines[header.size() + static_cast<std::size_t>(i)];
        ASSERT_TRUE(std::regex_match(line, m, sample)) << line;
        EXPECT_EQ(std::stoi(m[1]), i);
        // No tilt in the export: E+ = E- = exp(-temporalCoef k^4).
        const double k = i * dk;
        const double e = std::exp(-v.imaging.temporalCoef * k * k * k * k);
        const std::array<double, 2> t = CalcCtf(v, k, 0.0, e, e);
        // Comparing strings formatted with the same "%.4f" avoids failures from a last-digit
        // rounding difference.
        EXPECT_EQ(m[2].str(), StrPrintf("%.4f", t[0])) << i;
    }
    // The text ends with CR LF.
    const std::string text = CtfText(v);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
}

TEST(CtfDisplay, ThePhasePlateBlockIsWrittenOnlyWhenThePlateIsOn)
{
    AppSettings app = ScherzerApp();
    app.ctfImaging.phasePlatePhase = 1.570795;  // what the store keeps when off
    app.ctfPhasePlateOn = 0;
    const std::string off = CtfText(Prepared(app));
    // With the plate off the phase block is absent, and with zero tilt the tilt block too.
    EXPECT_EQ(off.find("Phase shift"), std::string::npos);
    EXPECT_EQ(off.find("Beam Tilt"), std::string::npos);
    // Six condition lines, then a blank, the pixel size, a blank and the column heading, before
    // the 2048 samples.
    EXPECT_EQ(Lines(off).size(), 6u + 4u + 2048u);
    app.ctfPhasePlateOn = 1;
    EXPECT_NE(CtfText(Prepared(app)).find("Phase shift(+ for carbon hole p.p) = 0.50(pai)\r\n"), std::string::npos);
    app.ctfImaging.phasePlatePhase = 0.0;
    // A zero phase drops the block even with the plate on.
    EXPECT_EQ(CtfText(Prepared(app)).find("Phase shift"), std::string::npos);
}

TEST(CtfDisplay, SavingWritesTheTextOrSaysErr)
{
    orvane_test::TempDir dir;
    // Captures the messages sent during the test so the error text can be compared.
    ScopedMessageRecorder messages;
    AppSettings app = ScherzerApp();
    const CtfValues v = Prepared(app);
    const std::filesystem::path file = dir.path() / "ctf.txt";
    ASSERT_TRUE(SaveCtfText(v, file.string()));
    // Reads back with a 1 MiB cap; value_or("") turns a failed read into an empty string, which
    // cannot match the export.
    EXPECT_EQ(ReadWholeFile(file, 1 << 20).value_or(""), CtfText(v));
    // A path under a directory that does not exist makes the write fail and return false.
    EXPECT_FALSE(SaveCtfText(v, (dir.path() / "missing" / "ctf.txt").string()));
    // Exactly one message, from the failed save: "Err....", the path and the system's reason, each
    // on its own line.
    EXPECT_EQ(messages.sink().Texts(),
              std::vector<std::string>{"Err....\n" + (dir.path() / "missing" / "ctf.txt").string() + "\nNo such file or directory"});
}

TEST(CtfDisplay, CurveFrameAndResolutionMarks)
{
    // For 600 × 400 the plot runs from x 85 to 514, 429 pixels, so dk is the aperture over 429; y0
    // = 199 lies midway between 57 and 342 and h = 142 is half that span.
    const CtfCurveFrame f = CurveFrame(600, 400, 0.6);
    EXPECT_EQ(f.left, 85);
    EXPECT_EQ(f.right, 514);
    EXPECT_EQ(f.top, 57);
    EXPECT_EQ(f.bottom, 342);
    EXPECT_EQ(f.y0, 199);
    EXPECT_EQ(f.h, 142);
    EXPECT_DOUBLE_EQ(f.dk, 0.6 / 429.0);

    // 1/0.6 = 1.67: the marks 1/2 and 1/1.8, then 1/5 and 1/3.
    std::vector<CtfMark> marks = ResolutionMarks(f, 0.6);
    ASSERT_EQ(marks.size(), 4u);
    EXPECT_EQ(marks[0].label, "1/2");
    // A mark sits at left plus its frequency over dk: 0.5/(0.6/429) = 357.5, truncated to 357,
    // gives x = 442.
    EXPECT_EQ(marks[0].x, 85 + static_cast<int>(0.5 / f.dk));
    EXPECT_EQ(marks[1].label, "1/1.8");
    EXPECT_EQ(marks[2].label, "1/5");
    EXPECT_EQ(marks[2].x, 85 + static_cast<int>(0.2 / f.dk));
    EXPECT_EQ(marks[3].label, "1/3");

    // An aperture of 0.2 or less takes the ladder from 20 in steps of 2.
    const CtfCurveFrame g = CurveFrame(600, 400, 0.08);
    marks = ResolutionMarks(g, 0.08);
    ASSERT_GE(marks.size(), 3u);
    EXPECT_EQ(marks[0].label, "1/20");
    EXPECT_EQ(marks[1].label, "1/18");
    EXPECT_EQ(marks[marks.size() - 3].label, "1/14");  // 14 > 12.5 > 12
    // A zero aperture gives no marks.
    EXPECT_TRUE(ResolutionMarks(CurveFrame(600, 400, 0.0), 0.0).empty());
}

TEST(CtfDisplay, MarkLabelsNeverRunIntoOneAnother)
{
    // The default aperture, 2 1/A: marks 1/2, 1/1.8, ... 1/0.6 crowd the
    // right half; with labels of 6 pixels a character none may overlap.
    const CtfCurveFrame f = CurveFrame(600, 400, 2.0);
    const std::vector<CtfMark> marks = ResolutionMarks(f, 2.0);
    // Six pixels per character; 4 passed below is the minimum gap between labels.
    const auto width = [](const std::string& t) { return 6 * static_cast<int>(t.size()); };
    const std::vector<std::size_t> kept = LabelledMarks(marks, width, 4);
    ASSERT_GE(kept.size(), 4u);
    for (std::size_t k = 1; k < kept.size(); ++k) {
        const CtfMark& a = marks[kept[k - 1]];
        const CtfMark& b = marks[kept[k]];
        // A label starts 5 pixels left of its mark, so the gap runs from the end of one label to
        // the start of the next.
        EXPECT_GE((b.x - 5) - (a.x - 5 + width(a.label)), 4) << a.label << " and " << b.label;
    }
    // The sparse left end keeps every label, from 1/5 on.
    std::vector<std::string> labels;
    for (std::size_t i : kept)
        labels.push_back(marks[i].label);
    EXPECT_EQ(labels[0], "1/5");
    EXPECT_EQ(labels[1], "1/3");
    EXPECT_EQ(labels[2], "1/2");
    EXPECT_LT(kept.size(), marks.size()) << "some crowded labels are left out";
    // Marks far apart keep all their labels.
    EXPECT_EQ(LabelledMarks({{10, "1/5"}, {100, "1/3"}, {200, "1/2"}}, width).size(), 3u);
}

TEST(CtfDisplay, TheMapIsCentredAndShowsKyUpward)
{
    // The side depends on the view and is capped: 700 × 400 and 600 × 400 both give 333, and 2000
    // × 1500 stops at 512.
    EXPECT_EQ(MapGeometry(700, 400, 0.5).side, 333);
    EXPECT_EQ(MapGeometry(2000, 1500, 0.5).side, 512);
    const CtfMapGeometry g = MapGeometry(600, 400, 0.5);
    EXPECT_EQ(g.side, 333);
    // Centred: (600 − 333)/2 = 133.5 truncates to 133 and (400 − 333)/2 to 33; the centre column
    // is 133 + 166 = 299.
    EXPECT_EQ(g.left, 133);
    EXPECT_EQ(g.top, 33);
    EXPECT_EQ(g.cx, 133 + 166);
    // 333 pixels span −0.5 to 0.5 1/A, so each pixel is 1/333.
    EXPECT_DOUBLE_EQ(g.dk, 1.0 / 333.0);

    // Two-fold astigmatism along kx tells the axes apart.
    AppSettings app = ScherzerApp();
    // A2 = 300 breaks the symmetry between kx and ky, so swapped or mirrored axes would change the
    // grey levels.
    app.ctfAberrations.A2 = 300.0;
    const CtfValues v = Prepared(app);
    for (const int mode : {kCtfPowerMap, kCtfRealMap, kCtfImaginaryMap}) {
        const std::vector<int> levels = CtfMapLevels(v, mode, g);
        // The centre in the map's own coordinates, since levels starts at left and top.
        const int ox = g.cx - g.left, oy = g.cy - g.top;
        // Row-major, each row side values long.
        auto at = [&](int x, int y) { return levels[static_cast<std::size_t>(y) * g.side + x]; };
        auto want = [&](double kx, double ky) {
            const std::array<double, 2> t = CtfWithTilt(v, kx, ky);
            return CtfGreyLevel(mode, t[0], t[1]);
        };
        for (const int i : {1, 40, 120, 165}) {
            EXPECT_EQ(at(ox + i, oy), want(i * g.dk, 0.0)) << mode << " " << i;
            EXPECT_EQ(at(ox, oy - i), want(0.0, i * g.dk)) << mode << " " << i;  // up is +ky
            EXPECT_EQ(at(ox - i, oy), want(-i * g.dk, 0.0));
            EXPECT_EQ(at(ox + 30, oy - i), want(30 * g.dk, i * g.dk));
        }
        // -1 marks a pixel the map leaves unset.
        EXPECT_EQ(at(0, 0), -1);  // a corner the map does not reach
    }
    // These levels fit (t + 1)·127 truncated for the signed parts: 0 gives 127, 1 gives 254, −1
    // gives 0 and −0.5 gives 63.
    EXPECT_EQ(CtfGreyLevel(kCtfRealMap, 0.0, 0.0), 127);
    EXPECT_EQ(CtfGreyLevel(kCtfRealMap, 1.0, 0.0), 254);
    EXPECT_EQ(CtfGreyLevel(kCtfRealMap, -1.0, 0.0), 0);
    EXPECT_EQ(CtfGreyLevel(kCtfPowerMap, 1.0, 0.0), 255);
    EXPECT_EQ(CtfGreyLevel(kCtfImaginaryMap, 0.0, -0.5), 63);
}
