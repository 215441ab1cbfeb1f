// Phase gratings, the complex product, propagation and image rotation.

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "havrel/gpu/fft_front_ends.h"
#include "havrel/gpu/potential_wrappers.h"
#include "tests/gpu/kernel_test_support.h"

using namespace orvane_test;

namespace {

class PhaseGratings : public OneDeviceFftTest {};

std::vector<float> Random(std::size_t count, unsigned seed, float lo = -1.0f, float hi = 1.0f)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(lo, hi);
    std::vector<float> v(count);
    for (float& x : v)
        x = u(rng);
    return v;
}

double Intensity(const std::vector<float>& re, const std::vector<float>& im)
{
    double sum = 0.0;
    for (std::size_t i = 0; i < re.size(); ++i)
        sum += static_cast<double>(re[i]) * re[i] + static_cast<double>(im[i]) * im[i];
    return sum;
}

} // namespace

TEST_F(PhaseGratings, EveryGratingMultipliesByExpMinusISigmaV)
{
    // sigma V = pi/2 turns (1, 0) into (0, -1) and (0, 1) into (1, 0); V = 0 changes nothing.
    const int n = 128, m = 2;
    const float sigma = 0.5f;
    std::vector<float> V(n * m), re(n * m), im(n * m);
    for (int i = 0; i < n * m; ++i) {
        V[i] = i % 3 == 0 ? 0.0f : static_cast<float>(M_PI);  // sigma V = 0 or pi/2
        re[i] = i % 2 == 0 ? 1.0f : 0.0f;
        im[i] = i % 2 == 0 ? 0.0f : 1.0f;
    }
    auto expectGrating = [&](const std::vector<float>& r, const std::vector<float>& s, const char* what) {
        for (int i = 0; i < n * m; ++i) {
            const bool turned = i % 3 != 0;
            const float wantRe = turned ? im[i] : re[i];
            const float wantIm = turned ? -re[i] : im[i];
            ASSERT_NEAR(r[i], wantRe, 1e-7) << what << " " << i;
            ASSERT_NEAR(s[i], wantIm, 1e-7) << what << " " << i;
        }
    };
    DeviceArray<float> dV, dre, dim, tIm, tRe;
    Put(dV, V);
    Put(dre, re);
    Put(dim, im);
    ASSERT_TRUE(Launch_Calc_PhaseGrating(dV.get(), dre.get(), dim.get(), sigma, n, m));
    expectGrating(Get(dre), Get(dim), "Calc_PhaseGrating");
    EXPECT_EQ(Get(dV), V);  // V only read

    // The STEM form also leaves the grating (cos phi, -sin phi) in (V, t_im),
    // the values the preparation kernel writes into (t_re, t_im).
    Put(tRe, std::vector<float>(n * m));
    Put(tIm, std::vector<float>(n * m));
    ASSERT_TRUE(Launch_Calc_PhaseGrating_Prepare_STEM(tRe.get(), tIm.get(), dV.get(), sigma, n, m));
    EXPECT_EQ(Get(dV), V);
    Put(dre, re);
    Put(dim, im);
    DeviceArray<float> tIm2;
    Put(tIm2, std::vector<float>(n * m));
    ASSERT_TRUE(Launch_Calc_PhaseGrating_STEM(dV.get(), tIm2.get(), dre.get(), dim.get(), sigma, n, m));
    expectGrating(Get(dre), Get(dim), "Calc_PhaseGrating_STEM");
    EXPECT_EQ(Get(dV), Get(tRe));
    EXPECT_EQ(Get(tIm2), Get(tIm));
    const std::vector<float> t = Get(tRe), ts = Get(tIm);
    EXPECT_EQ(t[0], 1.0f);
    EXPECT_EQ(ts[0], -0.0f);
    EXPECT_NEAR(t[1], 0.0f, 1e-7);
    EXPECT_NEAR(ts[1], -1.0f, 1e-7);
}

