// The oversampling phase-retrieval steps: geometry of the support and the
// placed picture, the start modes, the Fourier-modulus step, and the
// iterations (error reduction with positivity) measured by an independent
// double-precision DFT.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "havrel/core/dib.h"
#include "havrel/imageproc/phase_retrieval.h"
#include "tests/gpu/runtime/emulated_devices.h"
#include "tests/support/device_table.h"
#include "tests/support/stop_after.h"

using orvane_test::EmulatedDevices;
using orvane_test::ScopedDeviceTable;

namespace {

using Complex = std::complex<double>;

// Direct 2-D DFT, exp(+2 pi i k x / N) / (nx ny) (any sign convention gives
// the same moduli).
std::vector<Complex> Dft(const std::vector<Complex>& a, int nx, int ny)
{
    std::vector<Complex> out(a.size());
    for (int ky = 0; ky < ny; ++ky)
        for (int kx = 0; kx < nx; ++kx) {
            Complex s = 0.0;
            for (int y = 0; y < ny; ++y)
                for (int x = 0; x < nx; ++x)
                    s += a[static_cast<std::size_t>(y * nx + x)] *
                         std::polar(1.0, 2.0 * M_PI * (double(kx) * x / nx + double(ky) * y / ny));
            out[static_cast<std::size_t>(ky * nx + kx)] = s / double(nx * ny);
        }
    return out;
}

CDIB Picture(int w, int h, const std::vector<int>& pixels)
{
    CDIB p;
    p.Create(w, h);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
            p.GetBits()[r * p.Stride() + c] = static_cast<uint8_t>(pixels[static_cast<std::size_t>(r * w + c)]);
    return p;
}

// The demo's three arrays and pictures for a w x h picture, as one press of
// "Process" drives them.
struct Demo {
    int w, h;
    FtData modulus, estimate, support;
    CDIB modulusImage, estimateImage, supportImage;
    CDIB picture;
    OvsRandom random{12345};
    int count = 0;
    double imagMean = 0.0, realMean = 0.0;

    Demo(const CDIB& pic) : w(pic.Width()), h(pic.Height()), picture(pic)
    {
        for (FtData* d : {&modulus, &estimate, &support})
            d->Alloc(2 * w, 2 * h);
        modulus.displayOffset = 100;
        modulus.displayGain = 1.2;
        for (CDIB* i : {&modulusImage, &estimateImage, &supportImage})
            i->Create(2 * w, 2 * h);
    }
    void Start(double outer, int widthX, int widthY, int X = 0, int Y = 0)
    {
        Make_Support(support, supportImage, w, h, X, Y, outer, widthX, widthY);
        Place_Window(estimate, estimateImage, picture, X, Y, widthX, widthY);
        count = 0;
    }
    void Iterate(GpuDeviceTable& table, int mode, double inner = 0.0, double image = 0.3, bool imgPk = false,
                 bool relPk = false, double a = -5.0, double b = 1.0, double c = 0.0)
    {
        Apply_Support(modulus, estimate, support, w, h, 0, 0, inner, image);
        ASSERT_TRUE(Process_FT(table, modulus, modulusImage, count == 0, a, b, c, mode, random));
        Copy_FT_Arrays(modulus, estimate, imgPk, relPk);
        bool ok = false;
        imagMean = Inverse_And_Sum(table, estimate, estimateImage, realMean, &ok);
        ASSERT_TRUE(ok);
        ++count;
    }
    // The Fourier residual of the present estimate after the support step,
    // sum (|G| - M)^2 / sum M^2, with M the true picture's modulus.
    double Residual(const std::vector<double>& M, double inner = 0.0, double image = 0.3) const
    {
        FtData m = modulus, e = estimate;
        Apply_Support(m, e, support, w, h, 0, 0, inner, image);
        std::vector<Complex> g(m.Size());
        for (std::size_t i = 0; i < g.size(); ++i)
            g[i] = Complex(m.re[i], m.im[i]);
        const std::vector<Complex> G = Dft(g, 2 * w, 2 * h);
        double num = 0.0, den = 0.0;
        for (std::size_t i = 0; i < G.size(); ++i) {
            num += (std::abs(G[i]) - M[i]) * (std::abs(G[i]) - M[i]);
            den += M[i] * M[i];
        }
        return num / den;
    }
};

// The true modulus of a picture placed in the middle of the 2w x 2h array.
std::vector<double> TrueModulus(const CDIB& pic)
{
    const int w = pic.Width(), h = pic.Height();
    std::vector<Complex> a(static_cast<std::size_t>(4 * w * h));
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
            a[static_cast<std::size_t>((h / 2 + r) * 2 * w + w / 2 + c)] = pic.GetBits()[r * pic.Stride() + c];
    const std::vector<Complex> A = Dft(a, 2 * w, 2 * h);
    std::vector<double> M(A.size());
    for (std::size_t i = 0; i < A.size(); ++i)
        M[i] = std::abs(A[i]);
    return M;
}

std::vector<int> RandomPixels(int n, unsigned seed, int lo, int hi)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(lo, hi);
    std::vector<int> p(static_cast<std::size_t>(n));
    for (int& v : p)
        v = d(rng);
    return p;
}

} // namespace

