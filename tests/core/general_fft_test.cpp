// The general-size FFT against independent transforms: a direct DFT in long
// double written here, the program's direct 2-D DFT (the convention the
// callers rely on), single coefficients summed directly, and FFTW 3 where it
// is installed.

#include "havrel/core/general_fft.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "havrel/core/host_dft.h"
#include "tests/support/stop_after.h"

#ifdef ORVANE_TEST_FFTW3
#include <fftw3.h>
#endif

namespace {

struct Complex2D {
    int nx = 0, ny = 0;
    std::vector<double> re, im;
    Complex2D(int x, int y, unsigned seed) : nx(x), ny(y), re(static_cast<std::size_t>(x) * y), im(re.size())
    {
        std::mt19937 gen(seed);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        for (std::size_t i = 0; i < re.size(); ++i) {
            re[i] = u(gen);
            im[i] = u(gen);
        }
    }
};

// max |a - b| / max |b| over complex elements.
double RelativeError(const std::vector<double>& aRe, const std::vector<double>& aIm, const std::vector<double>& bRe,
                     const std::vector<double>& bIm)
{
    double diff = 0.0, ref = 0.0;
    for (std::size_t i = 0; i < bRe.size(); ++i) {
        diff = std::max(diff, std::hypot(aRe[i] - bRe[i], aIm[i] - bIm[i]));
        ref = std::max(ref, std::hypot(bRe[i], bIm[i]));
    }
    return ref > 0.0 ? diff / ref : diff;
}

// Direct DFT of one line in long double, the sign +1 forward, unscaled.
void DirectLine(const std::vector<double>& re, const std::vector<double>& im, bool forward, std::vector<double>& outRe,
                std::vector<double>& outIm)
{
    const std::size_t n = re.size();
    const long double twoPi = 6.283185307179586476925286766559L;
    std::vector<long double> c(n), s(n);
    for (std::size_t j = 0; j < n; ++j) {
        c[j] = std::cos(twoPi * static_cast<long double>(j) / static_cast<long double>(n));
        s[j] = (forward ? 1 : -1) * std::sin(twoPi * static_cast<long double>(j) / static_cast<long double>(n));
    }
    outRe.assign(n, 0.0);
    outIm.assign(n, 0.0);
    for (std::size_t k = 0; k < n; ++k) {
        long double ar = 0, ai = 0;
        std::size_t idx = 0;
        for (std::size_t x = 0; x < n; ++x) {
            ar += re[x] * c[idx] - im[x] * s[idx];
            ai += re[x] * s[idx] + im[x] * c[idx];
            idx += k;
            if (idx >= n)
                idx -= n;
        }
        outRe[k] = static_cast<double>(ar);
        outIm[k] = static_cast<double>(ai);
    }
}

TEST(GeneralFft, LinesOfEveryKindMatchTheDirectSum)
{
    for (const std::string& engine : GeneralFftEngines()) {
    ASSERT_TRUE(SetGeneralFftEngine(engine));
    // Powers of two, small primes, radices up to 31, products, and primes
    // above 31 (the chirp transform), alone and times small factors.
    const int sizes[] = {1,  2,   3,   4,   5,   6,   7,   8,   9,    11,   13,   16,   17,   25,   27,  29,
                         31, 37,  97,  210, 343, 667, 992, 961, 1024, 1031, 1100, 1500, 2000, 2039, 2062, 4096};
    for (int n : sizes)
        for (bool forward : {true, false}) {
            Complex2D line(n, 1, static_cast<unsigned>(n));
            std::vector<double> refRe, refIm;
            DirectLine(line.re, line.im, forward, refRe, refIm);
            GeneralFft1D(line.re.data(), line.im.data(), n, 1, forward);
            EXPECT_LT(RelativeError(line.re, line.im, refRe, refIm), 1e-12)
                << engine << " n = " << n << " forward " << forward;
        }
    }
    SetGeneralFftEngine("");
}

TEST(GeneralFft, StridedLineLeavesTheOtherElementsAlone)
{
    Complex2D data(3 * 37, 1, 5);
    const std::vector<double> before = data.re;
    std::vector<double> lineRe(37), lineIm(37), refRe, refIm;
    for (int i = 0; i < 37; ++i) {
        lineRe[static_cast<std::size_t>(i)] = data.re[static_cast<std::size_t>(3 * i + 1)];
        lineIm[static_cast<std::size_t>(i)] = data.im[static_cast<std::size_t>(3 * i + 1)];
    }
    DirectLine(lineRe, lineIm, false, refRe, refIm);
    GeneralFft1D(data.re.data() + 1, data.im.data() + 1, 37, 3, false);
    for (int i = 0; i < 37; ++i) {
        EXPECT_NEAR(data.re[static_cast<std::size_t>(3 * i + 1)], refRe[static_cast<std::size_t>(i)], 1e-12);
        EXPECT_EQ(data.re[static_cast<std::size_t>(3 * i)], before[static_cast<std::size_t>(3 * i)]);
        EXPECT_EQ(data.re[static_cast<std::size_t>(3 * i + 2)], before[static_cast<std::size_t>(3 * i + 2)]);
    }
}

// Small awkward pictures: the same numbers as the program's direct 2-D DFT,
// scaling and direction included.
TEST(GeneralFft, SmallPicturesMatchTheDirectTransform)
{
    const std::pair<int, int> sizes[] = {{1, 1},  {1, 7},   {7, 1},  {2, 3},  {3, 97},
                                         {97, 5}, {210, 6}, {33, 35}, {16, 9}, {9, 37}};
    for (const std::string& engine : GeneralFftEngines())
    for (const auto& [nx, ny] : sizes)
        for (int direction : {1, -1, 0}) {
            SetGeneralFftEngine(engine);
            Complex2D fast(nx, ny, static_cast<unsigned>(nx * 131 + ny));
            Complex2D direct = fast;
            GeneralFft2D(fast.re.data(), fast.im.data(), nx, ny, direction);
            HostDirectDft2D(direct.re.data(), direct.im.data(), nx, ny, direction != 0);
            EXPECT_LT(RelativeError(fast.re, fast.im, direct.re, direct.im), 1e-12)
                << engine << " " << nx << " x " << ny << " direction " << direction;
        }
    SetGeneralFftEngine("");
}

// Single coefficients of a large picture summed directly in long double:
// sum_x,y f(x,y) exp(s 2 pi i (kx x / nx + ky y / ny)), scaled like the
// transform.
TEST(GeneralFft, LargePicturesMatchDirectlySummedCoefficients)
{
    const std::pair<int, int> sizes[] = {{2000, 1500}, {1031, 2039}, {1100, 1031}};
    for (const auto& [nx, ny] : sizes)
        for (bool forward : {true, false}) {
            const Complex2D input(nx, ny, 77);
            Complex2D fast = input;
            GeneralFft2D(fast.re.data(), fast.im.data(), nx, ny, forward ? 1 : 0);
            const long double twoPi = 6.283185307179586476925286766559L, sign = forward ? 1 : -1;
            const long double scale = forward ? 1.0L / (static_cast<long double>(nx) * ny) : 1.0L;
            std::mt19937 gen(3);
            double maxAbs = 0.0;
            for (std::size_t i = 0; i < fast.re.size(); ++i)
                maxAbs = std::max(maxAbs, std::hypot(fast.re[i], fast.im[i]));
            for (int sample = 0; sample < 6; ++sample) {
                const int kx = static_cast<int>(gen() % static_cast<unsigned>(nx));
                const int ky = static_cast<int>(gen() % static_cast<unsigned>(ny));
                std::vector<long double> cx(static_cast<std::size_t>(nx)), sx(cx.size());
                for (int x = 0; x < nx; ++x) {
                    const long double a = twoPi * static_cast<long double>((static_cast<long long>(kx) * x) % nx) / nx;
                    cx[static_cast<std::size_t>(x)] = std::cos(a);
                    sx[static_cast<std::size_t>(x)] = sign * std::sin(a);
                }
                long double sr = 0, si = 0;
                for (int y = 0; y < ny; ++y) {
                    long double rr = 0, ri = 0;
                    for (int x = 0; x < nx; ++x) {
                        const std::size_t i = static_cast<std::size_t>(y) * nx + x;
                        const long double c = cx[static_cast<std::size_t>(x)], s = sx[static_cast<std::size_t>(x)];
                        rr += input.re[i] * c - input.im[i] * s;
                        ri += input.re[i] * s + input.im[i] * c;
                    }
                    const long double a = twoPi * static_cast<long double>((static_cast<long long>(ky) * y) % ny) / ny;
                    const long double c = std::cos(a), s = sign * std::sin(a);
                    sr += rr * c - ri * s;
                    si += rr * s + ri * c;
                }
                const std::size_t k = static_cast<std::size_t>(ky) * nx + kx;
                const double err = std::hypot(fast.re[k] - static_cast<double>(sr * scale),
                                              fast.im[k] - static_cast<double>(si * scale));
                EXPECT_LT(err / maxAbs, 1e-12) << nx << " x " << ny << " (" << kx << ", " << ky << ")";
            }
        }
}

TEST(GeneralFft, ForwardThenInverseRestoresFloatPictures)
{
    for (const auto& [nx, ny] : {std::pair{1031, 13}, std::pair{50, 1100}}) {
        const Complex2D input(nx, ny, 9);
        std::vector<float> re(input.re.begin(), input.re.end()), im(input.im.begin(), input.im.end());
        std::vector<double> dRe(re.begin(), re.end()), dIm(im.begin(), im.end());
        GeneralFft2D(re.data(), im.data(), nx, ny, 1);
        GeneralFft2D(dRe.data(), dIm.data(), nx, ny, 1);
        // The float form is the double transform within float rounding.
        std::vector<double> fRe(re.begin(), re.end()), fIm(im.begin(), im.end());
        EXPECT_LT(RelativeError(fRe, fIm, dRe, dIm), 1e-6);
        GeneralFft2D(re.data(), im.data(), nx, ny, 0);
        for (std::size_t i = 0; i < re.size(); ++i) {
            ASSERT_NEAR(re[i], input.re[i], 2e-6) << i;
            ASSERT_NEAR(im[i], input.im[i], 2e-6) << i;
        }
    }
}

TEST(GeneralFft, EveryThreadCountGivesTheSameNumbers)
{
    Complex2D one(1100, 333, 1);
    Complex2D many = one;
    SetGeneralFftThreads(1);
    GeneralFft2D(one.re.data(), one.im.data(), one.nx, one.ny, 1);
    SetGeneralFftThreads(7);
    GeneralFft2D(many.re.data(), many.im.data(), many.nx, many.ny, 1);
    SetGeneralFftThreads(0);
    EXPECT_EQ(one.re, many.re);
    EXPECT_EQ(one.im, many.im);
}

#ifdef ORVANE_TEST_FFTW3
// Whole pictures against FFTW: its FFTW_BACKWARD is exp(+2 pi i ...), the
// program's forward before the 1/(nx*ny).
TEST(GeneralFft, PicturesMatchFftw)
{
    const std::pair<int, int> sizes[] = {{1031, 1031}, {2039, 2039}, {1100, 1100}, {1500, 1500},
                                         {2000, 1500}, {1100, 1031}, {2 * 3 * 5 * 7, 97}};
    for (const auto& [nx, ny] : sizes)
        for (bool forward : {true, false}) {
            Complex2D fast(nx, ny, static_cast<unsigned>(nx + ny));
            const std::size_t n = fast.re.size();
            fftw_complex* buf = fftw_alloc_complex(n);
            ASSERT_NE(buf, nullptr);
            fftw_plan plan = fftw_plan_dft_2d(ny, nx, buf, buf, forward ? FFTW_BACKWARD : FFTW_FORWARD, FFTW_ESTIMATE);
            for (std::size_t i = 0; i < n; ++i) {
                buf[i][0] = fast.re[i];
                buf[i][1] = fast.im[i];
            }
            fftw_execute(plan);
            const double scale = forward ? 1.0 / static_cast<double>(n) : 1.0;
            std::vector<double> refRe(n), refIm(n);
            for (std::size_t i = 0; i < n; ++i) {
                refRe[i] = buf[i][0] * scale;
                refIm[i] = buf[i][1] * scale;
            }
            fftw_destroy_plan(plan);
            fftw_free(buf);
            GeneralFft2D(fast.re.data(), fast.im.data(), nx, ny, forward ? 1 : 0);
            EXPECT_LT(RelativeError(fast.re, fast.im, refRe, refIm), 1e-12) << nx << " x " << ny;
        }
}
#endif

} // namespace

