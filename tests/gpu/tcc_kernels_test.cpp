// The TCC imaging wrappers against a direct double-precision sum over beam
// pairs on the host, which forms the envelopes from the beams' reciprocal
// vectors and the gradient of the aberration function; both through the
// kernels and through the host fast path, and the two paths against each
// other.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <string>
#include <vector>

#include "havrel/gpu/host_tcc.h"
#include "havrel/gpu/tcc_wrappers.h"
#include "tests/support/stop_after.h"
#include "tests/support/tcc_block.h"
#include "tests/gpu/kernel_test_support.h"
#include "tests/gpu/runtime/emulated_devices.h"

using orvane_test::DeviceBuffer;
using orvane_test::EmulatedDevices;

namespace {

using Complex = std::complex<double>;

enum class Family { Plain, Tilt, Azimuthal };

struct Beams {
    std::vector<int> h, k;
    std::vector<float> g2, re, im;
    int size() const { return static_cast<int>(h.size()); }
};

// The lens: reciprocal units (g = (h Ax, h Ay + k By), 1/A), the
// coefficients of the isotropic families (the caller's double array) and
// those of the azimuthal family (lens block and switches), the beam tilt.
struct Lens {
    int nx = 64, ny = 64;
    float Ax = 0.05f, Ay = 0.01f, By = 0.045f;
    std::vector<double> coefficients = std::vector<double>(31, 0.0);
    std::vector<float> block = std::vector<float>(kTccLensFloats, 0.0f);
    std::vector<int> switches = std::vector<int>(kTccSwitches, 0);
    float t = 0.0f, tau = 0.0f;
};

struct Spectrum {
    std::vector<float> re, im;
};

// One azimuthal term: switch, fold n, power p, amplitude, azimuth and
// gradient slots of the lens block, factor of the tangential derivative.
struct AzimuthalTerm {
    int sw, n, p, amp, az, grad;
    double factor;
};
const AzimuthalTerm kAzimuthal[] = {
    {0, 2, 2, 8, 18, 31, 1.0},      {1, 3, 3, 9, 19, 32, 1.0}, {5, 1, 3, 10, 20, 33, 0.333333},
    {2, 4, 4, 11, 21, 34, 1.0},     {6, 2, 4, 12, 22, 35, 0.5}, {3, 5, 5, 13, 23, 36, 1.0},
    {7, 3, 5, 14, 24, 37, 0.6},     {9, 3, 7, 17, 27, 38, 0.4286}, {8, 1, 5, 15, 25, 39, 0.2},
    {4, 6, 6, 16, 26, 40, 1.0},
};

int Wrap(int d, int n)
{
    return d < 0 ? d + n : d;
}

void SetBeam(Beams& b, const Lens& lens, int h, int k, float re, float im)
{
    const double gx = h * static_cast<double>(lens.Ax), gy = h * static_cast<double>(lens.Ay) + k * static_cast<double>(lens.By);
    b.h.push_back(h);
    b.k.push_back(k);
    b.g2.push_back(static_cast<float>(gx * gx + gy * gy));
    b.re.push_back(re);
    b.im.push_back(im);
}

// `count` beams at distinct random indices in [-range, range], amplitudes
// of modulus up to 1.
Beams RandomBeams(const Lens& lens, int count, int range, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> index(-range, range);
    std::uniform_real_distribution<float> amp(-0.7f, 0.7f);
    Beams b;
    std::vector<bool> used(static_cast<std::size_t>((2 * range + 1) * (2 * range + 1)), false);
    while (b.size() < count) {
        const int h = index(rng), k = index(rng);
        const std::size_t cell = static_cast<std::size_t>((h + range) * (2 * range + 1) + k + range);
        if (used[cell])
            continue;
        used[cell] = true;
        SetBeam(b, lens, h, k, amp(rng), amp(rng));
    }
    return b;
}

// Lens coefficients of moderate size for beams up to |g|^2 ~ 1.3.
Lens ModerateLens()
{
    Lens lens;
    auto& c = lens.coefficients;
    c[15] = 0.4;   // q^3 in chi
    c[11] = -1.5;  // q^2
    c[5] = 3.0;    // q
    c[30] = 0.2;   // q^2 in the gradient factor
    c[24] = -0.5;  // q
    c[20] = 1.0;   // constant
    c[19] = 0.8;   // spatial coherence
    c[18] = 0.6;   // temporal coherence
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f), angle(0.0f, 6.283f);
    auto& B = lens.block;
    B[0] = 0.4f, B[1] = -1.5f, B[2] = 3.0f;
    B[3] = 0.3f, B[4] = -0.6f, B[5] = 0.9f;
    B[6] = 0.8f, B[7] = 0.6f;
    for (int s = 8; s < 18; ++s)
        B[static_cast<std::size_t>(s)] = u(rng);
    for (int s = 18; s < 28; ++s)
        B[static_cast<std::size_t>(s)] = angle(rng);
    B[28] = lens.By, B[29] = lens.Ay, B[30] = lens.Ax;
    for (int s = 31; s < 41; ++s)
        B[static_cast<std::size_t>(s)] = u(rng);
    return lens;
}

// The moderate lens with a beam tilt and every azimuthal term switched on.
Lens TiltedLens(float t, float tau)
{
    Lens lens = ModerateLens();
    lens.t = t;
    lens.tau = tau;
    for (int s = 0; s < 10; ++s)
        lens.switches[static_cast<std::size_t>(s)] = 1;
    return lens;
}

// --- the host reference ---

struct BeamValues {
    double chi = 0.0;
    double gradX = 0.0, gradY = 0.0;  // gradient of chi (isotropic: D g)
    double qt = 0.0;                  // |g|^2 - 2 g . t
};

