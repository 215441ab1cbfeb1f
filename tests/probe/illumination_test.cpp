// The illumination aberration function, the ray deflection and the
// Ronchigram traced with it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "havrel/probe/illumination.h"
#include "havrel/probe/probe_optics.h"
#include "recording_message_sink.h"
#include "temp_dir.h"

namespace {

constexpr double kPi = 3.14159265358979;
// Factor that turns the azimuths in degrees, as stored in the Az fields, into radians for the
// cosines in W.
constexpr double kDeg = kPi / 180.0;

// The amplitudes of one setting in the units of the fields.
struct Aberrations {
    double df = 0, cs = 0, c5 = 0;                         // A, A, mm
    double a2 = 0, a3 = 0, b2 = 0, s3 = 0, a4 = 0;         // A, um, um, um, um
    double b4 = 0, d4 = 0, a5 = 0, a6 = 0, t6 = 0;         // mm
    // Azimuths in degrees; each belongs to the amplitude of the same name and is subtracted from
    // phi before the n-fold cosine.
    double a2Az = 0, a3Az = 0, b2Az = 0, s3Az = 0, a4Az = 0, b4Az = 0, d4Az = 0, a5Az = 0, a6Az = 0, t6Az = 0;
};

// Builds 200 kV parameters from one setting, narrowing every amplitude to float. The steps run in
// order: the wavelength from the voltage, then the pixel size from the sampling length, then the
// reduced coefficients and the flags. This way m_noAberration and the coefficients the phase
// routines read match the amplitudes. ppRadius 0 leaves the phase plate with no radius.
ProbeParameters Make(const Aberrations& a, double ppRadius = 0.0)
{
    ProbeParameters p;
    p.m_voltage = 200000.0f;
    // Must come after the voltage, because Calc_Electron_Wavelength reads it from p.
    p.m_lambda = Calc_Electron_Wavelength(p);
    p.m_df = static_cast<float>(a.df);
    p.m_Cs = static_cast<float>(a.cs);
    p.m_C5 = static_cast<float>(a.c5);
    p.m_A2 = static_cast<float>(a.a2), p.m_A2Az = static_cast<float>(a.a2Az);
    p.m_A3 = static_cast<float>(a.a3), p.m_A3Az = static_cast<float>(a.a3Az);
    p.m_B2 = static_cast<float>(a.b2), p.m_B2Az = static_cast<float>(a.b2Az);
    p.m_S3 = static_cast<float>(a.s3), p.m_S3Az = static_cast<float>(a.s3Az);
    p.m_A4 = static_cast<float>(a.a4), p.m_A4Az = static_cast<float>(a.a4Az);
    p.m_B4 = static_cast<float>(a.b4), p.m_B4Az = static_cast<float>(a.b4Az);
    p.m_D4 = static_cast<float>(a.d4), p.m_D4Az = static_cast<float>(a.d4Az);
    p.m_A5 = static_cast<float>(a.a5), p.m_A5Az = static_cast<float>(a.a5Az);
    p.m_A6 = static_cast<float>(a.a6), p.m_A6Az = static_cast<float>(a.a6Az);
    p.m_T6 = static_cast<float>(a.t6), p.m_T6Az = static_cast<float>(a.t6Az);
    p.m_ppRadius = ppRadius;
    // Set only after the wavelength is known, since the sampling length is computed from p.
    Set_Pixel_Size(p, Calc_Sampling_Length(p));
    Reduce_Aberration_Coefficients(p);
    // Must follow the reduction, so the flags describe the coefficients just set.
    Update_Aberration_Flags(p);
    return p;
}

// The geometric aberration W(t, phi) in angstrom, written from its series.
double W(const Aberrations& a, double t, double phi)
{
    // n-fold azimuthal factor cos(n (phi - az)), with az given in degrees.
    auto c = [&](int n, double azDeg) { return std::cos(n * (phi - azDeg * kDeg)); };
    // Each term is amplitude times t^m / m times its cosine, with factors 1e4 for um and 1e7 for
    // mm to reach angstrom. For example, with df = -300 at t = 0.02 the defocus term is -300 *
    // 0.0004 / 2 = -0.06 A.
    return a.df * t * t / 2 + a.cs * std::pow(t, 4) / 4 + a.c5 * 1e7 * std::pow(t, 6) / 6 +
           a.a2 * t * t / 2 * c(2, a.a2Az) + a.a3 * 1e4 * std::pow(t, 3) / 3 * c(3, a.a3Az) +
           a.b2 * 1e4 * std::pow(t, 3) / 3 * c(1, a.b2Az) + a.s3 * 1e4 * std::pow(t, 4) / 4 * c(2, a.s3Az) +
           a.a4 * 1e4 * std::pow(t, 4) / 4 * c(4, a.a4Az) + a.b4 * 1e7 * std::pow(t, 5) / 5 * c(1, a.b4Az) +
           a.d4 * 1e7 * std::pow(t, 5) / 5 * c(3, a.d4Az) + a.a5 * 1e7 * std::pow(t, 5) / 5 * c(5, a.a5Az) +
           a.a6 * 1e7 * std::pow(t, 6) / 6 * c(6, a.a6Az) + a.t6 * 1e7 * std::pow(t, 7) / 7 * c(3, a.t6Az);
}

// chi = (2 pi / lambda) W(k lambda, phi).
double Chi(const Aberrations& a, double lambda, double kx, double ky)
{
    // t is the angle |k| lambda and phi the direction atan2(ky, kx), so W is evaluated in polar
    // form from a Cartesian reciprocal vector.
    return 2.0 * kPi / lambda * W(a, std::hypot(kx, ky) * lambda, std::atan2(ky, kx));
}

struct NamedSetting {
    const char* name;
    Aberrations a;
};

// Twelve settings, each on a base of df = -300 A and Cs = 1e7 A. Ten switch on one non-round term
// at azimuth 37 degrees, C5 is round and has no azimuth, and "all" sets every term at its own
// azimuth.
std::vector<NamedSetting> EveryTerm()
{
    std::vector<NamedSetting> s;
    // The setter is taken as auto, so each differently typed lambda below can be passed; it runs
    // after the base values, so it can overwrite them.
    auto add = [&](const char* name, auto set) {
        Aberrations a;
        a.df = -300.0;
        a.cs = 1e7;
        set(a);
        s.push_back({name, a});
    };
    add("A2", [](Aberrations& a) { a.a2 = 100, a.a2Az = 37; });
    add("A3", [](Aberrations& a) { a.a3 = 1, a.a3Az = 37; });
    add("B2", [](Aberrations& a) { a.b2 = 2, a.b2Az = 37; });
    add("S3", [](Aberrations& a) { a.s3 = 20, a.s3Az = 37; });
    add("A4", [](Aberrations& a) { a.a4 = 30, a.a4Az = 37; });
    add("B4", [](Aberrations& a) { a.b4 = 1, a.b4Az = 37; });
    add("D4", [](Aberrations& a) { a.d4 = 2, a.d4Az = 37; });
    add("A5", [](Aberrations& a) { a.a5 = 1.5, a.a5Az = 37; });
    add("A6", [](Aberrations& a) { a.a6 = 50, a.a6Az = 37; });
    add("T6", [](Aberrations& a) { a.t6 = 1000, a.t6Az = 37; });
    add("C5", [](Aberrations& a) { a.c5 = 50; });
    add("all", [](Aberrations& a) {
        a.a2 = 100, a.a2Az = 10, a.a3 = 1, a.a3Az = 20, a.b2 = 2, a.b2Az = 30, a.s3 = 20, a.s3Az = 40;
        a.a4 = 30, a.a4Az = 50, a.b4 = 1, a.b4Az = 60, a.d4 = 2, a.d4Az = 70, a.a5 = 1.5, a.a5Az = 80;
        a.a6 = 50, a.a6Az = 90, a.t6 = 1000, a.t6Az = 100, a.c5 = 50;
    });
    return s;
}

// Reciprocal vectors (1/A) at 8 to 35 mrad in all four quadrants.
std::vector<std::pair<double, double>> Probes()
{
    // Three angles times four azimuths give twelve vectors, one azimuth in each quadrant, so sign
    // errors in any direction show.
    std::vector<std::pair<double, double>> k;
    for (double mrad : {8.0, 20.0, 35.0})
        for (double deg : {17.0, 100.0, 200.0, 290.0}) {
            // Dividing the angle in radians by 0.025079 gives the radius in 1/A.
            const double r = mrad * 1e-3 / 0.025079;
            k.push_back({r * std::cos(deg * kDeg), r * std::sin(deg * kDeg)});
        }
    return k;
}

// The deflection is checked against a central-difference gradient of the series chi divided by 2
// pi. The gradient is taken at (kx, -ky), the vector mirrored in y.
TEST(Illumination, DeflectionIsTheGradientOfChiOverTwoPiAtTheMirroredVector)
{
    for (const NamedSetting& s : EveryTerm()) {
        const ProbeParameters p = Make(s.a);
        // Every setting has nonzero terms, so the flag must say aberrations are present.
        ASSERT_EQ(p.m_noAberration, 0) << s.name;
        const double l = p.m_lambda;
        for (auto [kx, ky] : Probes()) {
            float dx = 0, dy = 0;
            // k^2 is passed precomputed, and it must equal kx^2 + ky^2 of the same vector.
            Calc_Ray_Deflection(p, static_cast<float>(kx), static_cast<float>(ky),
                                static_cast<float>(kx * kx + ky * ky), &dx, &dy);
            // The step scales with |k|, so it stays 1e-6 of the radius from 8 to 35 mrad.
            const double h = 1e-6 * std::hypot(kx, ky);
            const double gx = (Chi(s.a, l, kx + h, -ky) - Chi(s.a, l, kx - h, -ky)) / (2 * h) / (2 * kPi);
            const double gy = (Chi(s.a, l, kx, -ky + h) - Chi(s.a, l, kx, -ky - h)) / (2 * h) / (2 * kPi);
            // A relative tolerance plus an absolute floor of 2e-4, which covers gradients near
            // zero.
            const double tol = 2e-4 * (std::hypot(gx, gy) + 1.0);
            EXPECT_NEAR(dx, gx, tol) << s.name << " k = (" << kx << ", " << ky << ")";
            EXPECT_NEAR(dy, gy, tol) << s.name << " k = (" << kx << ", " << ky << ")";
        }
    }
}

TEST(Illumination, PhaseMatchesTheSeriesForEveryTerm)
{
    for (const NamedSetting& s : EveryTerm()) {
        const ProbeParameters p = Make(s.a);
        for (auto [kx, ky] : Probes()) {
            // k^2 is formed in double and then narrowed, as the routine takes it in float.
            const float k2 = static_cast<float>(kx * kx + ky * ky);
            const double expected = Chi(s.a, p.m_lambda, kx, ky);
            const float chi = Calc_Aberration_Phase(p, static_cast<float>(kx), static_cast<float>(ky), k2);
            // Relative 1e-5 for the large phases at 35 mrad, plus 1e-3 rad for phases near zero.
            EXPECT_NEAR(chi, expected, 1e-5 * std::fabs(expected) + 1e-3) << s.name;
            // The defocus-offset form agrees at zero offset and moves by pi lambda dz k^2.
            const float chiDf = Calc_Aberration_Phase_Df(p, static_cast<float>(kx), static_cast<float>(ky), k2, 0.0f);
            EXPECT_NEAR(chiDf, chi, 1e-5 * std::fabs(expected) + 1e-3) << s.name;
            const float moved = Calc_Aberration_Phase_Df(p, static_cast<float>(kx), static_cast<float>(ky), k2, 40.0f);
            // A defocus offset of 40 A adds pi * 40 * lambda * k^2, the defocus term of chi taken
            // at df + 40.
            EXPECT_NEAR(moved - chiDf, kPi * 40.0 * p.m_lambda * k2, 1e-5 * std::fabs(expected) + 1e-3) << s.name;
        }
    }
}

TEST(Illumination, PhasePlateShiftsThePhaseInsideItsRadius)
{
    Aberrations a;
    a.df = -100;
    // The plate radius is 5 mrad, so 4 mrad lies inside it and 6 mrad outside.
    ProbeParameters p = Make(a, 5.0);  // 5 mrad
    // The plate phase is in units of pi: 0.5 adds pi/2, as the check below expects.
    p.m_ppPhase = 0.5;
    // k = theta / lambda turns the angles 4 and 6 mrad into reciprocal lengths along x.
    const float inside = 4e-3f / p.m_lambda, outside = 6e-3f / p.m_lambda;
    const double base = Chi(a, p.m_lambda, inside, 0.0);
    EXPECT_NEAR(Calc_Aberration_Phase(p, inside, 0.0f, inside * inside), base + 0.5 * kPi, 1e-4);
    EXPECT_NEAR(Calc_Aberration_Phase(p, outside, 0.0f, outside * outside), Chi(a, p.m_lambda, outside, 0.0), 1e-4);
}

TEST(Illumination, PositiveDefocusDeflectsAnUpwardRayDownward)
{
    Aberrations a;
    a.df = 200;
    const ProbeParameters p = Make(a);
    // dx starts at 1, so the check below also proves the routine writes it.
    float dx = 1, dy = 0;
    Calc_Ray_Deflection(p, 0.0f, 0.5f, 0.25f, &dx, &dy);
    EXPECT_NEAR(dx, 0.0f, 1e-5);
    // The defocus term gives a deflection of df lambda k at the mirrored ky = -0.5, so -200 * 0.5
    // * lambda.
    EXPECT_NEAR(dy, -200.0 * 0.5 * p.m_lambda, 1e-4);
}

// A specimen picture of w x h pixels with a pseudo-random value in every
// pixel, as a specimen object.
AmorphousSpecimen Speckle(int w, int h, uint32_t seed = 7)
{
    AmorphousSpecimen s;
    EXPECT_TRUE(s.dib.Create(w, h));
    uint32_t x = seed;
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            // A linear congruential step; the top byte of each new state fills one pixel, so a
            // seed repeats the same picture.
            x = x * 1664525u + 1013904223u;
            // Indexes by Stride, not width, so padded rows are filled only in their first w bytes.
            s.dib.GetBits()[r * s.dib.Stride() + c] = static_cast<uint8_t>(x >> 24);
        }
    // Marks the specimen as usable; an AmorphousSpecimen without it makes Calc_Ronchigram return
    // false.
    s.loaded = 1;
    return s;
}

