// Scattering-factor, atom-placement, absorptive-potential and element-wise
// kernels against independent closed forms in double precision.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "havrel/gpu/fft_front_ends.h"
#include "havrel/gpu/potential_wrappers.h"
#include "tests/gpu/kernel_test_support.h"
#include "tests/gpu/fft_reference.h"

using namespace orvane_test;

namespace {

// Silicon's published coefficients: Doyle-Turner a, b; Weickenmeier-Kohl
// B and V, the amplitudes A from Z = 14 (A1..A3 = 0.02395 Z / (3 (1 + V)),
// A4..A6 = V A1).
const double kSiA[4] = {2.1293, 2.5333, 0.8349, 0.3216};
// Widths paired one-to-one with kSiA, in A^2. DoyleTurner evaluates sum a exp(-b s^2). The
// projected-potential test turns each pair into the Gaussian a (4 pi / b) exp(-4 pi^2 r^2 / b).
const double kSiB[4] = {57.7748, 16.4756, 2.8796, 0.386};
// Widths B1..B6. Indices 0..2 pair with the amplitude A1 and indices 3..5 with V A1, as SiWkA
// hands them out.
const double kSiWkB[6] = {1.737, 3.043, 30.57, 0.0507, 0.9918, 86.18};
// With V = 0.5 the denominator 3 (1 + V) is 4.5, so A1 = 0.02395 * 14 / 4.5 = 0.07451. Indices
// 0..2 return that value and indices 3..5 return half of it, 0.03726.
double SiWkA(int i)
{
    const double a1 = 0.02395 * 14.0 / (3.0 * 1.5);
    return i < 3 ? a1 : 0.5 * a1;
}

// The device record holds float copies of the coefficients, while the host references below use
// the double tables. The kernel therefore starts from rounded values, and the tolerances of about
// 1e-6 relative leave room for that.
Element_cu Silicon(float occupancy, float dw)
{
    // Value-initialisation zeroes every field that the function does not set.
    Element_cu e{};
    e.occupancy = occupancy;
    e.dwExponent = dw;
    for (int k = 0; k < 4; ++k) {
        e.dtA[k] = static_cast<float>(kSiA[k]);
        e.dtB[k] = static_cast<float>(kSiB[k]);
    }
    for (int i = 0; i < 6; ++i) {
        e.wkA[i] = static_cast<float>(SiWkA(i));
        e.wkB[i] = static_cast<float>(kSiWkB[i]);
    }
    return e;
}

// Textbook factors at s (1/A), without occupancy and Debye-Waller factor.
double DoyleTurner(double s)
{
    // At s = 0 every exponential is 1, so the factor is the plain sum of kSiA, about 5.8191.
    double f = 0.0;
    for (int k = 0; k < 4; ++k)
        f += kSiA[k] * std::exp(-kSiB[k] * s * s);
    return f;
}
// Each term is A_i (1 - exp(-B_i s^2)) / s^2. At s = 0 the expression is replaced by its limit
// B_i. expm1 keeps the small-s values accurate, which the switch test near s = 0.0005 depends on.
double WeickenmeierKohl(double s)
{
    double f = 0.0;
    for (int i = 0; i < 6; ++i)
        f += SiWkA(i) * (s == 0.0 ? kSiWkB[i] : -std::expm1(-kSiWkB[i] * s * s) / (s * s));
    return f;
}

// An oblique reciprocal grid: steps dkx, dky (1/A), angle gamma* between the axes.
struct Grid {
    // dkx and dky are the reciprocal steps in 1/A. gammaStar is the angle between the axes in
    // radians.
    double dkx, dky, gammaStar;
    AbPt_CalcFctr Record(float sMin = 0.0f, float sMax = 0.0f) const
    {
        // Only the three metric terms and the band limits are filled in. The default sMin = sMax =
        // 0 is what the plain map kernels receive.
        AbPt_CalcFctr g{};
        g.sMin = sMin;
        g.sMax = sMax;
        g.dkx2 = static_cast<float>(dkx * dkx);
        g.dky2 = static_cast<float>(dky * dky);
        g.dkCross = static_cast<float>(2.0 * dkx * dky * std::cos(gammaStar));
        return g;
    }
    // s of pixel (x, y) from the reflection's length.
    double S(int x, int y, int n, int m) const
    {
        const double gx = Frequency(x, n) * dkx, gy = Frequency(y, m) * dky;
        // The length uses the oblique metric |g|^2 = gx^2 + gy^2 + 2 gx gy cos(gamma*), and s is
        // half of it. For pixel (1, 0) with dkx = 0.05 this gives s = 0.025.
        return 0.5 * std::sqrt(gx * gx + gy * gy + 2.0 * gx * gy * std::cos(gammaStar));
    }
};

// The fixture supplies `table`, which every Fft_2D_Float call in this file passes.
class PotentialKernels : public OneDeviceFftTest {};

} // namespace