BeamValues Values(Family f, const Lens& lens, const Beams& b, int a)
{
    const double gx = b.h[a] * static_cast<double>(lens.Ax);
    const double gy = b.h[a] * static_cast<double>(lens.Ay) + b.k[a] * static_cast<double>(lens.By);
    const double q = b.g2[static_cast<std::size_t>(a)], g = std::sqrt(q), phi = std::atan2(gy, gx);
    BeamValues v;
    const double tilt = f == Family::Plain ? 0.0 : lens.t;
    v.qt = q - 2.0 * tilt * g * std::cos(phi - lens.tau);
    if (f != Family::Azimuthal) {
        const auto& c = lens.coefficients;
        v.chi = c[5] * q + c[11] * q * q + c[15] * q * q * q;
        const double D = c[20] + c[24] * q + c[30] * q * q;
        v.gradX = D * gx;
        v.gradY = D * gy;
        return v;
    }
    const auto B = [&](int s) { return static_cast<double>(lens.block[static_cast<std::size_t>(s)]); };
    v.chi = B(0) * q * q * q + B(1) * q * q + B(2) * q;
    double R = B(3) * std::pow(q, 2.5) + B(4) * std::pow(q, 1.5) + B(5) * g, T = 0.0;
    for (const AzimuthalTerm& t : kAzimuthal) {
        if (!lens.switches[static_cast<std::size_t>(t.sw)])
            continue;
        const double angle = t.n * (phi - B(t.az));
        v.chi += B(t.amp) * std::pow(g, t.p) * std::cos(angle);
        R += B(t.grad) * std::pow(g, t.p - 1) * std::cos(angle);
        T -= t.factor * B(t.grad) * std::pow(g, t.p - 1) * std::sin(angle);
    }
    v.gradX = R * std::cos(phi) - T * std::sin(phi);
    v.gradY = R * std::sin(phi) + T * std::cos(phi);
    return v;
}

Spectrum Reference(Family f, const Lens& lens, const Beams& b)
{
    const std::size_t count = static_cast<std::size_t>(lens.nx) * static_cast<std::size_t>(lens.ny);
    std::vector<Complex> out(count);
    const double spatial = f == Family::Azimuthal ? lens.block[6] : lens.coefficients[19];
    const double temporal = f == Family::Azimuthal ? lens.block[7] : lens.coefficients[18];
    std::vector<BeamValues> v;
    for (int a = 0; a < b.size(); ++a)
        v.push_back(Values(f, lens, b, a));
    for (int a = 0; a < b.size(); ++a) {
        const Complex pa(b.re[static_cast<std::size_t>(a)], b.im[static_cast<std::size_t>(a)]);
        out[0] += 2.0 * std::norm(pa);
        for (int c = a + 1; c < b.size(); ++c) {
            const Complex pc(b.re[static_cast<std::size_t>(c)], b.im[static_cast<std::size_t>(c)]);
            const BeamValues &va = v[static_cast<std::size_t>(a)], &vc = v[static_cast<std::size_t>(c)];
            const double dx = va.gradX - vc.gradX, dy = va.gradY - vc.gradY, U = va.qt - vc.qt;
            const double E = std::exp(-spatial * (dx * dx + dy * dy) - temporal * U * U);
            const std::size_t pos = static_cast<std::size_t>(Wrap(b.k[a] - b.k[c], lens.ny) * lens.nx +
                                                             Wrap(b.h[a] - b.h[c], lens.nx));
            out[pos] += 2.0 * E * std::polar(1.0, va.chi - vc.chi) * pa * std::conj(pc);
        }
    }
    Spectrum s{std::vector<float>(count), std::vector<float>(count)};
    for (std::size_t i = 0; i < count; ++i) {
        s.re[i] = static_cast<float>(out[i].real());
        s.im[i] = static_cast<float>(out[i].imag());
    }
    return s;
}

// --- running the kernels ---

// The family's wrapper on a fresh output that holds `fill`; *accepted is
// the wrapper's result.
Spectrum RunFamily(Family f, const Lens& lens, const Beams& b, bool* accepted = nullptr, float fill = 0.0f,
             int nb = -1, RunControl* control = nullptr)
{
    if (nb < 0)
        nb = b.size();
    const std::size_t count = static_cast<std::size_t>(lens.nx) * static_cast<std::size_t>(lens.ny);
    DeviceBuffer<float> outRe(count, fill), outIm(count, fill), g2(b.g2);
    DeviceBuffer<int> h(b.h), k(b.k);
    bool ok = false;
    if (f == Family::Plain) {
        // The whole wave spectrum, with the beams at their places and other
        // values elsewhere (never read).
        std::vector<float> re(count, 0.25f), im(count, -0.5f);
        for (int a = 0; a < b.size(); ++a) {
            const std::size_t at = static_cast<std::size_t>(Wrap(b.k[a], lens.ny) * lens.nx + Wrap(b.h[a], lens.nx));
            re[at] = b.re[static_cast<std::size_t>(a)];
            im[at] = b.im[static_cast<std::size_t>(a)];
        }
        DeviceBuffer<float> dRe(re), dIm(im);
        const float M11 = lens.Ax * lens.Ax + lens.Ay * lens.Ay, M22 = lens.By * lens.By, M12 = lens.Ay * lens.By;
        ok = Launch_Cuda_TCC_Imaging(outRe.get(), outIm.get(), dRe.get(), dIm.get(), g2.get(), M11, M22, M12, h.get(),
                                     k.get(), nb, lens.nx, lens.ny, lens.coefficients.data(), control);
    } else {
        DeviceBuffer<float> aRe(b.re), aIm(b.im);
        if (f == Family::Tilt) {
            const float M11 = lens.Ax * lens.Ax + lens.Ay * lens.Ay, M22 = lens.By * lens.By,
                        M12 = lens.Ay * lens.By;
            ok = Launch_Cuda_TCC_Imaging_p(outRe.get(), outIm.get(), aRe.get(), aIm.get(), g2.get(), M11, M22, M12,
                                           lens.Ay, 123.0f, lens.By, lens.Ax, h.get(), k.get(), nb, lens.nx,
                                           lens.ny, lens.coefficients.data(), lens.t, lens.tau, control);
        } else {
            ok = Launch_Cuda_TCC_Imaging_p_ab(outRe.get(), outIm.get(), aRe.get(), aIm.get(), g2.get(), 1.0f, 2.0f,
                                              3.0f, 4.0f, 5.0f, h.get(), k.get(), nb, lens.nx, lens.ny,
                                              lens.block.data(), lens.switches.data(), lens.t, lens.tau, control);
        }
    }
    if (accepted)
        *accepted = ok;
    else
        EXPECT_TRUE(ok);
    return {outRe.Read(), outIm.Read()};
}