// Reads one byte through the stride, so padded rows are addressed correctly.
uint8_t At(const CDIB& d, int row, int col) { return d.GetBits()[row * d.Stride() + col]; }
// Maps any integer into [0, n); for example Wrap(-3, 8) gives (-3 + 8) % 8 = 5.
int Wrap(int v, int n) { return ((v % n) + n) % n; }

TEST(Ronchigram, WithoutAberrationsEveryAngleSeesOneSpecimenPixelEvenOnPaddedRows)
{
    // Width 30: rows padded to 32 bytes.
    const AmorphousSpecimen s = Speckle(30, 22);
    // 30 bytes rounded up to a multiple of 4 gives 32, so each row has two padding bytes.
    ASSERT_EQ(s.dib.Stride(), 32);
    Aberrations none;
    ProbeParameters p = Make(none);
    CDIB ronchi;
    ASSERT_TRUE(Calc_Ronchigram(p, s, ronchi));
    ASSERT_EQ(ronchi.Width(), 30);
    ASSERT_EQ(ronchi.Height(), 22);
    // With zero deflection every ray lands on the pixel at row h/2 - 1, column w/2, here row 10,
    // column 15.
    const uint8_t expected = At(s.dib, 22 / 2 - 1, 30 / 2);
    for (int row = 0; row < 22; ++row)
        for (int col = 0; col < 30; ++col) {
            if (row == 0 || col == 0)
                EXPECT_EQ(At(ronchi, row, col), 0) << row << ", " << col;  // never written
            else
                EXPECT_EQ(At(ronchi, row, col), expected) << row << ", " << col;
        }
}

