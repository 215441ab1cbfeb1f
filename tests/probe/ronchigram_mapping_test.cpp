// The traced Ronchigram against the geometric optics of a round lens.
//
// The landing point of every ray is read back from the traced picture
// itself: two specimens whose grey level is their column (or their row)
// modulo 256 make each Ronchigram pixel name the specimen pixel its ray
// hit. Followed outward from the axis, pixel by pixel, the grey levels give
// the landing offset without the modulo. The offsets are compared with the
// optics written out here, not with the tracer's own routines:
//
//   a ray that leaves at the angle theta = |k| lambda, k = (i, j) s for the
//   Ronchigram pixel (i, j) and s its reciprocal step, lands at
//   D(theta) = df theta + Cs theta^3 + C5 theta^5 from the axis, along
//   (cos phi, sin phi) with phi = atan2(-j, i) (the picture's y runs
//   against the reciprocal y).
//
// So a defocus alone shows the specimen magnified by p / (df lambda s)
// (p the specimen pixel), and with Cs (or C5) against the defocus every ray
// at theta0 = sqrt(-df / Cs) lands on the axis again: the circle of infinite
// azimuthal magnification; at theta1 = sqrt(-df / (3 Cs)) the landing
// distance turns back (infinite radial magnification).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "havrel/probe/illumination.h"
#include "havrel/probe/probe_optics.h"

namespace {

constexpr int kSide = 512;

// grey = column % 256 (coordinate 0) or stored row % 256 (coordinate 1).
AmorphousSpecimen CodedSpecimen(int coordinate, float pixel)
{
    AmorphousSpecimen s;
    EXPECT_TRUE(s.dib.Create(kSide, kSide));
    for (int r = 0; r < kSide; ++r)
        for (int c = 0; c < kSide; ++c)
            s.dib.GetBits()[r * s.dib.Stride() + c] = static_cast<uint8_t>((coordinate == 0 ? c : r) & 255);
    s.loaded = 1;
    s.pixel = pixel;
    return s;
}

uint8_t At(const CDIB& d, int storedRow, int col) { return d.GetBits()[storedRow * d.Stride() + col]; }

// The difference of two grey levels as the step between them: in [-128, 128).
int Step(int to, int from) { return ((to - from) % 256 + 256 + 128) % 256 - 128; }

struct Optics {
    const char* name;
    double df;     // A
    double cs;     // A
    double c5mm;   // mm
    float pixel;   // specimen pixel (A)
};

struct Traced {
    ProbeParameters p;
    CDIB byColumn, byRow;
};

Traced Trace(const Optics& o)
{
    Traced t;
    ProbeParameters& p = t.p;
    p.m_voltage = 200000.0f;
    p.m_lambda = Calc_Electron_Wavelength(p);
    p.m_df = static_cast<float>(o.df);
    p.m_Cs = static_cast<float>(o.cs);
    p.m_C5 = static_cast<float>(o.c5mm);
    // The sampling the program takes for these optics.
    Set_Pixel_Size(p, Calc_Sampling_Length(p));
    Reduce_Aberration_Coefficients(p);
    EXPECT_TRUE(Calc_Ronchigram(p, CodedSpecimen(0, o.pixel), t.byColumn));
    EXPECT_TRUE(Calc_Ronchigram(p, CodedSpecimen(1, o.pixel), t.byRow));
    return t;
}

// Landing offsets (specimen pixels, x right, y as the rays' y) of the
// Ronchigram pixels n (di, dj) for n = 0 .. count - 1, read from the
// pictures and followed outward from the axis.
struct Landing {
    double x, y;
};
std::vector<Landing> LandingsAlong(const Traced& t, int di, int dj, int count)
{
    std::vector<Landing> out;
    int gx0 = At(t.byColumn, kSide / 2, kSide / 2), gy0 = At(t.byRow, kSide / 2, kSide / 2);
    int u = 0, v = 0;
    for (int n = 0; n < count; ++n) {
        const int row = kSide / 2 - n * dj, col = kSide / 2 + n * di;
        const int gx = At(t.byColumn, row, col), gy = At(t.byRow, row, col);
        u += Step(gx, gx0);
        v += Step(gy, gy0);
        gx0 = gx;
        gy0 = gy;
        // A stored row further down is a ray deflected up: y = -rows.
        out.push_back({static_cast<double>(u), static_cast<double>(-v)});
    }
    return out;
}

// D(theta) in angstrom.
double Landed(const Optics& o, double theta)
{
    return o.df * theta + o.cs * std::pow(theta, 3) + o.c5mm * 1e7 * std::pow(theta, 5);
}

const int kDirections[8][2] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};

// Along every direction, the landing offsets of the picture are those of the
// optics, to the rounding to whole specimen pixels, as far as `count` steps.
void ExpectLandingsOfTheOptics(const Optics& o, const Traced& t, int count)
{
    const double perStep = t.p.m_lambda * t.p.m_ronchiDk;  // rad per Ronchigram pixel
    for (const auto& d : kDirections) {
        const std::vector<Landing> got = LandingsAlong(t, d[0], d[1], count);
        const double phi = std::atan2(-d[1], d[0]);
        const double len = std::hypot(d[0], d[1]);
        int bad = 0;
        for (int n = 0; n < count; ++n) {
            const double D = Landed(o, n * len * perStep) / o.pixel;
            const double ex = D * std::cos(phi), ey = D * std::sin(phi);
            // Rounded half away from zero, with float room at the halves.
            const double room = 0.5 + 1e-4 * (1.0 + std::fabs(D));
            if (std::fabs(got[n].x - ex) > room || std::fabs(got[n].y - ey) > room)
                ++bad;
        }
        EXPECT_EQ(bad, 0) << o.name << " direction (" << d[0] << ", " << d[1] << ")";
    }
}