// Largest difference over both parts, relative to the largest reference value.
double RelativeError(const Spectrum& got, const Spectrum& ref)
{
    double worst = 0.0, scale = 0.0;
    for (std::size_t i = 0; i < ref.re.size(); ++i) {
        worst = std::max({worst, std::fabs(static_cast<double>(got.re[i]) - ref.re[i]),
                          std::fabs(static_cast<double>(got.im[i]) - ref.im[i])});
        scale = std::max({scale, std::fabs(static_cast<double>(ref.re[i])), std::fabs(static_cast<double>(ref.im[i]))});
    }
    return worst / scale;
}

std::string Name(Family f)
{
    return f == Family::Plain ? "plain" : f == Family::Tilt ? "_p" : "_p_ab";
}

constexpr Family kFamilies[] = {Family::Plain, Family::Tilt, Family::Azimuthal};

// The kernels (fast = false) or the host fast path for one scope.
class UsePath {
public:
    explicit UsePath(bool fast) : was_(HostTccEnabled()) { SetHostTccEnabled(fast); }
    ~UsePath() { SetHostTccEnabled(was_); }
    UsePath(const UsePath&) = delete;
    UsePath& operator=(const UsePath&) = delete;

private:
    bool was_;
};

Spectrum RunPath(bool fast, Family f, const Lens& lens, const Beams& b, float fill = 0.0f)
{
    const UsePath path(fast);
    EXPECT_EQ(HostTccSelected(), fast);
    return RunFamily(f, lens, b, nullptr, fill);
}

// Every behaviour below holds on both paths.
class TccWrappers : public testing::TestWithParam<bool> {
protected:
    UsePath path_{GetParam()};
};

} // namespace

INSTANTIATE_TEST_SUITE_P(Paths, TccWrappers, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "HostFastPath" : "Kernels"; });

TEST_P(TccWrappers, EveryBeamPairIsVisitedExactlyOnce)
{
    EmulatedDevices devices(1);
    // Beam a at h = a, k = a^2 mod p (p an odd prime >= nb): no two pairs
    // share an index difference, so each pair owns one output element. With
    // unit amplitudes and no aberrations every pair a < b adds 2 there and
    // the pairs a = a add 2 each at element 0.
    struct Case {
        int nb, p, n;
    };
    for (const Case c : {Case{1, 3, 8}, Case{2, 3, 8}, Case{5, 5, 16}, Case{1000, 1009, 2048}}) {
        Lens lens;  // every coefficient 0: E = 1, no phase
        lens.nx = lens.ny = c.n;
        Beams b;
        for (int a = 0; a < c.nb; ++a)
            SetBeam(b, lens, a, a * a % c.p, 1.0f, 0.0f);
        std::vector<float> expected(static_cast<std::size_t>(c.n) * static_cast<std::size_t>(c.n), 0.0f);
        expected[0] = 2.0f * static_cast<float>(c.nb);
        for (int a = 0; a < c.nb; ++a)
            for (int d = a + 1; d < c.nb; ++d)
                expected[static_cast<std::size_t>(Wrap(b.k[a] - b.k[d], c.n) * c.n + Wrap(a - d, c.n))] += 2.0f;
        for (const Family f : kFamilies) {
            SCOPED_TRACE(Name(f) + " nb " + std::to_string(c.nb));
            const Spectrum s = RunFamily(f, lens, b);
            EXPECT_EQ(s.re, expected);
            EXPECT_EQ(s.im, std::vector<float>(expected.size(), 0.0f));
        }
    }
    EXPECT_TRUE(gpuhost::TakeCheckReports().empty());
}

TEST_P(TccWrappers, EachFamilyMatchesTheDoublePrecisionPairSum)
{
    EmulatedDevices devices(1);
    Lens lens = TiltedLens(0.08f, 0.7f);
    const Beams b = RandomBeams(lens, 50, 15, 4);
    for (const Family f : kFamilies) {
        SCOPED_TRACE(Name(f));
        const Spectrum ref = Reference(f, lens, b);
        EXPECT_LT(RelativeError(RunFamily(f, lens, b, nullptr, 0.0f), ref), 1e-4);
        // The kernels add to what the output holds.
        Spectrum shifted = RunFamily(f, lens, b, nullptr, 1.0f);
        for (std::size_t i = 0; i < shifted.re.size(); ++i) {
            shifted.re[i] -= 1.0f;
            shifted.im[i] -= 1.0f;
        }
        EXPECT_LT(RelativeError(shifted, ref), 1e-4);
    }
    // Some azimuthal terms switched off.
    for (const int s : {1, 2, 6, 9})
        lens.switches[static_cast<std::size_t>(s)] = 0;
    EXPECT_LT(RelativeError(RunFamily(Family::Azimuthal, lens, b), Reference(Family::Azimuthal, lens, b)), 1e-4);
}