TEST(Ronchigram, DefocusAloneShowsTheSpecimenScaledAboutTheCentre)
{
    // w and h not multiples of 4 in one case.
    for (auto [w, h] : {std::pair{64, 48}, std::pair{58, 38}}) {
        const AmorphousSpecimen s = Speckle(w, h, 11);
        for (double scale : {-2.0, 3.0}) {
            Aberrations a;
            ProbeParameters p = Make(a);
            // dx = df lambda kx, so one Ronchigram pixel covers |scale| specimen pixels.
            p.m_df = static_cast<float>(scale * kAmorphousPixel / (p.m_lambda * p.m_ronchiDk));
            CDIB ronchi;
            ASSERT_TRUE(Calc_Ronchigram(p, s, ronchi));
            // Row 0 and column 0 are left out, because they are never written.
            for (int j = -(h / 2 - 1); j <= h / 2 - 1; ++j)
                for (int i = -(w / 2 - 1); i <= w / 2 - 1; ++i) {
                    // x follows the defocus' sign, y the opposite (the mirrored y of the rays).
                    const int ix = static_cast<int>(std::lround(scale * i));
                    // For w = 64, h = 48, scale 3, i = 2, j = 1: ix = 6 and iy = -3 + 1 = -2, so
                    // Ronchigram pixel (23, 34) must show specimen pixel (26, 38).
                    const int iy = static_cast<int>(std::lround(-scale * j)) + 1;
                    const uint8_t expected = At(s.dib, Wrap(h / 2 - iy, h), Wrap(w / 2 + ix, w));
                    ASSERT_EQ(At(ronchi, h / 2 - j, w / 2 + i), expected)
                        << w << "x" << h << " scale " << scale << " (" << i << ", " << j << ")";
                }
        }
    }
}