TEST_F(PhaseGratings, ComplexProductStoresIntoThePairItNames)
{
    // a = (0, 1), b = (1, 0): the product i lands in b (plain) or in a (Rev).
    const int nx = 128, ny = 3;
    const std::size_t count = nx * ny;
    const std::vector<float> aRe(count, 0.0f), aIm(count, 1.0f), bRe(count, 1.0f), bIm(count, 0.0f);
    DeviceArray<float> dar, dai, dbr, dbi;
    Put(dar, aRe);
    Put(dai, aIm);
    Put(dbr, bRe);
    Put(dbi, bIm);
    ASSERT_TRUE(Launch_Multiple_Ph_or_Pr(dar.get(), dai.get(), dbr.get(), dbi.get(), nx, ny));
    EXPECT_EQ(Get(dbr), std::vector<float>(count, 0.0f));
    EXPECT_EQ(Get(dbi), std::vector<float>(count, 1.0f));
    EXPECT_EQ(Get(dar), aRe);
    EXPECT_EQ(Get(dai), aIm);

    // Rev with random pairs: the same product values, now in the first pair.
    const std::vector<float> pr = Random(count, 1), pi = Random(count, 2), qr = Random(count, 3), qi = Random(count, 4);
    Put(dar, pr);
    Put(dai, pi);
    Put(dbr, qr);
    Put(dbi, qi);
    ASSERT_TRUE(Launch_Multiple_Ph_or_Pr_Rev(dar.get(), dai.get(), dbr.get(), dbi.get(), nx, ny));
    const std::vector<float> gr = Get(dar), gi = Get(dai);
    for (std::size_t i = 0; i < count; ++i) {
        ASSERT_FLOAT_EQ(gr[i], pr[i] * qr[i] - pi[i] * qi[i]);
        ASSERT_FLOAT_EQ(gi[i], pr[i] * qi[i] + pi[i] * qr[i]);
    }
    EXPECT_EQ(Get(dbr), qr);
    EXPECT_EQ(Get(dbi), qi);
}

TEST_F(PhaseGratings, ASliceStepKeepsTheTotalIntensity)
{
    // Grating in real space, forward transform, Fresnel propagator (unit
    // modulus everywhere: the band limit passes every beam), inverse
    // transform: the summed |psi|^2 neither grows nor shrinks.
    const int n = 128;
    const std::size_t nn = static_cast<std::size_t>(n) * n;
    const double box = 20.0, lambda = 0.0251, dz = 5.43;
    std::vector<float> re = Random(nn, 11), im = Random(nn, 12);
    const std::vector<float> V = Random(nn, 13, 0.0f, 40.0f);
    const double before = Intensity(re, im);

    DeviceArray<float> dV, dre, dim, pr, pi;
    Put(dV, V);
    Put(dre, re);
    Put(dim, im);
    ASSERT_TRUE(Launch_Calc_PhaseGrating(dV.get(), dre.get(), dim.get(), 0.00729f * 5.43f, n, n));
    re = Get(dre);
    im = Get(dim);
    EXPECT_NEAR(Intensity(re, im), before, 1e-6 * before);

    // The program's forward transform carries 1/N^2: Parseval then gives
    // sum |Psi|^2 = sum |psi|^2 / N^2.
    ASSERT_TRUE(Fft_2D_Float(table, re.data(), im.data(), n, n, 1));
    EXPECT_NEAR(Intensity(re, im) * nn, before, 1e-5 * before);
    std::vector<float> propRe(nn), propIm(nn);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const double kx = Frequency(x, n) / box, ky = Frequency(y, n) / box;
            const double chi = -M_PI * lambda * dz * (kx * kx + ky * ky);
            propRe[static_cast<std::size_t>(y * n + x)] = static_cast<float>(std::cos(chi));
            propIm[static_cast<std::size_t>(y * n + x)] = static_cast<float>(std::sin(chi));
        }
    Put(dre, re);
    Put(dim, im);
    Put(pr, propRe);
    Put(pi, propIm);
    ASSERT_TRUE(Launch_Multiple_Ph_or_Pr(pr.get(), pi.get(), dre.get(), dim.get(), n, n));
    re = Get(dre);
    im = Get(dim);
    EXPECT_NEAR(Intensity(re, im) * nn, before, 1e-5 * before);
    ASSERT_TRUE(Fft_2D_Float(table, re.data(), im.data(), n, n, 0));
    EXPECT_NEAR(Intensity(re, im), before, 1e-5 * before);
}