// Beams spread over most of the spectrum: their pair differences reach past
// the grid's band and add at the wrapped frequencies, as in the sampled
// |wave|^2 of the same beams (the reference wraps them modulo the grid).
TEST_P(TccWrappers, PairDifferencesBeyondTheBandAddAtTheWrappedFrequency)
{
    EmulatedDevices devices(1);
    Lens lens = TiltedLens(0.05f, -1.1f);
    lens.Ax = lens.By = 0.02f;  // |g|^2 up to about 1, as for the moderate lens
    lens.Ay = 0.004f;
    lens.block[28] = lens.By, lens.block[29] = lens.Ay, lens.block[30] = lens.Ax;
    lens.nx = lens.ny = 64;
    const Beams b = RandomBeams(lens, 60, 30, 11);
    int hLo = 0, hHi = 0;
    for (int a = 0; a < b.size(); ++a) {
        hLo = std::min(hLo, b.h[static_cast<std::size_t>(a)]);
        hHi = std::max(hHi, b.h[static_cast<std::size_t>(a)]);
    }
    ASSERT_GE(hHi - hLo, 40);  // differences past n/2 = 32
    for (const Family f : kFamilies) {
        SCOPED_TRACE(Name(f));
        EXPECT_LT(RelativeError(RunFamily(f, lens, b), Reference(f, lens, b)), 1e-4);
    }
    // Many beams over the whole spectrum: more pairs than frequencies, so
    // the fast path sums them in several partial spectra.
    const Beams many = RandomBeams(lens, 800, 31, 12);
    for (const Family f : kFamilies) {
        SCOPED_TRACE(Name(f) + " 800 beams");
        EXPECT_LT(RelativeError(RunFamily(f, lens, many), Reference(f, lens, many)), 1e-4);
    }
    // Without aberrations and envelopes the pair sum is the transform of the
    // image |psi(x)|^2 of the beams on the grid, formed independently.
    Lens plain;
    plain.nx = plain.ny = 16;
    Beams w;
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> amp(-1.0f, 1.0f);
    for (int h = -7; h <= 7; h += 2)
        for (int k = -8; k <= 7; k += 3)
            SetBeam(w, plain, h, k, amp(rng), amp(rng));
    const int n = 16;
    std::vector<Complex> image(static_cast<std::size_t>(n * n));
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            Complex psi = 0.0;
            for (int a = 0; a < w.size(); ++a) {
                const std::size_t i = static_cast<std::size_t>(a);
                psi += Complex(w.re[i], w.im[i]) *
                       std::polar(1.0, 2.0 * 3.14159265358979323846 * (w.h[i] * x + w.k[i] * y) / n);
            }
            image[static_cast<std::size_t>(y * n + x)] = std::norm(psi);
        }
    for (const Family f : kFamilies) {
        SCOPED_TRACE(Name(f));
        const Spectrum s = RunFamily(f, plain, w);
        // Re of sum_u S(u) exp(+2 pi i u.x / n) holds the pairs a < b with
        // their mirrors b < a, and the diagonal twice (2 |psi|^2 at element
        // 0, where no pair a < b lands here): the image once the diagonal is
        // taken once.
        double worst = 0.0, peak = 0.0;
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                double sum = 0.0;
                for (int v = 0; v < n; ++v)
                    for (int u = 0; u < n; ++u) {
                        const std::size_t i = static_cast<std::size_t>(v * n + u);
                        sum += (Complex(s.re[i], s.im[i]) *
                                std::polar(1.0, 2.0 * 3.14159265358979323846 * (u * x + v * y) / n))
                                   .real();
                    }
                const double want = image[static_cast<std::size_t>(y * n + x)].real();
                worst = std::max(worst, std::fabs(sum - 0.5 * s.re[0] - want));
                peak = std::max(peak, want);
            }
        EXPECT_LT(worst, 1e-5 * peak);
    }
    EXPECT_TRUE(gpuhost::TakeCheckReports().empty());
}

TEST_P(TccWrappers, WithoutBeamTiltTheTiltFamilyEqualsThePlainOne)
{
    EmulatedDevices devices(1);
    Lens lens = ModerateLens();
    const Beams b = RandomBeams(lens, 60, 15, 8);
    const Spectrum plain = RunFamily(Family::Plain, lens, b);
    EXPECT_LT(RelativeError(RunFamily(Family::Tilt, lens, b), plain), 1e-6);
    lens.t = 0.1f;  // a tilt changes the temporal envelope
    EXPECT_GT(RelativeError(RunFamily(Family::Tilt, lens, b), plain), 1e-3);
}

TEST_P(TccWrappers, WithoutAzimuthalTermsTheAzimuthalFamilyIsIsotropic)
{
    EmulatedDevices devices(1);
    Lens lens = ModerateLens();  // every switch 0, amplitudes set
    const Beams b = RandomBeams(lens, 40, 15, 12);
    Lens bare = lens;
    for (int s = 8; s < 28; ++s)
        bare.block[static_cast<std::size_t>(s)] = 0.0f;
    for (int s = 31; s < 41; ++s)
        bare.block[static_cast<std::size_t>(s)] = 0.0f;
    EXPECT_LT(RelativeError(RunFamily(Family::Azimuthal, lens, b), RunFamily(Family::Azimuthal, bare, b)), 1e-6);
}