TEST(Ronchigram, SphericalAberrationMakesTheTwoCirclesOfInfiniteMagnification)
{
    const AmorphousSpecimen s = Speckle(1024, 1024, 5);
    Aberrations a;
    a.cs = 1e7;
    a.df = -500;
    ProbeParameters p = Make(a);
    // The spacing is pinned, so the pixel radii derived from it are fixed.
    ASSERT_NEAR(p.m_ronchiDk, 0.0021230, 5e-8);
    const double perPixel = p.m_lambda * p.m_ronchiDk;  // rad
    // The deflection follows dW/dt = df t + Cs t^3. Its derivative df + 3 Cs t^2 is zero at
    // sqrt(500 / 3e7), about 4.08 mrad, and the deflection itself is zero at sqrt(500 / 1e7),
    // about 7.07 mrad.
    const double thetaR = std::sqrt(500.0 / (3.0 * 1e7));
    const double thetaA = std::sqrt(500.0 / 1e7);
    const double rhoR = thetaR / perPixel, rhoA = thetaA / perPixel;

    // Along a radial line the deflection turns back at theta_r (radial
    // magnification infinite) and passes through zero at theta_a (azimuthal
    // magnification infinite).
    double minDx = 1e30, atMin = 0, zero = 0;
    float last = 0;
    // Walks along +kx one Ronchigram pixel at a time, out to 399 pixels.
    for (int i = 1; i < 400; ++i) {
        float dx = 0, dy = 0;
        const float kx = static_cast<float>(i) * p.m_ronchiDk;
        Calc_Ray_Deflection(p, kx, 0.0f, kx * kx, &dx, &dy);
        if (dx < minDx)
            minDx = dx, atMin = i;
        // Linear interpolation of the sign change; for example last = -0.2 and dx = 0.3 at i = 100
        // give 100 - 0.3 / 0.5 = 99.4.
        if (i > 1 && last < 0 && dx >= 0)
            zero = i - dx / (dx - last);
        last = dx;
    }
    // atMin is a whole pixel, hence the one-pixel tolerance; the interpolated zero is held to
    // 0.05.
    EXPECT_NEAR(atMin, rhoR, 1.0);
    EXPECT_NEAR(zero, rhoA, 0.05);

    CDIB ronchi;
    ASSERT_TRUE(Calc_Ronchigram(p, s, ronchi));
    // Every pixel on the azimuthal circle shows the specimen pixel on the axis.
    const uint8_t axis = At(s.dib, 512 - 1, 512);
    int onRing = 0;
    for (int j = -200; j <= 200; ++j)
        for (int i = -200; i <= 200; ++i)
            if (std::fabs(std::hypot(i, j) - rhoA) < 0.3) {
                ++onRing;
                EXPECT_EQ(At(ronchi, 512 - j, 512 + i), axis) << i << ", " << j;
            }
    EXPECT_GT(onRing, 200);
    // Across the radial circle one specimen pixel is stretched over many
    // Ronchigram pixels along the radius, not along the circle.
    const int r = static_cast<int>(std::lround(rhoR));
    // Nine pixels straddling rho_r along +x all show one value.
    for (int i = r - 4; i <= r + 4; ++i)
        EXPECT_EQ(At(ronchi, 512, 512 + i), At(ronchi, 512, 512 + r)) << i;
    int differentAround = 0;
    // 71 directions, from 5 to 355 degrees; more than 40 of them must differ from the +x value.
    for (int deg = 5; deg < 360; deg += 5) {
        const int i = static_cast<int>(std::lround(rhoR * std::cos(deg * kDeg)));
        const int j = static_cast<int>(std::lround(rhoR * std::sin(deg * kDeg)));
        differentAround += At(ronchi, 512 - j, 512 + i) != At(ronchi, 512, 512 + r);
    }
    EXPECT_GT(differentAround, 40);
}