TEST_F(PotentialKernels, ScatteringFactorMapsMatchTheTextbookFactors)
{
    // A non-square grid makes any mix-up between rows and columns show.
    const int n = 128, m = 64;
    // Unequal steps and a 70 degree angle give the cross term dkCross a clear non-zero weight.
    const Grid grid{0.05, 0.07, 70.0 * M_PI / 180.0};
    const float occ = 0.75f, dw = 0.6f;
    DeviceArray<Element_cu> e;
    PutRecord(e, Silicon(occ, dw));
    DeviceArray<float> out(static_cast<std::size_t>(n * m));
    struct Case {
        const char* name;
        bool (*launch)(float*, const Element_cu*, AbPt_CalcFctr, int, int);
        double (*factor)(double);
        double atOrigin;
    };
    // These are the values of each factor at s = 0. sumA is the Doyle-Turner sum of a, and sumAB
    // is the Weickenmeier-Kohl sum of the limits A_i B_i.
    double sumAB = 0.0, sumA = 0.0;
    for (int i = 0; i < 6; ++i)
        sumAB += SiWkA(i) * kSiWkB[i];
    for (double a : kSiA)
        sumA += a;
    const Case cases[] = {{"Doyle-Turner", &Launch_Cuda_Calc_SctringFctr_DandT, &DoyleTurner, sumA},
                          {"Weickenmeier-Kohl", &Launch_Cuda_Calc_SctringFctr_WandK, &WeickenmeierKohl, sumAB}};
    for (const Case& c : cases) {
        ASSERT_TRUE(c.launch(out.get(), e.get(), grid.Record(), n, m)) << c.name;
        const std::vector<float> v = Get(out);
        // At the origin s = 0, so the Debye-Waller factor is 1 and only the occupancy scales the
        // value, for example 0.75 * 5.8191 = 4.364 for Doyle-Turner.
        EXPECT_NEAR(v[0], occ * c.atOrigin, 2e-6 * c.atOrigin) << c.name;
        for (int y = 0; y < m; ++y)
            for (int x = 0; x < n; ++x) {
                const double s = grid.S(x, y, n, m);
                // Occupancy times the textbook factor times exp(-B s^2), with the Debye-Waller
                // exponent applied to s = |g| / 2.
                const double ref = occ * c.factor(s) * std::exp(-dw * s * s);
                // The absolute 1e-7 covers the far pixels, where the reference has decayed close
                // to zero and a purely relative bound would be too strict.
                ASSERT_NEAR(v[static_cast<std::size_t>(y * n + x)], ref, 2e-6 * ref + 1e-7)
                    << c.name << " at " << x << ", " << y;
            }
    }
}