TEST(TccKernels, LongBeamListsAreSplitWithoutChangingTheImage)
{
    EmulatedDevices devices(1);
    Lens lens = TiltedLens(0.05f, 0.0f);
    lens.nx = lens.ny = 8;
    // 15000 beams, all dark but a few placed so that their pairs fall in
    // every half of both launches; the last one is dark, so the first 14999
    // give the same image.
    Beams b;
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> index(0, 3);
    for (int a = 0; a < kTccSplitBeams; ++a)
        SetBeam(b, lens, index(rng), index(rng), 0.0f, 0.0f);
    Beams lit;
    for (const int a : {0, 2, 3749, 3750, 5000, 7499, 7500, 7501, 11249, 11250, 14000, 14998}) {
        b.re[static_cast<std::size_t>(a)] = 0.3f + 0.01f * static_cast<float>(a % 7);
        b.im[static_cast<std::size_t>(a)] = -0.2f;
        SetBeam(lit, lens, b.h[static_cast<std::size_t>(a)], b.k[static_cast<std::size_t>(a)],
                b.re[static_cast<std::size_t>(a)], -0.2f);
    }
    Spectrum four, two;
    {
        const UsePath kernels(false);
        const uint64_t before = gpuhost::GetCounters().launches;
        four = RunFamily(Family::Azimuthal, lens, b);
        const uint64_t middle = gpuhost::GetCounters().launches;
        two = RunFamily(Family::Azimuthal, lens, b, nullptr, 0.0f, kTccSplitBeams - 1);
        EXPECT_EQ(middle - before, 4u);
        EXPECT_EQ(gpuhost::GetCounters().launches - middle, 2u);
    }
    EXPECT_LT(RelativeError(four, two), 1e-6);
    EXPECT_LT(RelativeError(four, Reference(Family::Azimuthal, lens, lit)), 1e-4);
    // The fast path splits nothing and gives the same image.
    EXPECT_LT(RelativeError(RunPath(true, Family::Azimuthal, lens, b), four), 1e-6);
}

TEST_P(TccWrappers, ABeamOutsideTheSpectrumIsRefusedBeforeAnyLaunch)
{
    EmulatedDevices devices(1);
    Lens lens;
    lens.nx = 64;
    lens.ny = 32;
    // A beam is one of the spectrum when -n/2 <= index < n/2 on both axes;
    // pair differences beyond that band are accepted (they wrap).
    struct Case {
        std::vector<int> h, k;
        bool accepts;
    };
    const Case cases[] = {
        {{0, 32}, {0, 0}, false},       // h = 32 is outside 64 columns
        {{-16, 15}, {0, 0}, true},      // -31
        {{-32, 31}, {0, 0}, true},      // -63: wraps to column 1
        {{0, 0, -33}, {0, 0, 0}, false},
        {{0, 0}, {16, 0}, false},       // k = 16 of 32 rows
        {{0, 0}, {-16, 15}, true},      // k difference -31: wraps
    };
    for (const Case& c : cases) {
        Beams b;
        for (std::size_t a = 0; a < c.h.size(); ++a)
            SetBeam(b, lens, c.h[a], c.k[a], 1.0f, 1.0f);
        for (const Family f : kFamilies) {
            SCOPED_TRACE(Name(f) + " h0 " + std::to_string(c.h[0]) + " k0 " + std::to_string(c.k[0]));
            const bool expected = c.accepts;
            const uint64_t before = gpuhost::GetCounters().launches;
            bool accepted = !expected;
            testing::internal::CaptureStderr();
            const Spectrum s = RunFamily(f, lens, b, &accepted, 7.0f);
            const std::string log = testing::internal::GetCapturedStderr();
            EXPECT_EQ(accepted, expected);
            if (!expected) {
                EXPECT_EQ(gpuhost::GetCounters().launches, before);
                EXPECT_EQ(s.re, std::vector<float>(s.re.size(), 7.0f));
                EXPECT_NE(log.find("refused"), std::string::npos) << log;
            }
        }
    }
    // Grids that are not powers of two are refused too.
    Beams b;
    SetBeam(b, lens, 0, 0, 1.0f, 0.0f);
    lens.nx = 48;
    bool accepted = true;
    testing::internal::CaptureStderr();
    RunFamily(Family::Tilt, lens, b, &accepted);
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(accepted);
    EXPECT_TRUE(gpuhost::TakeCheckReports().empty());
}

TEST_P(TccWrappers, AnEmptyBeamListAddsNothing)
{
    EmulatedDevices devices(1);
    const Lens lens = ModerateLens();
    Beams b;
    SetBeam(b, lens, 1, 1, 1.0f, 0.0f);
    for (const Family f : kFamilies) {
        const uint64_t before = gpuhost::GetCounters().launches;
        const Spectrum s = RunFamily(f, lens, b, nullptr, 0.5f, 0);
        EXPECT_EQ(gpuhost::GetCounters().launches, before);
        EXPECT_EQ(s.re, std::vector<float>(s.re.size(), 0.5f));
    }
}