TEST(OversamplingDemo, SupportAndPlacedPictureSitWhereTheOffsetsSay)
{
    const CDIB pic = Picture(8, 6, RandomPixels(48, 1, 1, 255));
    Demo d(pic);
    d.Start(0.3, 4, 2, 1, -1);
    // Support: 16 x 12, rectangle of 4 x 2 from column 8 - 2 + 1 = 7, row 6 - 1 - 1 = 4.
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x) {
            const bool in = x >= 7 && x < 11 && y >= 4 && y < 6;
            ASSERT_EQ(d.support.re[static_cast<std::size_t>(y * 16 + x)], in ? 1.0 : 0.3) << x << "," << y;
            ASSERT_EQ(d.supportImage.GetBits()[y * d.supportImage.Stride() + x], in ? 128 : 0);
            // The picture's first 4 columns of its first 2 stored rows, same place.
            const double want = in ? pic.GetBits()[(y - 4) * pic.Stride() + (x - 7)] : 0.0;
            ASSERT_EQ(d.estimate.re[static_cast<std::size_t>(y * 16 + x)], want) << x << "," << y;
        }
    // Offsets that push the rectangle off the array are cut, not written past it.
    d.Start(0.0, 8, 6, 100, -100);
    for (double v : d.support.re)
        ASSERT_EQ(v, 0.0);
    d.Start(0.0, 8, 6, 6, 5);
    EXPECT_EQ(d.support.re[static_cast<std::size_t>(11 * 16 + 15)], 1.0);
}

TEST(OversamplingDemo, StartModesKeepTheModulusAndTheirSymmetry)
{
    EmulatedDevices devices(1);
    ScopedDeviceTable table(1);
    const CDIB pic = Picture(8, 8, RandomPixels(64, 2, 0, 255));
    for (const int mode : {kOvsRandom, kOvsRealSymmetry, kOvsBlur}) {
        SCOPED_TRACE(mode);
        Demo d(pic);
        d.Start(0.0, 8, 8);
        Apply_Support(d.modulus, d.estimate, d.support, 8, 8, 0, 0, 0.0, 0.0);
        const double c = mode == kOvsBlur ? 3.0 : 0.0;
        ASSERT_TRUE(Process_FT(table.t, d.modulus, d.modulusImage, true, 20.0, 30.0, c, mode, d.random));
        const std::vector<double> M = TrueModulus(pic);
        const int n = 16;
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const std::size_t i = static_cast<std::size_t>(y * n + x);
                const std::size_t mirror = static_cast<std::size_t>(((n - y) % n) * n + (n - x) % n);
                // The measured modulus, quadrants swapped, for every frequency.
                ASSERT_NEAR(MeasuredModulus(d.modulus, x, y), M[i], 1e-4 * M[0]);
                const int kx = x < 8 ? x : x - 16, ky = y < 8 ? y : y - 16;
                const Complex F(d.modulus.re[i], d.modulus.im[i]), Fm(d.modulus.re[mirror], d.modulus.im[mirror]);
                const double factor = mode == kOvsBlur ? std::exp(-(0.15 * 0.15) * (kx * kx + ky * ky)) : 1.0;
                const bool paired = !(kx == 0 && ky == 0) && x != 8 && y != 8;
                if (!paired)
                    continue;
                ASSERT_NEAR(std::abs(F), factor * M[i], 1e-4 * M[0]) << x << "," << y;
                ASSERT_NEAR(std::abs(Fm), factor * M[i], 1e-4 * M[0]) << x << "," << y;
                if (mode != kOvsRandom) {  // Hermitian: the estimate stays real
                    ASSERT_NEAR(std::abs(F - std::conj(Fm)), 0.0, 1e-9) << x << "," << y;
                }
            }
        // The zero frequency keeps its value.
        EXPECT_NEAR(d.modulus.re[0], M[0], 1e-4 * M[0]);
    }
}