TEST_F(PotentialKernels, WeickenmeierKohlClosedFormAndSeriesMeetAtTheSwitch)
{
    // Pixel (1, 0) at s just above and just below 0.0005, where the kernel
    // changes from the closed form to the series.
    DeviceArray<Element_cu> e;
    PutRecord(e, Silicon(1.0f, 0.0f));
    DeviceArray<float> out(128);
    double values[2];
    // The two values lie 1e-8 on either side of the switch point.
    const double s[2] = {0.00050001, 0.00049999};
    for (int k = 0; k < 2; ++k) {
        // dkx = 2 s gives pixel (1, 0) a reflection of length 2 s, so its s is exactly the chosen
        // value. On a single row dky and the angle do not enter.
        const Grid grid{2.0 * s[k], 1.0, M_PI / 2};
        ASSERT_TRUE(Launch_Cuda_Calc_SctringFctr_WandK(out.get(), e.get(), grid.Record(), 128, 1));
        values[k] = Get(out)[1];
        EXPECT_NEAR(values[k], WeickenmeierKohl(s[k]), 1e-6 * values[k]) << s[k];
    }
    // The two values of s differ by 2e-8, so any jump larger than 1e-6 relative can only come from
    // the change of formula.
    EXPECT_NEAR(values[0], values[1], 1e-6 * values[0]);
}

TEST_F(PotentialKernels, AnAtomPlacedByItsPhasesPeaksWhereItWasPut)
{
    const int n = 128, m = 64;
    DeviceArray<Element_cu> e;
    PutRecord(e, Silicon(1.0f, 0.0f));
    DeviceArray<float> f(static_cast<std::size_t>(n * m));
    // The factor map uses occupancy 1 and no Debye-Waller damping, on a right-angled grid.
    ASSERT_TRUE(Launch_Cuda_Calc_SctringFctr_DandT(f.get(), e.get(), Grid{0.1, 0.2, M_PI / 2}.Record(), n, m));
    const std::vector<float> fHost = Get(f);

    // Phases in radians per unit frequency: 2 pi times the pixel over the axis length.
    const int px = 37, py = 50;
    // One atom takes one pair of phases. Each is 2 pi times the pixel over the axis length, for
    // example 2 pi * 37 / 128 = 1.816 along x.
    const std::vector<float> phases = {static_cast<float>(2.0 * M_PI * px / n), static_cast<float>(2.0 * M_PI * py / m)};
    DeviceArray<float> dPhases, re, im;
    Put(dPhases, phases);
    Put(re, std::vector<float>(static_cast<std::size_t>(n * m), 0.0f));
    Put(im, std::vector<float>(static_cast<std::size_t>(n * m), 0.0f));
    // The last argument is the number of atoms. The kernel adds into re and im, which start at
    // zero here.
    ASSERT_TRUE(Launch_Cuda_calc_sctrng_fctr_TEM_4(re.get(), im.get(), f.get(), n, m, dPhases.get(), 1));
    std::vector<float> r = Get(re), i = Get(im);
    // The sign: f exp(+i (qx X + qy Y)).
    for (int y : {0, 3, m - 2})
        for (int x : {0, 1, 5, n - 1}) {
            const std::size_t k = static_cast<std::size_t>(y * n + x);
            // Frequency index times phase on each axis, summed over both axes.
            const double phase = Frequency(x, n) * phases[0] + Frequency(y, m) * phases[1];
            // The tolerance is scaled by fHost[0], the largest value of the map.
            EXPECT_NEAR(r[k], fHost[k] * std::cos(phase), 1e-5 * fHost[0]);
            EXPECT_NEAR(i[k], fHost[k] * std::sin(phase), 1e-5 * fHost[0]);
        }

    // The program's inverse transform, exp(-2 pi i k x / N), brings it back to (px, py).
    ASSERT_TRUE(Fft_2D_Float(table, r.data(), i.data(), n, m, 0));
    // The maximum of the real part must land at index py * n + px = 50 * 128 + 37 = 6437.
    const auto peak = std::max_element(r.begin(), r.end());
    EXPECT_EQ(peak - r.begin(), py * n + px);
    // The factor map depends only on |g| and so is symmetric. Its shifted transform is therefore
    // real up to rounding, and this bounds the largest imaginary value.
    EXPECT_LT(*std::max_element(i.begin(), i.end()), 1e-4 * *peak);
}