TEST(TccHostFastPath, EqualsTheKernelsWithinFloatRounding)
{
    EmulatedDevices devices(1);
    Lens lens = TiltedLens(0.08f, 2.5f);
    lens.switches[3] = 0;
    struct Case {
        int nx, ny, nb;
    };
    const Case cases[] = {{128, 64, 1}, {128, 64, 2}, {128, 64, 5}, {128, 64, 300},
                          {64, 256, 1}, {64, 256, 5}, {64, 256, 300}, {32, 16, 2}};
    // Beam (0, 0) first; differences up to 30 of 32 (or, on 32 x 16, exactly
    // -nx/2 and -ny/2).
    const int fixed[5][2] = {{0, 0}, {-15, 3}, {15, -15}, {7, 15}, {-1, -1}};
    for (const Case& c : cases) {
        lens.nx = c.nx;
        lens.ny = c.ny;
        Beams b;
        if (c.nx == 32) {
            SetBeam(b, lens, -8, -4, 0.6f, -0.2f);
            SetBeam(b, lens, 8, 4, -0.3f, 0.5f);
        } else if (c.nb <= 5) {
            for (int a = 0; a < c.nb; ++a)
                SetBeam(b, lens, fixed[a][0], fixed[a][1], 0.5f - 0.2f * static_cast<float>(a), 0.1f * static_cast<float>(a));
        } else {
            b = RandomBeams(lens, c.nb, 15, static_cast<unsigned>(c.nx));
        }
        for (const Family f : kFamilies) {
            SCOPED_TRACE(Name(f) + " " + std::to_string(c.nx) + " x " + std::to_string(c.ny) + " nb " +
                         std::to_string(c.nb));
            // Onto an output that already holds a value: both add to it.
            const Spectrum kernels = RunPath(false, f, lens, b, 0.5f);
            const Spectrum fast = RunPath(true, f, lens, b, 0.5f);
            EXPECT_LT(RelativeError(fast, kernels), 2e-6);
        }
    }
    EXPECT_TRUE(gpuhost::TakeCheckReports().empty());
}

TEST(TccHostFastPath, TheImageDoesNotDependOnTheThreads)
{
    EmulatedDevices devices(1);
    const Lens lens = TiltedLens(0.05f, 0.0f);
    // Enough pairs for a few dozen chunks and their merge tree.
    const Beams b = RandomBeams(lens, 800, 15, 21);
    for (const Family f : kFamilies) {
        SCOPED_TRACE(Name(f));
        gpuhost::SetHostThreads(1);
        const Spectrum one = RunPath(true, f, lens, b);
        gpuhost::SetHostThreads(8);
        const Spectrum many = RunPath(true, f, lens, b);
        EXPECT_EQ(one.re, many.re);
        EXPECT_EQ(one.im, many.im);
        EXPECT_LT(RelativeError(many, RunPath(false, f, lens, b)), 2e-6);
    }
}

namespace {

// Beams that all carry an amplitude, so that every pair is summed.
Beams LitBeams(const Lens& lens, int count, unsigned seed)
{
    Beams b = RandomBeams(lens, count, 15, seed);
    for (std::size_t a = 0; a < b.re.size(); ++a)
        if (b.re[a] == 0.0f && b.im[a] == 0.0f)
            b.re[a] = 0.125f;
    return b;
}

} // namespace

// A long pair sum asks to go on before every block of pairs and moves the
// bar with the pairs summed: never back, never by more than one block,
// ending at the end. The blocks do not change the image.
TEST(TccHostFastPath, EveryBlockOfPairsHasACheckPointAndTheBarFollowsThePairs)
{
    EmulatedDevices devices(1);
    const UsePath path(true);
    const Lens lens = TiltedLens(0.05f, 0.3f);
    const Beams b = LitBeams(lens, 700, 5);
    const long long pairs = 700LL * 699 / 2;
    for (const Family f : kFamilies) {
        SCOPED_TRACE(Name(f));
        const Spectrum whole = RunFamily(f, lens, b);
        for (const long long perBlock : {1000LL, 7777LL, 100000LL}) {
            SCOPED_TRACE(perBlock);
            const orvane_test::TccPairsPerBlock blocks(perBlock);
            orvane_test::StopAfter control(1 << 30);
            const Spectrum stepped = RunFamily(f, lens, b, nullptr, 0.0f, -1, &control);
            EXPECT_GE(control.asked, (pairs + perBlock - 1) / perBlock);
            ASSERT_FALSE(control.positions.empty());
            // One block moves the bar by at most this (and one for the rounding).
            const int block = RunPosition(perBlock, pairs) + 1;
            EXPECT_LE(control.positions.front(), block);
            for (std::size_t i = 1; i < control.positions.size(); ++i) {
                EXPECT_GE(control.positions[i], control.positions[i - 1]) << i;
                EXPECT_LE(control.positions[i] - control.positions[i - 1], block) << i;
            }
            EXPECT_EQ(control.positions.back(), 200);
            EXPECT_LT(RelativeError(stepped, whole), 1e-6);
        }
    }
}

// Stopped at a check point, every path says so and adds nothing more; one
// that goes on gives the image of an unwatched call, its bar at the end.
TEST_P(TccWrappers, AStopAtACheckPointEndsTheCall)
{
    EmulatedDevices devices(1);
    const orvane_test::TccPairsPerBlock blocks(2000);
    const Lens lens = TiltedLens(0.05f, 0.3f);
    const Beams b = LitBeams(lens, 300, 9);
    for (const Family f : kFamilies) {
        SCOPED_TRACE(Name(f));
        const Spectrum whole = RunFamily(f, lens, b);
        for (const int k : {0, 1}) {
            orvane_test::StopAfter user(k);
            bool accepted = true;
            RunFamily(f, lens, b, &accepted, 0.0f, -1, &user);
            EXPECT_FALSE(accepted) << k;
            EXPECT_EQ(user.asked, k + 1);
        }
        orvane_test::StopAfter goesOn(1 << 30);
        bool accepted = false;
        const Spectrum watched = RunFamily(f, lens, b, &accepted, 0.0f, -1, &goesOn);
        EXPECT_TRUE(accepted);
        EXPECT_GE(goesOn.asked, 2);
        ASSERT_FALSE(goesOn.positions.empty());
        EXPECT_EQ(goesOn.positions.back(), 200);
        EXPECT_TRUE(std::is_sorted(goesOn.positions.begin(), goesOn.positions.end()));
        EXPECT_LT(RelativeError(watched, whole), 1e-6);
    }
}