TEST(RonchigramOptics, DefocusAloneMagnifiesTheSpecimenByPixelOverDefocusTimesAngleStep)
{
    const Optics cases[] = {
        {"df +400 A", 400.0, 0.0, 0.0, 0.075f},
        {"df -250 A", -250.0, 0.0, 0.0, 0.075f},
        {"df +40 A, fine pixel", 40.0, 0.0, 0.0, 0.0075f},
    };
    for (const Optics& o : cases) {
        const Traced t = Trace(o);
        // Specimen pixels per Ronchigram pixel: df lambda s / p.
        const double m = o.df * t.p.m_lambda * t.p.m_ronchiDk / o.pixel;
        ASSERT_GT(std::fabs(m), 0.3) << o.name;
        ExpectLandingsOfTheOptics(o, t, kSide / 2 - 1);
        // The magnification read from the picture: a straight line through
        // the axis, slope m along x and along y, the sign of the defocus.
        for (const auto& d : {std::pair{1, 0}, std::pair{0, 1}}) {
            const std::vector<Landing> got = LandingsAlong(t, d.first, d.second, kSide / 2 - 1);
            double sxy = 0.0, sxx = 0.0;
            for (int n = 0; n < static_cast<int>(got.size()); ++n) {
                const double along = d.first ? got[n].x : -got[n].y;
                sxy += n * along;
                sxx += static_cast<double>(n) * n;
            }
            EXPECT_NEAR(sxy / sxx, m, 2e-3 * std::fabs(m)) << o.name << " along " << (d.first ? "x" : "y");
        }
    }
}

TEST(RonchigramOptics, SphericalAberrationAgainstDefocusBringsTheRaysBackToTheAxisOnOneCircle)
{
    const Optics cases[] = {
        {"Cs 1.2 mm, df -500 A", -500.0, 1.2e7, 0.0, 0.075f},
        {"Cs 1.2 mm, df -500 A, fine pixel", -500.0, 1.2e7, 0.0, 0.0075f},
        {"Cs 0.5 mm, df -200 A, fine pixel", -200.0, 0.5e7, 0.0, 0.0075f},
        {"Cs -0.8 mm, df +300 A, fine pixel", 300.0, -0.8e7, 0.0, 0.0075f},
        {"C5 5 mm, df -500 A", -500.0, 0.0, 5.0, 0.075f},
    };
    for (const Optics& o : cases) {
        const Traced t = Trace(o);
        const double perStep = t.p.m_lambda * t.p.m_ronchiDk;
        // The circle where D = 0, and where D turns back (dD/dtheta = 0).
        const double c5 = o.c5mm * 1e7;
        const double theta0 = o.cs != 0.0 ? std::sqrt(-o.df / o.cs) : std::pow(-o.df / c5, 0.25);
        const double theta1 = o.cs != 0.0 ? std::sqrt(-o.df / (3.0 * o.cs)) : std::pow(-o.df / (5.0 * c5), 0.25);
        const double rho0 = theta0 / perStep, rho1 = theta1 / perStep;
        ASSERT_GT(rho0, 40.0) << o.name;
        ASSERT_LT(1.3 * rho0, kSide / 2 - 1) << o.name;
        const int count = static_cast<int>(1.3 * rho0);
        ExpectLandingsOfTheOptics(o, t, count);

        // From the picture alone: where the rays cross the axis again, and
        // how far back they reach before that.
        const double turnBack = Landed(o, theta1) / o.pixel;
        for (const auto& d : kDirections) {
            const std::vector<Landing> got = LandingsAlong(t, d[0], d[1], count);
            const double len = std::hypot(d[0], d[1]);
            const double phi = std::atan2(-d[1], d[0]);
            auto radial = [&](int n) { return got[n].x * std::cos(phi) + got[n].y * std::sin(phi); };
            double crossing = -1.0, extreme = 0.0;
            for (int n = 1; n < count; ++n) {
                const double a = radial(n - 1), b = radial(n);
                if (std::fabs(b) > std::fabs(extreme) && n * len < rho0)
                    extreme = b;
                if (crossing < 0.0 && n * len > 0.5 * rho0 && (a < 0.0) != (b < 0.0))
                    crossing = (n - 1 + a / (a - b)) * len;
            }
            // A specimen pixel of rounding on each side of the crossing.
            const double slope = std::fabs(Landed(o, theta0 + perStep) - Landed(o, theta0)) / o.pixel;
            EXPECT_NEAR(crossing, rho0, len * (0.1 + 1.0 / slope))
                << o.name << " direction (" << d[0] << ", " << d[1] << ")";
            EXPECT_NEAR(extreme, turnBack, 1.0) << o.name << " direction (" << d[0] << ", " << d[1] << ")";
        }
        // The turning circle lies inside the crossing one, at 1/sqrt(3) of
        // its radius for Cs (5^-1/4 for C5).
        EXPECT_LT(rho1, rho0);
    }
}

} // namespace