TEST_F(PotentialKernels, ProjectedPotentialOfOneAtomIsTheClosedForm)
{
    // A 10 A box on 256 x 256 pixels: the narrowest Gaussian of silicon is
    // sampled to 1e-7 at the band edge and the widest one has decayed to
    // 1e-7 at half the box, so the grid's own error is far below float's.
    const int n = 256;
    // A 10 A box gives a reciprocal step of 0.1 1/A.
    const double L = 10.0, dk = 1.0 / L;
    DeviceArray<Element_cu> e;
    PutRecord(e, Silicon(1.0f, 0.0f));
    DeviceArray<float> f(static_cast<std::size_t>(n * n)), re, im, dPhases;
    ASSERT_TRUE(Launch_Cuda_Calc_SctringFctr_DandT(f.get(), e.get(), Grid{dk, dk, M_PI / 2}.Record(), n, n));
    // With px = 100 and py = 141, the offsets sampled below (up to +-40 and +-30) stay inside the
    // 256 x 256 grid.
    const int px = 100, py = 141;
    Put(dPhases, std::vector<float>{static_cast<float>(2.0 * M_PI * px / n), static_cast<float>(2.0 * M_PI * py / n)});
    Put(re, std::vector<float>(static_cast<std::size_t>(n * n), 0.0f));
    Put(im, std::vector<float>(static_cast<std::size_t>(n * n), 0.0f));
    ASSERT_TRUE(Launch_Cuda_calc_sctrng_fctr_TEM_4(re.get(), im.get(), f.get(), n, n, dPhases.get(), 1));
    std::vector<float> r = Get(re), i = Get(im);
    ASSERT_TRUE(Fft_2D_Float(table, r.data(), i.data(), n, n, 0));

    // V(r) = h^2 / (2 pi m0 e) * (inverse transform) * dk^2, in V A.
    auto closedForm = [](double rr) {
        double v = 0.0;
        for (int k = 0; k < 4; ++k)
            v += kSiA[k] * (4.0 * M_PI / kSiB[k]) * std::exp(-4.0 * M_PI * M_PI * rr * rr / kSiB[k]);
        return 47.878 * v;
    };
    const double v0 = closedForm(0.0);
    for (const auto& [dx, dy] : std::vector<std::pair<int, int>>{{0, 0}, {1, 0}, {0, -2}, {3, 4}, {-10, 7}, {40, -30}}) {
        // One pixel is L / n = 0.0391 A. The offset (3, 4) is 5 pixels, which is 0.195 A.
        const double rr = std::hypot(dx, dy) * L / n;
        // The discrete inverse transform is a sum over reciprocal pixels, and multiplying by dk^2
        // turns that sum into the integral.
        const double v = 47.878 * dk * dk * r[static_cast<std::size_t>((py + dy) * n + px + dx)];
        // All samples are held to the same absolute bound, a fraction of the peak v0.
        EXPECT_NEAR(v, closedForm(rr), 2e-5 * v0) << dx << ", " << dy;
    }
}