// A watched transform asks to go on after each panel of lines the calling
// thread has done (and after each the other threads finish while it waits
// for them) and moves the bar over both passes, never back, to the end; it
// gives the numbers of an unwatched one. Stopped anywhere, it says so and
// asks nothing more.
TEST(GeneralFft, AWatchedTransformHasCheckPointsAndCanBeStopped)
{
    const int nx = 1500, ny = 1200;
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> re0(static_cast<std::size_t>(nx) * ny), im0(re0.size());
    for (std::size_t i = 0; i < re0.size(); ++i) {
        re0[i] = u(rng);
        im0[i] = u(rng);
    }
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        SetGeneralFftThreads(threads);
        std::vector<double> re = re0, im = im0, wre = re0, wim = im0;
        GeneralFft2D(re.data(), im.data(), nx, ny, 1);
        orvane_test::StopAfter goesOn(1 << 30);
        ASSERT_TRUE(GeneralFft2D(wre.data(), wim.data(), nx, ny, 1, &goesOn));
        EXPECT_EQ(wre, re);
        EXPECT_EQ(wim, im);
        ASSERT_FALSE(goesOn.positions.empty());
        EXPECT_TRUE(std::is_sorted(goesOn.positions.begin(), goesOn.positions.end()));
        EXPECT_EQ(goesOn.positions.back(), 200);
        if (threads == 1) {
            // A panel holds eight lines at most: a check point after every
            // eight lines of each pass at least, and no move of the bar
            // by more than a step between two of them (a pass of 1200 lines
            // or more has half the bar).
            EXPECT_GE(goesOn.asked, (nx + ny) / 8);
            for (std::size_t i = 1; i < goesOn.positions.size(); ++i)
                EXPECT_LE(goesOn.positions[i] - goesOn.positions[i - 1], 1) << i;
        }
        // (with other threads, how many check points a run has depends on
        // their timing: stopped early only)
        const std::vector<int> stops =
            threads == 1 ? std::vector<int>{0, 2, goesOn.asked / 2, goesOn.asked - 2} : std::vector<int>{0, 2};
        for (const int k : stops) {
            if (k > goesOn.asked - 2)
                continue;  // stopped before the last check point only
            orvane_test::StopAfter user(k);
            std::vector<double> sre = re0, sim = im0;
            EXPECT_FALSE(GeneralFft2D(sre.data(), sim.data(), nx, ny, 1, &user)) << k;
            EXPECT_EQ(user.asked, k + 1) << k;
        }
    }
    SetGeneralFftThreads(0);
}