TEST(Ronchigram, AShiftOfOneWholePictureChangesNothing)
{
    const AmorphousSpecimen s = Speckle(40, 36, 3);
    Aberrations a;
    a.cs = 1e7;
    a.df = -500;
    ProbeParameters p = Make(a);
    CDIB plain, shifted, moved;
    ASSERT_TRUE(Calc_Ronchigram(p, s, plain));
    // 40 is one width, and -108 is minus three heights of the 40 x 36 picture.
    p.m_ronchiShiftX = 40;
    p.m_ronchiShiftY = -36 * 3;
    ASSERT_TRUE(Calc_Ronchigram(p, s, shifted));
    EXPECT_EQ(plain.ToBmpBytes(), shifted.ToBmpBytes());
    p.m_ronchiShiftX = 3;
    ASSERT_TRUE(Calc_Ronchigram(p, s, moved));
    // A shift of 3 pixels, not a whole period, must change the bytes.
    EXPECT_NE(plain.ToBmpBytes(), moved.ToBmpBytes());
}

TEST(Ronchigram, HugeDeflectionsAndOddSizesStayInsideThePicture)
{
    // Odd width and height; C5 of a kilometre throws rays far off.
    const AmorphousSpecimen s = Speckle(31, 21, 9);
    Aberrations a;
    a.c5 = 1e9;
    // A huge C5 against a huge negative Cs, so the deflections range far beyond the picture.
    a.cs = -3e10;
    ProbeParameters p = Make(a);
    CDIB ronchi;
    ASSERT_TRUE(Calc_Ronchigram(p, s, ronchi));
    EXPECT_EQ(ronchi.Width(), 31);
    int ix = 0, iy = 0;
    // Deflections of 1e30 must still wrap into the picture: x in -15..15 for width 31, y in
    // -10..10 for height 21, then raised by one.
    Wrap_Into_Image(p, 1e30f, -1e30f, 31, 21, &ix, &iy);
    EXPECT_TRUE(ix >= -15 && ix <= 15);
    EXPECT_TRUE(iy >= -9 && iy <= 11);
    // Rounding half away from zero, periodic, iy raised by one.
    p.m_ronchiShiftX = p.m_ronchiShiftY = 0;
    // As the expected values show, 0.075 A is one pixel here. 2.5 rounds away from zero to 3, and
    // -2.5 to -3, then raised by one to -2.
    Wrap_Into_Image(p, 0.075f * 2.5f, -0.075f * 2.5f, 64, 64, &ix, &iy);
    EXPECT_EQ(ix, 3);
    EXPECT_EQ(iy, -2);
    // 40 wraps on 64 to 40 - 64 = -24; -40 wraps to 24, then raised to 25.
    Wrap_Into_Image(p, 0.075f * 40.0f, -0.075f * 40.0f, 64, 64, &ix, &iy);
    EXPECT_EQ(ix, -24);
    EXPECT_EQ(iy, 24 + 1);
}