TEST_F(PotentialKernels, ShiftTableVariantsAddTheSameAtomAsItsPhases)
{
    const int n = 128;
    // The phases are passed as given, not built from a pixel position, so the atom sits between
    // pixels.
    const float X = 0.7f, Y = -2.3f;
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    // The data are random rather than physical, because only the shift arithmetic is under test.
    std::vector<float> fa(n * n), fb(n * n), start(n * n);
    for (std::size_t k = 0; k < fa.size(); ++k) {
        fa[k] = u(rng);
        fb[k] = u(rng);
        start[k] = u(rng);
    }
    // 4 n floats: the runs of cos x, sin x, cos y and sin y, each n long.
    DeviceArray<float> dfa, dfb, table(4 * n), refRe, refIm, dPhases;
    Put(dfa, fa);
    Put(dfb, fb);
    // The table: cos x, sin x, cos y, sin y, each n values.
    ASSERT_TRUE(Launch_Calc_Cos_Sin(table.get(), table.get() + n, table.get() + 2 * n, table.get() + 3 * n, X, Y, n, n));
    const std::vector<float> t = Get(table);
    for (int k : {0, 1, 63, 64, 127}) {
        // The angle is the float product q k.
        const float q = static_cast<float>(Frequency(k, n));
        EXPECT_NEAR(t[static_cast<std::size_t>(k)], std::cos(q * X), 1e-6);
        EXPECT_NEAR(t[static_cast<std::size_t>(n + k)], std::sin(q * X), 1e-6);
        EXPECT_NEAR(t[static_cast<std::size_t>(3 * n + k)], std::sin(q * Y), 1e-6);
    }

    // The reference: TEM_4 with one atom equals TEM_3.
    Put(dPhases, std::vector<float>{X, Y});
    // A non-zero start in both parts makes the kernels' adding visible, where an overwrite would
    // fail the comparison.
    Put(refRe, start);
    Put(refIm, start);
    ASSERT_TRUE(Launch_Cuda_calc_sctrng_fctr_TEM_4(refRe.get(), refIm.get(), dfa.get(), n, n, dPhases.get(), 1));
    const std::vector<float> wantRe = Get(refRe), wantIm = Get(refIm);
    auto expectSame = [&](const DeviceArray<float>& re, const DeviceArray<float>& im, const char* what) {
        EXPECT_LT(MaxDifference(Get(re), wantRe), 2e-6) << what;
        EXPECT_LT(MaxDifference(Get(im), wantIm), 2e-6) << what;
    };
    DeviceArray<float> re, im, re2, im2;
    Put(re, start);
    Put(im, start);
    ASSERT_TRUE(Launch_Cuda_calc_sctrng_fctr_TEM_3(re.get(), im.get(), dfa.get(), n, n, X, Y));
    expectSame(re, im, "TEM_3");
    // These three variants share one signature and read the precomputed table instead of the
    // phases.
    for (auto launch : {&Launch_Cuda_calc_sctrng_fctr_STEM_L_TDS, &Launch_Cuda_calc_sctrng_fctr_STEM_TDS,
                        &Launch_Cuda_calc_sctrng_fctr_TEM_L}) {
        Put(re, start);
        Put(im, start);
        ASSERT_TRUE(launch(re.get(), im.get(), dfa.get(), n, n, table.get()));
        expectSame(re, im, "one-map table form");
    }
    // Two maps at once, each with its own factor map.
    Put(re, start);
    Put(im, start);
    Put(re2, start);
    Put(im2, start);
    // STEM_L takes two factor maps and two output pairs and shifts both with the same table.
    ASSERT_TRUE(Launch_Cuda_calc_sctrng_fctr_STEM_L(re.get(), im.get(), dfa.get(), dfb.get(), re2.get(), im2.get(), n,
                                                    n, table.get()));
    expectSame(re, im, "STEM_L first map");
    Put(refRe, start);
    Put(refIm, start);
    // The reference for the second pair is built from the second factor map, fb.
    ASSERT_TRUE(Launch_Cuda_calc_sctrng_fctr_TEM_3(refRe.get(), refIm.get(), dfb.get(), n, n, X, Y));
    EXPECT_LT(MaxDifference(Get(re2), Get(refRe)), 2e-6);
    EXPECT_LT(MaxDifference(Get(im2), Get(refIm)), 2e-6);

    // No atoms: nothing changes.
    Put(re, start);
    Put(im, start);
    // With a count of zero, both parts must stay bitwise equal to the start.
    ASSERT_TRUE(Launch_Cuda_calc_sctrng_fctr_TEM_4(re.get(), im.get(), dfa.get(), n, n, dPhases.get(), 0));
    EXPECT_EQ(Get(re), start);
    EXPECT_EQ(Get(im), start);
}