TEST(OversamplingDemo, FourierModulusStepKeepsPhasesAndFillsZeros)
{
    FtData d;
    d.Alloc(2, 2);
    d.display = {4.0, 5.0, 6.0, 7.0};  // swapped: element (x, y) is display ((x+1)%2, (y+1)%2)
    d.re = {3.0, 0.0, -1.0, 0.0};
    d.im = {4.0, 0.0, 1.0, -2.0};
    Apply_Fourier_Modulus(d);
    EXPECT_NEAR(d.re[0], 7.0 * 0.6, 1e-12);  // (0,0) <- display (1,1) = 7
    EXPECT_NEAR(d.im[0], 7.0 * 0.8, 1e-12);
    EXPECT_EQ(d.re[1], 6.0);  // modulus 0: the measured modulus, phase 0
    EXPECT_EQ(d.im[1], 0.0);
    EXPECT_NEAR(d.re[2], -5.0 / std::sqrt(2.0), 1e-12);
    EXPECT_NEAR(d.im[2], 5.0 / std::sqrt(2.0), 1e-12);
    EXPECT_NEAR(d.im[3], -4.0, 1e-12);
}

TEST(OversamplingDemo, ErrorReductionWithPositivityNeverRaisesTheFourierResidual)
{
    EmulatedDevices devices(1);
    ScopedDeviceTable table(1);
    const CDIB pic = Picture(8, 8, RandomPixels(64, 3, 0, 255));
    const std::vector<double> M = TrueModulus(pic);
    Demo d(pic);
    d.Start(0.0, 8, 8);  // outer constant 0: a hard support
    double previous = 1e30, first = 0.0;
    for (int k = 0; k < 40; ++k) {
        d.Iterate(table.t, kOvsRandom);
        const double e = d.Residual(M);
        if (k == 0)
            first = e;
        EXPECT_LE(e, previous * (1.0 + 1e-4) + 1e-9) << "iteration " << k;
        previous = e;
    }
    EXPECT_EQ(d.count, 40);
    EXPECT_LT(previous, 0.5 * first);
}

TEST(OversamplingDemo, WithATightSupportTheObjectIsRecoveredUpToTheTrivialAmbiguities)
{
    EmulatedDevices devices(1);
    ScopedDeviceTable table(1);
    // A positive L-shaped object with a gradient that spans the 8 x 8
    // picture, so the support (the picture area) is tight.
    const int w = 8, n = 2 * w;
    std::vector<int> pixels(static_cast<std::size_t>(w * w), 0);
    for (int r = 0; r < w; ++r)
        for (int c = 0; c < w; ++c)
            if (r < 2 || c < 2)
                pixels[static_cast<std::size_t>(r * w + c)] = 100 + 10 * r + 5 * c;
    const CDIB pic = Picture(w, w, pixels);
    const std::vector<double> M = TrueModulus(pic);
    // The object in the whole periodic array, and its twin A(-r).
    std::vector<double> A(static_cast<std::size_t>(n * n), 0.0), T(A.size());
    for (int r = 0; r < w; ++r)
        for (int c = 0; c < w; ++c)
            A[static_cast<std::size_t>((w / 2 + r) * n + w / 2 + c)] = pixels[static_cast<std::size_t>(r * w + c)];
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            T[static_cast<std::size_t>(y * n + x)] = A[static_cast<std::size_t>(((n - y) % n) * n + (n - x) % n)];
    // Distance of the estimate to the object or its twin under any cyclic shift.
    const auto distance = [&](const FtData& e) {
        double best = 1e30, norm = 0.0;
        for (double v : A)
            norm += v * v;
        for (const std::vector<double>* ref : {&A, &T})
            for (int sy = 0; sy < n; ++sy)
                for (int sx = 0; sx < n; ++sx) {
                    double d = 0.0;
                    for (int y = 0; y < n; ++y)
                        for (int x = 0; x < n; ++x) {
                            const std::size_t i = static_cast<std::size_t>(y * n + x);
                            const double o = (*ref)[static_cast<std::size_t>(((y + sy) % n) * n + (x + sx) % n)];
                            d += (e.re[i] - o) * (e.re[i] - o) + e.im[i] * e.im[i];
                        }
                    best = std::min(best, d / norm);
                }
        return best;
    };
    int recovered = 0;
    for (unsigned seed = 1; seed <= 20; ++seed) {
        Demo d(pic);
        d.random = OvsRandom(seed);
        d.Start(0.0, w, w);
        for (int k = 0; k < 2000; ++k)
            d.Iterate(table.t, kOvsRealSymmetry);
        const double residual = d.Residual(M);
        // Every estimate that fits the measured modulus is the object up to
        // a shift and the twin; a stagnated one fits neither.
        if (residual < 1e-10) {
            ++recovered;
            FtData e = d.estimate, m = d.modulus;
            Apply_Support(m, e, d.support, w, w, 0, 0, 0.0, 0.3);
            EXPECT_LT(distance(m), 1e-8) << seed;
        }
    }
    EXPECT_GE(recovered, 3);
}