TEST_F(PhaseGratings, RotationSamplesTheNearestSourcePixel)
{
    const int n = 128, h = n / 2;
    std::vector<unsigned char> src(static_cast<std::size_t>(n * n));
    for (std::size_t i = 0; i < src.size(); ++i)
        src[i] = static_cast<unsigned char>((i * 7 + i / n) % 251);
    DeviceArray<unsigned char> dsrc, ddst;
    Put(dsrc, src);
    Put(ddst, std::vector<unsigned char>(src.size(), 3));

    // c = 1, s = 0: a copy.
    ASSERT_TRUE(Launch_Cuda_Rot_Img(dsrc.get(), ddst.get(), 1.0f, 0.0f, n, 9.0f));
    EXPECT_EQ(Get(ddst), src);

    // A quarter turn (c = 0, s = 1): destination (x, y) reads source column
    // n - y of row x; row 0 would read column n, outside, and gets the fill.
    ASSERT_TRUE(Launch_Cuda_Rot_Img(dsrc.get(), ddst.get(), 0.0f, 1.0f, n, 300.0f));
    std::vector<unsigned char> dst = Get(ddst);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const unsigned char want = y == 0 ? static_cast<unsigned char>(300 & 0xFF)
                                              : src[static_cast<std::size_t>(x * n + (n - y))];
            ASSERT_EQ(dst[static_cast<std::size_t>(y * n + x)], want) << x << ", " << y;
        }

    // A small turn: source coordinates between -1 and 0 truncate to 0 and
    // are inside; farther out the fill (negative fills become 0).
    const float angle = 0.1f;
    ASSERT_TRUE(Launch_Cuda_Rot_Img(dsrc.get(), ddst.get(), std::cos(angle), std::sin(angle), n, -4.0f));
    dst = Get(ddst);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const float dx = static_cast<float>(x - h), dy = static_cast<float>(h - y);
            const float fx = h + (dy * std::sin(angle) + dx * std::cos(angle));
            const float fy = (dx * std::sin(angle) + h) - dy * std::cos(angle);
            const int xs = static_cast<int>(fx), ys = static_cast<int>(fy);
            const bool inside = xs >= 0 && xs < n && ys >= 0 && ys < n;
            ASSERT_EQ(dst[static_cast<std::size_t>(y * n + x)], inside ? src[static_cast<std::size_t>(ys * n + xs)] : 0)
                << x << ", " << y;
        }
}

TEST_F(PhaseGratings, RotationOfAnImageWiderThanABlockIsRefusedAndLogged)
{
    const int n = 2048;
    DeviceArray<unsigned char> dsrc, ddst;
    Put(dsrc, std::vector<unsigned char>(static_cast<std::size_t>(n) * n, 1));
    Put(ddst, std::vector<unsigned char>(static_cast<std::size_t>(n) * n, 5));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Launch_Cuda_Rot_Img(dsrc.get(), ddst.get(), 1.0f, 0.0f, n, 0.0f));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Launch_Cuda_Rot_Img: an image of 2048 x 2048 pixels is larger than 1024 x 1024; not rotated"),
              std::string::npos)
        << log;
    EXPECT_EQ(Get(ddst), std::vector<unsigned char>(static_cast<std::size_t>(n) * n, 5));
}