TEST_F(PotentialKernels, ManyAtomsAddUpAsOneAtATime)
{
    // More atoms than one pass takes, on a grid narrower than a block.
    const int n = 64, m = 16, count = 300;
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-3.0f, 3.0f);
    // The phases are drawn from [-3, 3] for both axes.
    std::vector<float> f(n * m), start(n * m), phases(2 * count);
    for (float& v : f)
        v = u(rng);
    for (float& v : start)
        v = u(rng);
    for (float& v : phases)
        v = u(rng);
    DeviceArray<float> df, dPhases, re, im, oneRe, oneIm;
    Put(df, f);
    Put(dPhases, phases);
    Put(re, start);
    Put(im, start);
    Put(oneRe, start);
    Put(oneIm, start);
    // TEM_4 reads the x phases from the first count entries and the y phases from the next count
    // entries, the same split the loop below uses.
    ASSERT_TRUE(Launch_Cuda_calc_sctrng_fctr_TEM_4(re.get(), im.get(), df.get(), n, m, dPhases.get(), count));
    for (int a = 0; a < count; ++a)
        ASSERT_TRUE(Launch_Cuda_calc_sctrng_fctr_TEM_3(oneRe.get(), oneIm.get(), df.get(), n, m, phases[a],
                                                       phases[count + a]));
    // The bound is looser because 300 float additions of values up to 3 build up rounding that
    // differs with the order of summation.
    EXPECT_LT(MaxDifference(Get(re), Get(oneRe)), 1e-4);
    EXPECT_LT(MaxDifference(Get(im), Get(oneIm)), 1e-4);
}

TEST_F(PotentialKernels, NonSquareShiftTablesTakeOneRunPerAxis)
{
    // nx != ny: x and y runs of their own lengths, laid out as TEM_L reads them.
    const int n = 256, m = 128;
    const float kx = 0.3f, ky = -0.11f;
    // The layout is cos x and sin x (n each), then cos y and sin y (m each), so the buffer holds 2
    // n + 2 m floats.
    DeviceArray<float> table(static_cast<std::size_t>(2 * n + 2 * m));
    float* t = table.get();
    ASSERT_TRUE(Launch_Calc_Cos_Sin(t, t + n, t + 2 * n, t + 2 * n + m, kx, ky, n, m));
    const std::vector<float> v = Get(table);
    // Index 0 is frequency 0, which must give exactly cos = 1 and sin = 0.
    EXPECT_EQ(v[0], 1.0f);
    EXPECT_EQ(v[static_cast<std::size_t>(n)], 0.0f);
    for (int k : {1, 127, 128, 255}) {
        const float q = static_cast<float>(Frequency(k, n));
        EXPECT_NEAR(v[static_cast<std::size_t>(k)], std::cos(q * kx), 1e-6) << k;
        EXPECT_NEAR(v[static_cast<std::size_t>(n + k)], std::sin(q * kx), 1e-6) << k;
    }
    for (int k : {1, 63, 64, 127}) {
        const float q = static_cast<float>(Frequency(k, m));
        EXPECT_NEAR(v[static_cast<std::size_t>(2 * n + k)], std::cos(q * ky), 1e-6) << k;
        EXPECT_NEAR(v[static_cast<std::size_t>(2 * n + m + k)], std::sin(q * ky), 1e-6) << k;
    }
}