TEST(Ronchigram, NothingIsTracedWithoutASpecimen)
{
    AmorphousSpecimen none;
    Aberrations a;
    ProbeParameters p = Make(a);
    CDIB ronchi;
    EXPECT_FALSE(Calc_Ronchigram(p, none, ronchi));
    // Even on failure the output picture has width 16.
    EXPECT_EQ(ronchi.Width(), 16);
}

TEST(AmorphousSpecimen, ReadsTheShippedPictureAndReportsMissingOrUnreadableFiles)
{
    orvane_test::ScopedMessageRecorder recorder;
    AmorphousSpecimen shipped;
    ASSERT_TRUE(Load_Amorphous_Specimen(shipped, std::filesystem::path(ORVANE_SOURCE_DATA_DIR) / kAmorphousFileName));
    EXPECT_EQ(shipped.loaded, 1);
    EXPECT_EQ(shipped.dib.Width(), 1024);
    EXPECT_EQ(shipped.dib.Height(), 1024);
    EXPECT_FLOAT_EQ(shipped.pixel, 0.075f);
    // A readable file posts no message.
    EXPECT_TRUE(recorder.sink().Texts().empty());

    orvane_test::TempDir dir;
    AmorphousSpecimen missing;
    EXPECT_FALSE(Load_Amorphous_Specimen(missing, dir / "none.bmp"));
    EXPECT_EQ(missing.loaded, 0);

    // Starts with "BM" but is not a bitmap.
    orvane_test::WriteFileBytes(dir / "bad.bmp", "BM this is not a bitmap");
    AmorphousSpecimen bad;
    EXPECT_FALSE(Load_Amorphous_Specimen(bad, dir / "bad.bmp"));
    EXPECT_EQ(bad.loaded, 0);
    CDIB ronchi;
    ProbeParameters p = Make(Aberrations{});
    // No third message is added: the recorded list below holds exactly the two load messages, in
    // that order.
    EXPECT_FALSE(Calc_Ronchigram(p, bad, ronchi));
    EXPECT_EQ(recorder.sink().Texts(),
              (std::vector<std::string>{"Can't open the File....",
                                        "Amorphous for Ronchi.bmp is not a readable 8-bit BMP image."}));
}

} // namespace