namespace {

// A run's control that goes on (or stops at check point `stopAt`, counted
// from 0) and notes, at each check point, the launches made since the one
// before, and every bar position.
class LaunchesBetweenChecks : public RunControl {
public:
    explicit LaunchesBetweenChecks(int stopAt = 1 << 30) : stopAt_(stopAt) {}
    bool KeepRunning() override
    {
        const uint64_t now = gpuhost::GetCounters().launches;
        if (asked > 0)
            between.push_back(now - last_);
        last_ = now;
        return asked++ < stopAt_;
    }
    void SetPos(int pos) override { positions.push_back(pos); }
    // The launches after the last check point.
    uint64_t AfterLast() const { return gpuhost::GetCounters().launches - last_; }
    int asked = 0;
    std::vector<uint64_t> between;
    std::vector<int> positions;

private:
    int stopAt_;
    uint64_t last_ = 0;
};

// Lists whose pairs are summed in partial spectra of several chunks: packed
// (the differences inside the band) and spread (the spectra on the torus).
struct MergedList {
    const char* name;
    int count, range;
};
constexpr MergedList kMergedLists[] = {{"packed", 800, 15}, {"torus", 900, 31}};

} // namespace

// The merge of the chunks' partial spectra and the sum into the output go
// in parts like the pairs: a check point before every launch, each part
// moving the bar by at most a block's share, the bar at the end only once
// the sum is stored. The image is that of an unwatched call, bit for bit,
// whatever the size of the blocks.
TEST(TccHostFastPath, TheMergeAfterTheLastPairsAsksBeforeEachPart)
{
    EmulatedDevices devices(1);
    const UsePath path(true);
    const Lens lens = TiltedLens(0.05f, 0.3f);
    for (const MergedList& list : kMergedLists) {
        Beams spread = RandomBeams(lens, list.count, list.range, 23);
        for (float& re : spread.re)
            if (re == 0.0f)
                re = 0.125f;
        const long long pairs = static_cast<long long>(list.count) * (list.count - 1) / 2;
        for (const Family f : kFamilies) {
            SCOPED_TRACE(std::string(list.name) + " " + Name(f));
            const Spectrum whole = RunFamily(f, lens, spread);
            for (const long long perBlock : {3000LL, 20000LL, 1LL << 24}) {
                SCOPED_TRACE(perBlock);
                const orvane_test::TccPairsPerBlock blocks(perBlock);
                LaunchesBetweenChecks control;
                const Spectrum watched = RunFamily(f, lens, spread, nullptr, 0.0f, -1, &control);
                EXPECT_EQ(watched.re, whole.re);
                EXPECT_EQ(watched.im, whole.im);
                // One launch at most between two check points and after the
                // last (the beams' launch comes before the first).
                for (std::size_t i = 0; i < control.between.size(); ++i)
                    EXPECT_LE(control.between[i], 1u) << i;
                EXPECT_LE(control.AfterLast(), 1u);
                // More parts than the pairs' blocks: the merge and the store
                // ask too.
                const long long pairBlocks = (pairs + perBlock - 1) / perBlock;
                EXPECT_GT(control.asked, pairBlocks);
                ASSERT_FALSE(control.positions.empty());
                const int block = RunPosition(perBlock, pairs) + 1;
                for (std::size_t i = 1; i < control.positions.size(); ++i) {
                    EXPECT_GE(control.positions[i], control.positions[i - 1]) << i;
                    EXPECT_LE(control.positions[i] - control.positions[i - 1], block) << i;
                }
                EXPECT_EQ(control.positions.back(), 200);
                // The pairs' blocks alone leave the bar short of the end.
                if (static_cast<long long>(control.positions.size()) > pairBlocks)
                    EXPECT_LT(control.positions[static_cast<std::size_t>(pairBlocks - 1)], 200);
            }
        }
    }
}

// Stopped at any check point after the last block of pairs (in the merge or
// the store), the call says so and launches nothing more; the same output
// gets the whole image from a call that goes on.
TEST(TccHostFastPath, AStopInTheMergeEndsTheCallWithNothingMoreDone)
{
    EmulatedDevices devices(1);
    const UsePath path(true);
    const Lens lens = TiltedLens(0.05f, 0.3f);
    const Beams b = LitBeams(lens, 800, 31);
    const long long pairs = 800LL * 799 / 2;
    const long long perBlock = 5000;
    const orvane_test::TccPairsPerBlock blocks(perBlock);
    const long long pairBlocks = (pairs + perBlock - 1) / perBlock;
    for (const Family f : kFamilies) {
        SCOPED_TRACE(Name(f));
        const Spectrum whole = RunFamily(f, lens, b);
        LaunchesBetweenChecks all;
        RunFamily(f, lens, b, nullptr, 0.0f, -1, &all);
        ASSERT_GT(all.asked, pairBlocks + 2);
        for (const int k : {static_cast<int>(pairBlocks), static_cast<int>(pairBlocks) + 1,
                            static_cast<int>((pairBlocks + all.asked) / 2), all.asked - 1}) {
            SCOPED_TRACE(k);
            LaunchesBetweenChecks user(k);
            bool accepted = true;
            RunFamily(f, lens, b, &accepted, 0.0f, -1, &user);
            EXPECT_FALSE(accepted);
            EXPECT_EQ(user.asked, k + 1);
            EXPECT_EQ(user.AfterLast(), 0u);
            ASSERT_FALSE(user.positions.empty());
            EXPECT_LT(user.positions.back(), 200);
        }
        // The workspace a stopped call left behind does not reach the next.
        const Spectrum again = RunFamily(f, lens, b);
        EXPECT_EQ(again.re, whole.re);
        EXPECT_EQ(again.im, whole.im);
    }
}