TEST_F(PotentialKernels, ElementWiseKernelsComputeTheirFormulasOverTheWholeArray)
{
    // Sizes that are no multiple of the block width keep their tail.
    const int count = 1000, n = 64;
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> u(-2.0f, 2.0f);
    auto random = [&](int k) {
        std::vector<float> v(static_cast<std::size_t>(k));
        for (float& x : v)
            x = u(rng);
        return v;
    };
    const std::vector<float> a = random(count), b = random(count), c = random(count), d = random(count);
    DeviceArray<float> da, db, dc, dd, o1, o2;
    Put(da, a);
    Put(db, b);
    Put(dc, c);
    Put(dd, d);

    Put(o1, c);
    // Adds the first array into the second, so o1 must hold c + a and da stays unchanged.
    ASSERT_TRUE(Launch_SumPrpt(da.get(), o1.get(), count));
    std::vector<float> got = Get(o1);
    for (int i = 0; i < count; ++i)
        ASSERT_FLOAT_EQ(got[static_cast<std::size_t>(i)], c[i] + a[i]);

    Put(o1, std::vector<float>(count, 0.0f));
    Put(o2, std::vector<float>(count, 0.0f));
    // The first output takes the first and third inputs and the second output takes the fourth and
    // second, each scaled by 0.5.
    ASSERT_TRUE(Launch_Cuda_Calc_AR_BR(o1.get(), o2.get(), da.get(), db.get(), dc.get(), dd.get(), 0.5f, count));
    got = Get(o1);
    std::vector<float> got2 = Get(o2);
    for (int i = 0; i < count; ++i) {
        ASSERT_FLOAT_EQ(got[static_cast<std::size_t>(i)], a[i] * c[i] * 0.5f);
        ASSERT_FLOAT_EQ(got2[static_cast<std::size_t>(i)], d[i] * b[i] * 0.5f);
    }

    // n x n grids: damping, chromatic sum and the absorptive image potential.
    const int nn = n * n;
    const std::vector<float> re = random(nn), im = random(nn), acc = random(nn);
    DeviceArray<float> dre, dim, dacc;
    Put(dre, re);
    Put(dim, im);
    const float damp = -0.002f;
    // Both parts are multiplied by exp(damp q^2), with q^2 in squared frequency indices. For q =
    // (1, 0) the factor is exp(-0.002) = 0.998.
    ASSERT_TRUE(Launch_Cuda_exp_dump(dre.get(), dim.get(), damp, n));
    got = Get(dre);
    got2 = Get(dim);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const std::size_t k = static_cast<std::size_t>(y * n + x);
            const double q2 = Frequency(x, n) * Frequency(x, n) + Frequency(y, n) * Frequency(y, n);
            ASSERT_NEAR(got[k], re[k] * std::exp(damp * q2), 1e-6) << x << ", " << y;
            ASSERT_NEAR(got2[k], im[k] * std::exp(damp * q2), 1e-6);
        }
    // At q^2 = 0 the factor is exp(0) = 1, so the value matches bitwise.
    EXPECT_EQ(got[0], re[0]);  // the origin keeps its value

    Put(dre, re);
    Put(dim, im);
    Put(dacc, acc);
    // A weight of 0 must leave the accumulator bitwise unchanged.
    ASSERT_TRUE(Launch_Cuda_Sum_Cc_Beam(dacc.get(), dre.get(), dim.get(), 0.0f, n));
    EXPECT_EQ(Get(dacc), acc);
    // The weight times |psi|^2 is added into the accumulator.
    ASSERT_TRUE(Launch_Cuda_Sum_Cc_Beam(dacc.get(), dre.get(), dim.get(), 0.25f, n));
    got = Get(dacc);
    for (std::size_t k = 0; k < acc.size(); ++k)
        ASSERT_NEAR(got[k], acc[k] + 0.25 * (re[k] * re[k] + im[k] * im[k]), 1e-6);

    const Grid grid{0.04, 0.04, M_PI / 2};
    DeviceArray<float> out(static_cast<std::size_t>(nn));
    // Expected result at each pixel: (re exp(-3 s^2) - im) * 2, with s taken from the grid record.
    ASSERT_TRUE(Launch_Cuda_Calc_ImgPt(out.get(), dre.get(), dim.get(), grid.Record(), 3.0f, 2.0f, n, n));
    got = Get(out);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const std::size_t k = static_cast<std::size_t>(y * n + x);
            const double s = grid.S(x, y, n, n);
            ASSERT_NEAR(got[k], (re[k] * std::exp(-3.0 * s * s) - im[k]) * 2.0, 1e-5);
        }
}