TEST(OversamplingDemo, RealPeakSubtractionKeepsTheRealMeanAtZero)
{
    EmulatedDevices devices(1);
    ScopedDeviceTable table(1);
    const CDIB pic = Picture(8, 8, RandomPixels(64, 5, 0, 255));
    Demo d(pic);
    d.Start(0.3, 8, 8);
    for (int k = 0; k < 5; ++k) {
        d.Iterate(table.t, kOvsRandom, 0.3, 0.3, false, true);
        EXPECT_NEAR(d.realMean, 0.0, 1e-3) << k;
    }
    // Without it the mean is the picture's mean over the whole array.
    Demo e(pic);
    e.Start(0.3, 8, 8);
    e.Iterate(table.t, kOvsRealSymmetry, 0.3, 0.3);
    double sum = 0.0;
    for (int i = 0; i < 64; ++i)
        sum += pic.GetBits()[(i / 8) * pic.Stride() + i % 8];
    EXPECT_NEAR(e.realMean, sum / 256.0, 1e-3 * sum);
    EXPECT_NEAR(e.imagMean, 0.0, 1e-3);
}

TEST(OversamplingDemo, TheBarMovesWithEveryStageAndAStopKeepsWholeIterations)
{
    // A user who stops the run once `stopAt` iterations are made (by the
    // bar, see StopAtWork); records the stages done when each position was
    // given.
    struct Recording : orvane_test::StopAtWork {
        using StopAtWork::StopAtWork;
        void SetPos(int p) override
        {
            stagesAt.push_back(stages);
            StopAtWork::SetPos(p);
        }
        int stages = 0;
        std::vector<int> stagesAt;
    };
    struct Case {
        int count, stopAt, failAt;  // stopAt: iterations made (-1: never); failAt: the stage call that fails (-1: none)
        int made;
    };
    const Case cases[] = {
        {5, -1, -1, 5},  // whole
        {1, -1, -1, 1},
        {7, 3, -1, 3},   // stopped before the fourth iteration
        {4, 0, -1, 0},   // stopped at once
        {4, -1, 9, 2},   // a transform failed in the third iteration
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " " << c.stopAt);
        const long long total = static_cast<long long>(c.count) * kOvsStages;
        Recording run(c.stopAt < 0 ? 2 * total : static_cast<long long>(c.stopAt) * kOvsStages, total);
        int calls = 0;
        const int made = RunOvsIterations(c.count, kOvsStages, &run, [&](int stage) {
            EXPECT_EQ(stage, calls % kOvsStages);
            if (calls++ == c.failAt)
                return false;
            ++run.stages;
            return true;
        });
        EXPECT_EQ(made, c.made);
        // Every position is the fraction of the stages done at that moment,
        // and the bar never goes back.
        ASSERT_FALSE(run.positions.empty());
        for (std::size_t i = 0; i < run.positions.size(); ++i)
            EXPECT_EQ(run.positions[i], RunPosition(run.stagesAt[i], total)) << i;
        EXPECT_TRUE(std::is_sorted(run.positions.begin(), run.positions.end()));
        // A check point at least before every iteration begun; a whole run
        // ends full; a stopped one asks nothing after the stop.
        EXPECT_GE(run.asked, made + (made < c.count && c.failAt < 0 ? 1 : 0));
        EXPECT_EQ(run.stopped, c.stopAt >= 0);
        EXPECT_EQ(run.askedAfterStop, 0);
        if (made == c.count) {
            EXPECT_EQ(run.positions.back(), 200);
        }
    }
    // Without a control the iterations simply run.
    int calls = 0;
    EXPECT_EQ(RunOvsIterations(3, kOvsStages, nullptr, [&](int) { return ++calls > 0; }), 3);
    EXPECT_EQ(calls, 3 * kOvsStages);
}