namespace {

// A run's control that notes, at every check point and every move of the
// bar, how many pairs the fast path had summed by then.
class PairsAtCheckPoints : public RunControl {
public:
    PairsAtCheckPoints() : start_(TccPairsSummed()), last_(start_) {}
    bool KeepRunning() override
    {
        const long long now = TccPairsSummed();
        between.push_back(now - last_);
        last_ = now;
        return true;
    }
    void SetPos(int pos) override { moves.push_back({pos, TccPairsSummed() - start_}); }
    // The pairs summed after the last check point.
    long long AfterLast() const { return TccPairsSummed() - last_; }
    long long Summed() const { return TccPairsSummed() - start_; }
    struct Move {
        int pos;
        long long pairs;  // summed when the bar moved there
    };
    std::vector<long long> between;  // pairs summed since the check point before
    std::vector<Move> moves;

private:
    long long start_, last_;
};

// Lists of each layout of the fast path: few pairs spread wide (summed
// straight into the output, one chunk), packed (partial spectra of the
// differences) and spread (partial spectra on the output's torus).
struct LayoutList {
    const char* name;
    int count, range;
};
constexpr LayoutList kLayoutLists[] = {{"direct", 60, 31}, {"packed", 800, 15}, {"torus", 900, 31}};

} // namespace

// The pairs between two check points are a fixed amount of work: at most a
// block of pairs, whatever the number of threads, the beams, the chunks
// their pairs are cut into, and however the block divides the pairs. Every
// pair is summed once.
TEST(TccHostFastPath, ACheckPointComesAfterAtMostABlockOfPairsOnAnyNumberOfThreads)
{
    EmulatedDevices devices(1);
    const UsePath path(true);
    const Lens lens = TiltedLens(0.05f, 0.3f);
    for (const LayoutList& list : kLayoutLists) {
        const Beams b = LitBeams(lens, list.count, list.range);
        const long long pairs = static_cast<long long>(list.count) * (list.count - 1) / 2;
        for (const int threads : {1, 2, 8}) {
            gpuhost::SetHostThreads(threads);
            for (const long long perBlock : {997LL, 4096LL, 50000LL}) {
                SCOPED_TRACE(std::string(list.name) + " threads " + std::to_string(threads) + " block " +
                             std::to_string(perBlock));
                const orvane_test::TccPairsPerBlock blocks(perBlock);
                PairsAtCheckPoints control;
                RunFamily(Family::Tilt, lens, b, nullptr, 0.0f, -1, &control);
                for (std::size_t i = 0; i < control.between.size(); ++i)
                    EXPECT_LE(control.between[i], perBlock) << i;
                EXPECT_LE(control.AfterLast(), perBlock);
                EXPECT_EQ(control.Summed(), pairs);
                EXPECT_GE(static_cast<long long>(control.between.size()), (pairs + perBlock - 1) / perBlock);
            }
        }
    }
    gpuhost::SetHostThreads(0);
}

// The bar follows the work: over the pair sum it moves with the pairs
// summed, each position standing for the same number of pairs (within the
// rounding of one position), never back, so that no stretch of the pair
// sum holds the bar longer than its share; it ends at 200.
TEST(TccHostFastPath, TheBarSpreadsThePairsEvenlyOverItsPositions)
{
    EmulatedDevices devices(1);
    const UsePath path(true);
    const Lens lens = TiltedLens(0.05f, 0.3f);
    for (const LayoutList& list : kLayoutLists) {
        const Beams b = LitBeams(lens, list.count, list.range);
        const long long pairs = static_cast<long long>(list.count) * (list.count - 1) / 2;
        for (const long long perBlock : {500LL, 3000LL}) {
            SCOPED_TRACE(std::string(list.name) + " block " + std::to_string(perBlock));
            const orvane_test::TccPairsPerBlock blocks(perBlock);
            PairsAtCheckPoints control;
            RunFamily(Family::Azimuthal, lens, b, nullptr, 0.0f, -1, &control);
            ASSERT_FALSE(control.moves.empty());
            EXPECT_EQ(control.moves.back().pos, 200);
            // The pair stage: from the last position before any pair to the
            // one reached with the last pair.
            int from = 0, to = -1;
            for (const PairsAtCheckPoints::Move& m : control.moves) {
                if (m.pairs == 0)
                    from = m.pos;
                if (m.pairs == pairs && to < 0)
                    to = m.pos;
            }
            ASSERT_GE(to, from);
            // Far more pairs than positions: the pairs take most of the bar.
            EXPECT_GE(to - from, 100);
            for (std::size_t i = 0; i < control.moves.size(); ++i) {
                const PairsAtCheckPoints::Move& m = control.moves[i];
                if (i > 0) {
                    EXPECT_GE(m.pos, control.moves[i - 1].pos) << i;
                }
                if (m.pairs == 0 || m.pos > to)
                    continue;
                const double even = from + static_cast<double>(to - from) * static_cast<double>(m.pairs) /
                                               static_cast<double>(pairs);
                EXPECT_LT(std::abs(m.pos - even), 2.0) << i << " at " << m.pairs << " pairs";
            }
        }
    }
}