TEST_F(PotentialKernels, AbsorptivePreparationCopiesTheBandOnly)
{
    const int n = 128, m = 128;
    const Grid grid{0.05, 0.05, M_PI / 2};
    const float dw = 0.8f;
    DeviceArray<Element_cu> e;
    PutRecord(e, Silicon(0.9f, dw));
    struct Case {
        bool (*launch)(float*, float*, float*, float*, const Element_cu*, AbPt_CalcFctr, int, int);
        bool (*map)(float*, const Element_cu*, AbPt_CalcFctr, int, int);
        float sMin, sMax;
    };
    // This sentinel marks the band pixels the kernel never wrote.
    const float kUntouched = -7.0f;
    const Case cases[] = {
        {&Launch_Cuda_Prepare_Ab_Potential_DandT, &Launch_Cuda_Calc_SctringFctr_DandT, 0.3f, 0.9f},
        {&Launch_Cuda_Prepare_Ab_Potential_WandK, &Launch_Cuda_Calc_SctringFctr_WandK, 0.0f, 0.5f},
        {&Launch_Cuda_Prepare_Ab_Potential_DandT, &Launch_Cuda_Calc_SctringFctr_DandT, 0.9f, 0.3f},  // empty band
    };
    const std::size_t nm = static_cast<std::size_t>(n * m);
    for (const Case& c : cases) {
        DeviceArray<float> fe(nm), fd(nm), feBand, fdBand, plain(nm);
        Put(feBand, std::vector<float>(nm, kUntouched));
        Put(fdBand, std::vector<float>(nm, kUntouched));
        // The kernel fills fe and fd over the whole grid and copies them into the band arrays only
        // where sMin <= s <= sMax.
        ASSERT_TRUE(c.launch(fe.get(), fd.get(), feBand.get(), fdBand.get(), e.get(), grid.Record(c.sMin, c.sMax), n, m));
        // fe is the undamped map: the map kernel's with DW = 0.
        DeviceArray<Element_cu> undamped;
        // The same occupancy without Debye-Waller damping serves as the reference for fe.
        PutRecord(undamped, Silicon(0.9f, 0.0f));
        ASSERT_TRUE(c.map(plain.get(), undamped.get(), grid.Record(), n, m));
        const std::vector<float> vfe = Get(fe), vfd = Get(fd), vfeB = Get(feBand), vfdB = Get(fdBand), vp = Get(plain);
        for (int y = 0; y < m; ++y)
            for (int x = 0; x < n; ++x) {
                const std::size_t k = static_cast<std::size_t>(y * n + x);
                const double s = grid.S(x, y, n, m);
                ASSERT_NEAR(vfe[k], vp[k], 1e-6 * std::fabs(vp[k]) + 1e-7);
                // fd is fe with the Debye-Waller factor exp(-dw s^2) applied.
                ASSERT_NEAR(vfd[k], vfe[k] * std::exp(-dw * s * s), 1e-6 * std::fabs(vfe[k]) + 1e-7);
                // A margin keeps the float s of the kernel on the same side of the limits.
                if (std::fabs(s - c.sMin) < 1e-5 || std::fabs(s - c.sMax) < 1e-5)
                    continue;
                const bool inBand = c.sMin <= s && s <= c.sMax;
                ASSERT_EQ(vfeB[k], inBand ? vfe[k] : kUntouched) << x << ", " << y;
                ASSERT_EQ(vfdB[k], inBand ? vfd[k] : kUntouched) << x << ", " << y;
            }
    }
}