TEST(Ronchigram, TracedInBandsOfRowsItIsTheSamePicture)
{
    // Odd sizes too: the last band ends at the half height.
    for (auto [w, h] : {std::pair{64, 48}, std::pair{31, 21}}) {
        const AmorphousSpecimen s = Speckle(w, h, 13);
        Aberrations a;
        a.cs = 1e7;
        a.df = -500;
        // Two separate parameter sets, so nothing the whole trace leaves in its parameters can
        // reach the banded one.
        ProbeParameters whole = Make(a), parts = Make(a);
        CDIB once, banded;
        ASSERT_TRUE(Calc_Ronchigram(whole, s, once));
        ASSERT_TRUE(Begin_Ronchigram(parts, s, banded));
        // The bands split [0, half) by half * b / bands: for h = 21 the bounds are 0, 2, 4, 6, 8,
        // 10, and for h = 48 they are 0, 4, 9, 14, 19, 24.
        const int half = h / 2, bands = 5;
        // The bands run last to first, so the result must not depend on their order.
        for (int b = bands - 1; b >= 0; --b)  // any order
            Calc_Ronchigram_Rows(parts, s, banded, half * b / bands, half * (b + 1) / bands);
        EXPECT_EQ(once.ToBmpBytes(), banded.ToBmpBytes()) << w << "x" << h;
    }
    // Without a specimen nothing begins.
    AmorphousSpecimen none;
    Aberrations a;
    ProbeParameters p = Make(a);
    CDIB ronchi;
    // Begin_Ronchigram needs a loaded specimen, just as Calc_Ronchigram does.
    EXPECT_FALSE(Begin_Ronchigram(p, none, ronchi));
}
