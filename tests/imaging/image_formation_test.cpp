/*
 * Checks image formation from a diffraction wave along two paths, selected by the cpu flag: the
 * CPU path, which forms the coherent wave and then |wave|^2, and the TCC path, which forms a
 * pair-sum spectrum and transforms it into an image. Most tests build a weak phase object's
 * Fourier-space wave and compare the images with analytic first-order contrast, with hand-computed
 * pair sums that include spatial and temporal envelopes, or with each other. Other tests cover the
 * "Image" flow's window slots, stopping, phase-plate settings, aberration unit conversion, window
 * placement and a failed GPU allocation. Within one test, each Form call on the same
 * DiffractionImagingState opens a new slot, so earlier image references remain valid for
 * comparison.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <vector>

#include "havrel/core/app_settings.h"
#include "havrel/core/havrel_app.h"
#include "havrel/gpu/device_array.h"
#include "havrel/gpu/host_tcc.h"
#include "havrel/gpu/tcc_wrappers.h"
#include "havrel/imaging/image_formation.h"
#include "havrel/imaging/image_slots.h"
#include "recording_message_sink.h"
#include "tests/support/stop_after.h"
#include "tests/support/tcc_block.h"
#include "tests/gpu/runtime/emulated_devices.h"

using namespace orvane_test;

namespace {

// Used for every phase, chi and azimuth value here, so the expected values share one constant with
// each other.
constexpr double kPi = 3.14159265358979323846;

// One emulated device and an application object with its device table.
class Imaging : public ::testing::Test {
protected:
    // The table is built with the one emulated device before the application is registered, so
    // code that reaches the registered application finds a device. Members are constructed before
    // this body runs, and `devices` is declared before `app`.
    Imaging()
    {
        BuildGpuDeviceTable(app, 1);
        SetHavrelApp(&app);
    }
    ~Imaging() override
    {
        // Unregistering comes before releasing the table, so the global pointer never refers to an
        // application whose device table is already gone.
        SetHavrelApp(nullptr);
        ReleaseGpuDeviceTable(app);
    }
    EmulatedDevices devices{1};
    CHavrelApp app;
};

// The exit wave of a weak phase object with projected potential
// V(r) = A cos(2 pi g.r), g = h0 g1 + k0 g2: exp(-i sigma V) expanded in
// Bessel functions, (-i)^|n| J_|n|(sigma A) at n g.
struct WeakPhaseObject {
    // Fills an n x n Fourier grid with orders m = -3..3 at m(h0, k0), wrapped modulo n, and leaves
    // every other cell zero. For n = 64 and h0 = 4, m = -1 lands at column 60. `in` points into
    // `re` and `im`, so a default copy of this struct would keep pointing at the original's
    // vectors.
    WeakPhaseObject(int n, double step, int h0_, int k0_, double sigmaA_, double cosGamma = 0.0)
        : h0(h0_), k0(k0_), sigmaA(sigmaA_), re(static_cast<std::size_t>(n) * n, 0.0f), im(re.size(), 0.0f)
    {
        for (int m = -3; m <= 3; ++m) {
            // For sigmaA = 1e-3, the m = 0 term is about 1 and the m = +-1 terms are about -5e-4
            // i. Orders above 3 are much smaller still for the small sigmaA most tests use, so
            // they are dropped.
            const std::complex<double> c = std::pow(std::complex<double>(0.0, -1.0), std::abs(m)) *
                                           std::cyl_bessel_j(static_cast<double>(std::abs(m)), sigmaA);
            // The double modulo maps negative orders to the upper half of the grid. For example,
            // ((-1*4) % 64 + 64) % 64 = 60.
            const int h = ((m * h0) % n + n) % n, k = ((m * k0) % n + n) % n;
            re[static_cast<std::size_t>(k * n + h)] = static_cast<float>(c.real());
            im[static_cast<std::size_t>(k * n + h)] = static_cast<float>(c.imag());
        }
        in.waveRe = re.data();
        in.waveIm = im.data();
        in.nx = in.ny = n;
        in.dx = in.dy = step;
        in.cosGammaStar = cosGamma;
        // Derived from the cosine, so callers must pass cosGamma within [-1, 1]. The default 0
        // gives a rectangular reciprocal grid.
        in.sinGammaStar = std::sqrt(1.0 - cosGamma * cosGamma);
        in.tem.accVoltage = 200000.0;
        in.tem.wavelength = ElectronWavelength(200000.0);
        in.tem.cs = 1e7;
        in.tem.cc = 1.4e7;
        // Scherzer defocus for this Cs and wavelength is the baseline that several tests then
        // override.
        in.tem.defocus = ScherzerDefocus(1e7, in.tem.wavelength);
        in.tem.objAperture = 0.3;
        in.sigma = 7.288e-4;
        in.name = "weak";
        in.name2 = " phase";
    }
    // Squared length of g = h0 a* + k0 b* on a grid with angle gamma*, using dx and dy as a* and
    // b*. For h0 = 4, k0 = 0 and dx = 0.05, this gives 0.04.
    double g2() const
    {
        const double a = h0 * in.dx, b = k0 * in.dy;
        return a * a + b * b + 2 * a * b * in.cosGammaStar;
    }
    // The phase 2 pi g.r at pixel (i, j).
    double Theta(int i, int j) const { return 2.0 * kPi * (h0 * i + k0 * j) / in.nx; }
    int h0, k0;
    double sigmaA;
    std::vector<float> re, im;
    DiffractionWaveInput in;
};

// Copies the wave's own sigma into the inputs, so Calc_Image sees no voltage change; the
// ChangedVoltage test shows what a different sigma triggers. A cpu value of 1 selects the CPU path
// and 0 selects the TCC path.
ImagingAppInputs AppInputs(const DiffractionWaveInput& in, int cpu)
{
    ImagingAppInputs a;
    a.sigma = in.sigma;
    a.cutOffIntensity = 1e-6;
    a.cpuImaging = cpu;
    a.imageWindowSize = 64;
    return a;
}

// The image of slot `slot` after the "Image" flow.
const ImageWindowState& Form(WeakPhaseObject& w, DiffractionImagingState& state, const ImagingAppInputs& app,
                             GpuDeviceTable& table)
{
    // A failed image is only a non-fatal expectation here. The returned reference points into the
    // state's slot storage and stays tied to that slot.
    const CalcImageOutcome out = Calc_Image(w.in, state, app, table);
    EXPECT_TRUE(out.imageValid);
    return *state.imageSlots.At(out.slot);
}

// Loops over a's size only, so b must be at least as long as a.
double MaxDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    double m = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i)
        m = std::max(m, std::fabs(static_cast<double>(a[i]) - b[i]));
    return m;
}

double Mean(const std::vector<float>& v)
{
    double s = 0.0;
    for (float x : v)
        s += x;
    return s / static_cast<double>(v.size());
}

// Aberration phase with the defocus and Cs terms only: pi df l g^2 + (pi/2) Cs l^3 g^4. Every use
// passes g squared, not g.
double Chi(double df, double cs, double l, double g2) { return kPi * df * l * g2 + kPi / 2 * cs * l * l * l * g2 * g2; }

// First-order weak-phase image 1 + 2 sigma A T cos(theta) over the grid.
void ExpectFirstOrder(const WeakPhaseObject& w, const std::vector<float>& image, double transfer, double tol)
{
    // Samples every third row but every column. Because this helper returns void, an ASSERT
    // failure ends only the helper, and the calling test then continues with its remaining checks.
    const int n = w.in.nx;
    for (int j = 0; j < n; j += 3)
        for (int i = 0; i < n; ++i) {
            // To first order in sigmaA, the intensity of the three-beam wave behind a transfer T
            // is 1 + 2 sigmaA T cos(theta). T is sin(chi) alone, or times the envelopes, or
            // -cos(chi) with a half-pi plate.
            const double expected = 1.0 + 2.0 * w.sigmaA * transfer * std::cos(w.Theta(i, j));
            ASSERT_NEAR(image[static_cast<std::size_t>(j * n + i)], expected, tol) << i << " " << j;
        }
}

} // namespace

TEST_F(Imaging, WeakPhaseObjectAtScherzerShowsDarkMaximaOnBothPaths)
{
    // A 64 grid with 0.05 steps and order 4 gives g = 0.2. The CPU image lands in slot 0 and the
    // TCC image in slot 1.
    WeakPhaseObject w(64, 0.05, 4, 0, 1e-3);
    DiffractionImagingState state;
    const ImageWindowState& cpu = Form(w, state, AppInputs(w.in, 1), app);
    const ImageWindowState& tcc = Form(w, state, AppInputs(w.in, 0), app);
    EXPECT_EQ(cpu.beams.count, 3);  // 0 and +-g; 2g lies on the aperture circle
    const double l = w.in.tem.wavelength;
    const double s = std::sin(Chi(w.in.tem.defocus, w.in.tem.cs, l, w.g2()));
    // Guards the premise that g sits near the Scherzer passband extreme. Otherwise the dark and
    // bright sign checks below would not separate the contrast from the tolerance.
    ASSERT_LT(s, -0.9);
    ExpectFirstOrder(w, cpu.waveRe, s, 3e-6);
    ExpectFirstOrder(w, tcc.waveRe, s, 3e-6);
    EXPECT_LT(MaxDifference(cpu.waveRe, tcc.waveRe), 1e-6);
    // Potential maxima (theta = 0) dark, minima (theta = pi, 8 pixels on) bright.
    EXPECT_LT(cpu.waveRe[0], 1.0f - 1e-3f);
    // Theta at pixel 8 is 2 pi * 4 * 8 / 64 = pi, a potential minimum. There the first-order image
    // is about 1 + 2e-3 * 0.9.
    EXPECT_GT(cpu.waveRe[8], 1.0f + 1e-3f);
    EXPECT_LT(tcc.waveRe[0], 1.0f - 1e-3f);
    // maxIntensity must be the image's brightest value, which is found at the theta = pi pixels.
    EXPECT_NEAR(cpu.maxIntensity, cpu.waveRe[8], 1e-7);
}

TEST_F(Imaging, EnvelopesDampTheContrastAlikeOnBothPaths)
{
    // Order 5 gives g = 0.25. The aperture is widened below so that +-g pass through it.
    WeakPhaseObject w(64, 0.05, 5, 0, 1e-3);
    w.in.tem.convergence = 1.2e-3;
    w.in.tem.energySpread = 3.0;  // FWHM, eV
    w.in.tem.objAperture = 0.45;
    DiffractionImagingState state;
    const ImageWindowState& cpu = Form(w, state, AppInputs(w.in, 1), app);
    const ImageWindowState& tcc = Form(w, state, AppInputs(w.in, 0), app);
    const double l = w.in.tem.wavelength, df = w.in.tem.defocus, cs = w.in.tem.cs, V = 200000.0;
    const double g2 = w.g2(), g = std::sqrt(g2);
    // dE converts the energy-spread FWHM by the factor sqrt(2) / 2.35. R is the relativistic
    // chromatic factor, which the ChangedVoltage test checks against the same formula in kV.
    const double alpha = 1.2e-3, dE = 3.0 * 1.41421356 / 2.35, R = (1 + V / 511000.0) / (1 + V / 1022000.0);
    // The spatial-coherence envelope for convergence alpha uses the chi gradient df l g + Cs l^3
    // g^3.
    const double Es = std::exp(-std::pow(kPi * alpha / l, 2) * std::pow(df * l * g + cs * l * l * l * g * g * g, 2));
    // The temporal envelope uses Cc 1.4e7, which matches the value the constructor sets in
    // in.tem.cc.
    const double Et = std::exp(-kPi * kPi * l * l * 1.4e7 * 1.4e7 * dE * dE * R * R * g2 * g2 / (4 * V * V));
    // At least 10 % damping keeps the envelope effect, about 2e-4 of contrast, far above the 3e-6
    // tolerance. Without that margin, an image with no envelopes would also pass.
    ASSERT_LT(Es * Et, 0.9);
    const double T = std::sin(Chi(df, cs, l, g2)) * Es * Et;
    ExpectFirstOrder(w, cpu.waveRe, T, 3e-6);
    ExpectFirstOrder(w, tcc.waveRe, T, 3e-6);
}

TEST_F(Imaging, TccElementZeroHoldsTheBeamIntensityOnce)
{
    // The launchers add 2 |psi|^2 per beam at element 0; the image needs the
    // sum once, which the beam list's aperture intensity supplies.
    WeakPhaseObject w(64, 0.05, 4, 0, 0.2);
    // sigmaA = 0.2 is a strong phase object, so the higher orders matter. The defocus is moved off
    // Scherzer.
    w.in.tem.defocus = -300.0;
    DiffractionImagingState state;
    const ImageWindowState& cpu = Form(w, state, AppInputs(w.in, 1), app);
    // A copy, so the TCC spectrum is computed into a separate window and the CPU image stays in
    // its slot. In the copy, waveRe then holds the spectrum with the zero frequency at element 0.
    ImageWindowState spectrum = cpu;
    EXPECT_TRUE(HostTccSelected());  // the image goes through the wrappers' host fast path
    ASSERT_TRUE(Calc_Image_Tcc_Gpu(spectrum));
    double sum = 0.0;
    for (int b = 0; b < spectrum.beams.count; ++b) {
        const double re = spectrum.beams.re[static_cast<std::size_t>(b)], im = spectrum.beams.im[static_cast<std::size_t>(b)];
        sum += re * re + im * im;
    }
    EXPECT_NEAR(spectrum.waveRe[0], sum, 1e-6);

    const ImageBeams& bm = cpu.beams;
    const std::size_t cells = 64 * 64;
    // This uploads exactly 3 beams, which relies on the three-beam count the first test checks at
    // the 0.3 aperture. The output arrays are zeroed first because the launcher adds into them.
    DeviceArray<float> outRe(cells), outIm(cells), re(3), im(3), g2(3);
    DeviceArray<int> h(3), k(3);
    ASSERT_EQ(gpuMemset(outRe.get(), 0, cells * sizeof(float)), gpuSuccess);
    ASSERT_EQ(gpuMemset(outIm.get(), 0, cells * sizeof(float)), gpuSuccess);
    re.Upload(bm.re.data(), 3);
    im.Upload(bm.im.data(), 3);
    g2.Upload(bm.g2.data(), 3);
    h.Upload(bm.h.data(), 3);
    k.Upload(bm.k.data(), 3);
    const auto c = cpu.optics.constants.ToDoubleArray();
    ASSERT_TRUE(Launch_Cuda_TCC_Imaging_p(outRe.get(), outIm.get(), re.get(), im.get(), g2.get(), 0.0025f, 0.0025f, 0.0f,
                                          0.0f, 0.05f, 0.05f, 0.05f, h.get(), k.get(), 3, 64, 64, c.data(), 0.0f, 0.0f));
    float raw0 = 0.0f;
    outRe.Download(&raw0, 1);
    // The raw launcher result is twice the beam intensity. Calc_Image_Tcc_Gpu, checked above,
    // replaces it with the single sum.
    EXPECT_NEAR(raw0, 2.0 * sum, 1e-5);

    // Both images have the mean sum |psi|^2 (Parseval), the TCC one only with the overwrite.
    const ImageWindowState& tcc = Form(w, state, AppInputs(w.in, 0), app);
    // Parseval: the mean of an intensity image equals the total beam intensity, which is the
    // zero-frequency term.
    EXPECT_NEAR(Mean(cpu.waveRe), sum, 1e-5);
    EXPECT_NEAR(Mean(tcc.waveRe), sum, 1e-5);
    // A strong phase object: still the same coherent image without envelopes.
    EXPECT_LT(MaxDifference(cpu.waveRe, tcc.waveRe), 2e-5);
}

TEST_F(Imaging, AberratedFamilyAgreesWithTheCpuPath)
{
    // g = 3 g1 + 2 g2 is a beam off the axes. Its azimuth matters once azimuth-dependent
    // aberrations are set.
    WeakPhaseObject w(64, 0.05, 3, 2, 1e-3);
    w.in.tem.objAperture = 0.45;
    DiffractionImagingState state;
    ImagingAppInputs cpuApp = AppInputs(w.in, 1), tccApp = AppInputs(w.in, 0);
    state.batch = 1;  // the application's stored higher aberrations go into each new panel
    ImagingAberrations& ab = cpuApp.imageAberrations;
    // Both paths must receive the same aberration set, so the TCC inputs copy it.
    ab.A2 = 25.0; ab.A2az = 0.4; ab.B2 = 2e4; ab.B2az = 0.6; ab.A3 = 0.0; ab.S3 = 1e4; ab.S3az = 1.0;
    tccApp.imageAberrations = ab;
    const ImageWindowState& cpu = Form(w, state, cpuApp, app);
    const ImageWindowState& tcc = Form(w, state, tccApp, app);
    // abOrder 3 records that third-order terms such as S3 are included.
    EXPECT_EQ(cpu.optics.abOrder, 3);
    EXPECT_LT(MaxDifference(cpu.waveRe, tcc.waveRe), 1e-6);
    // The odd coma breaks the +-g symmetry: the image is not a pure cosine.
    // First order: 1 + sigma A (sin(chi_g - theta) + sin(chi_-g + theta)).
    const ImageOptics& o = cpu.optics;
    // The expected first-order image of row 5 uses chi evaluated separately at +g and -g, from
    // each beam's own azimuth.
    const double g = std::sqrt(static_cast<float>(w.g2()));
    const double phi = BeamAzimuth(o, 3, 2), phiNeg = BeamAzimuth(o, -3, -2);
    const double chiP = AberrationPhaseAt(o, g, phi), chiN = AberrationPhaseAt(o, g, phiNeg);
    // Ensures that coma makes the two phases differ enough for the asymmetric formula to be
    // tested, not just the symmetric one.
    ASSERT_GT(std::fabs(chiP - chiN), 0.1);
    for (int i = 0; i < 64; ++i) {
        const double t = w.Theta(i, 5);
        EXPECT_NEAR(cpu.waveRe[static_cast<std::size_t>(5 * 64 + i)],
                    1.0 + w.sigmaA * (std::sin(chiP - t) + std::sin(chiN + t)), 3e-6);
    }

    // With envelopes the two paths agree to first order.
    w.in.tem.convergence = 1.5e-3;
    w.in.tem.energySpread = 3.0;
    const ImageWindowState& cpuE = Form(w, state, cpuApp, app);
    const ImageWindowState& tccE = Form(w, state, tccApp, app);
    EXPECT_LT(MaxDifference(cpuE.waveRe, tccE.waveRe), 3e-6);
    // The envelopes must move the image by far more than the agreement tolerance, so the agreement
    // check is not vacuous.
    EXPECT_GT(MaxDifference(cpuE.waveRe, cpu.waveRe), 2e-4);
}

TEST_F(Imaging, BeamTiltOnAnObliqueGridAgreesWithTheCpuPath)
{
    // gamma* = 60 deg, a* != b*, beam tilt with energy spread: the temporal
    // envelope depends on each beam's azimuth.
    WeakPhaseObject w(64, 0.05, 3, 2, 1e-3, 0.5);
    w.in.dy = 0.07;
    w.in.tem.objAperture = 0.45;
    w.in.tem.energySpread = 2.0;
    w.in.tem.convergence = 3e-4;
    DiffractionImagingState state;
    ImagingAppInputs cpuApp = AppInputs(w.in, 1), tccApp = AppInputs(w.in, 0);
    state.batch = 1;
    cpuApp.imageAberrations.tilt = 1.5e-3;
    cpuApp.imageAberrations.tiltAz = 0.7;
    // The CPU path shifts the defocus term of chi by the tilt (an image shift
    // of df' t) and the TCC kernels do not; with the effective defocus
    // df' = df + 2 Cs t^2 at 0 the two must agree.
    w.in.tem.defocus = -2.0 * w.in.tem.cs * 1.5e-3 * 1.5e-3;
    tccApp.imageAberrations = cpuApp.imageAberrations;
    const ImageWindowState& cpu = Form(w, state, cpuApp, app);
    const ImageWindowState& tcc = Form(w, state, tccApp, app);
    ASSERT_NE(cpu.optics.abOrder, 0);  // the tilt induces A2 and coma
    // Confirms that the CPU path stored the tilt-shifted defocus as zero.
    ASSERT_NEAR(cpu.optics.aberr.df, 0.0, 1e-9);
    EXPECT_LT(MaxDifference(cpu.waveRe, tcc.waveRe), 3e-6);

    // Plain family with tilt: only the window's tilt, no induced set (flags stay 0).
    ImageWindowState a = cpu, b = cpu;
    a.optics.aberr = ImagingAberrations{};
    a.optics.aberr.df = -600.0;
    a.optics.aberr.Cs = w.in.tem.cs;
    a.optics.aberr.Cc = w.in.tem.cc;
    a.optics.aberr.tilt = 2e-3;
    a.optics.aberr.tiltAz = 2.0;
    Prepare_Imaging_Constants(a.optics);
    b = a;
    // The CPU path produces a wave, which Wave_To_Intensity turns into an image. The TCC path
    // produces a spectrum, which Transform_Wave turns into an image.
    Calc_Image_Cpu(a);
    // abOrder 0 shows that this window's tilt induced no aberration set on the CPU path, unlike
    // the application tilt above.
    ASSERT_EQ(a.optics.abOrder, 0);
    ASSERT_TRUE(Wave_To_Intensity(a, app));
    ASSERT_TRUE(Calc_Image_Tcc_Gpu(b));
    ASSERT_TRUE(Transform_Wave(b, app));
    EXPECT_LT(MaxDifference(a.waveRe, b.waveRe), 3e-6);
    // The tilt is felt: the image differs from the untilted one.
    EXPECT_GT(MaxDifference(a.waveRe, cpu.waveRe), 1e-5);
}

// A wave of beams spread over a 32 grid, aperture 0.55 1/A: the beams' pair
// differences reach 1.1 1/A, past the grid's band of 16 x 0.05 = 0.8 1/A.
// On the sampled image those pairs add their fringes at the wrapped
// frequencies, and the TCC image takes the same beams as the |Wave|2 one.
TEST_F(Imaging, TccImageOfBeamsPastTheBandIsTheSampledPairSum)
{
    // Beams sit at h = -10, -7, ..., 8 and k = -10, -6, ..., 10, so no placed beam is at the
    // origin. re[0] later adds the transmitted beam separately, which is why the count check below
    // is a lower bound.
    const int n = 32;
    const double step = 0.05;
    std::vector<float> re(n * n, 0.0f), im(n * n, 0.0f);
    std::vector<std::array<int, 2>> placed;
    for (int h = -10; h <= 10; h += 3)
        for (int k = -10; k <= 10; k += 4) {
            if (std::hypot(h, k) * step >= 0.55)
                continue;
            const std::size_t p = static_cast<std::size_t>(((k + n) % n) * n + (h + n) % n);
            // The amplitudes are smooth, unequal functions of h and k, so no two pairs carry the
            // same product.
            re[p] = static_cast<float>(0.9 * std::cos(0.7 * h + 0.3 * k) / (1.0 + 0.1 * (h * h + k * k)));
            im[p] = static_cast<float>(0.5 * std::sin(0.4 * h - 0.9 * k) / (1.0 + 0.1 * (h * h + k * k)));
            placed.push_back({h, k});
        }
    re[0] = 0.8f;
    // sigmaA = 0 gives a wave with only the origin set. Its pointers are then replaced by the
    // local arrays, so w.re and w.im are no longer read.
    WeakPhaseObject w(n, step, 1, 0, 0.0);
    w.in.waveRe = re.data();
    w.in.waveIm = im.data();
    w.in.tem.objAperture = 0.55;
    w.in.tem.defocus = -350.0;
    DiffractionImagingState state;
    const ImageWindowState& cpu = Form(w, state, AppInputs(w.in, 1), app);
    const ImageWindowState& tcc = Form(w, state, AppInputs(w.in, 0), app);
    ASSERT_EQ(tcc.beams.count, cpu.beams.count);
    ASSERT_GE(tcc.beams.count, static_cast<int>(placed.size()));
    EXPECT_EQ(tcc.beams.h, cpu.beams.h);
    EXPECT_EQ(tcc.optics.tem.objAperture, 0.55);
    int hLo = 0, hHi = 0;
    for (int h : tcc.beams.h) {
        hLo = std::min(hLo, h);
        hHi = std::max(hHi, h);
    }
    // The h span beyond n/2 confirms that some pair differences wrap on the 32 grid, which is the
    // case this test is built to exercise.
    ASSERT_GT(hHi - hLo, n / 2);
    // Without envelopes: the coherent image of the same beams.
    double peak = 0.0;
    for (float v : cpu.waveRe)
        peak = std::max(peak, static_cast<double>(v));
    // The tolerance is scaled by the image peak because the amplitudes are not normalised.
    EXPECT_LT(MaxDifference(cpu.waveRe, tcc.waveRe), 1e-5 * peak);

    // With convergence and energy spread: the pair sum over ordered pairs,
    // each damped by exp(-(pi alpha / l)^2 |D_a g_a - D_b g_b|^2) (D g the
    // gradient of chi / 2 pi, D = df l + Cs l^3 g^2) and by
    // exp(-(pi l Cc dE R / 2V)^2 (g_a^2 - g_b^2)^2), on the sampled grid.
    w.in.tem.convergence = 1.0e-3;
    w.in.tem.energySpread = 2.5;  // FWHM, eV
    const ImageWindowState& damped = Form(w, state, AppInputs(w.in, 0), app);
    const double l = w.in.tem.wavelength, df = w.in.tem.defocus, cs = w.in.tem.cs, cc = w.in.tem.cc, V = 200000.0;
    const double alpha = 1.0e-3, dE = 2.5 * 1.41421356 / 2.35, R = (1 + V / 511000.0) / (1 + V / 1022000.0);
    const double spatial = std::pow(kPi * alpha / l, 2), temporal = std::pow(kPi * l * cc * dE * R / (2 * V), 2);
    // gx and gy are Cartesian because this grid is rectangular (cosGamma 0). w is each beam's
    // amplitude times exp(i chi) at its g^2.
    struct Beam {
        double gx, gy, q;
        std::complex<double> w;
    };
    std::vector<Beam> beams;
    for (int b = 0; b < damped.beams.count; ++b) {
        const int h = damped.beams.h[static_cast<std::size_t>(b)], k = damped.beams.k[static_cast<std::size_t>(b)];
        const std::size_t p = static_cast<std::size_t>(((k + n) % n) * n + (h + n) % n);
        const double gx = h * step, gy = k * step, q = gx * gx + gy * gy;
        // Amplitudes are read back from the local grid at the listed beam's h and k, so the beam
        // list decides which terms enter the sum.
        beams.push_back({gx, gy, q, std::complex<double>(re[p], im[p]) * std::polar(1.0, Chi(df, cs, l, q))});
    }
    double worst = 0.0, top = 0.0, spread = 0.0;
    for (int y = 0; y < n; y += 3)
        for (int x = 0; x < n; ++x) {
            std::complex<double> I = 0.0;
            for (const Beam& a : beams)
                for (const Beam& b : beams) {
                    const double Da = df * l + cs * l * l * l * a.q, Db = df * l + cs * l * l * l * b.q;
                    const double sx = Da * a.gx - Db * b.gx, sy = Da * a.gy - Db * b.gy;
                    // A diagonal pair (a = b) gives E = 1, so the beam intensities are never
                    // damped. Only the cross terms are.
                    const double E = std::exp(-spatial * (sx * sx + sy * sy) - temporal * std::pow(a.q - b.q, 2));
                    // The transform's kernel exp(-2 pi i g.x): sampled, so
                    // a difference past the band is its wrapped frequency.
                    const double phase = -2.0 * kPi * ((a.gx - b.gx) * x + (a.gy - b.gy) * y) / (n * step);
                    // For example, a difference of 1.1 1/A is 22 grid steps. Since x and y are
                    // integers, the phase equals that of 22 - 32 = -10 steps.
                    I += E * a.w * std::conj(b.w) * std::polar(1.0, phase);
                }
            const double got = damped.waveRe[static_cast<std::size_t>(y * n + x)];
            worst = std::max(worst, std::fabs(got - I.real()));
            top = std::max(top, I.real());
            spread = std::max(spread, std::fabs(got - cpu.waveRe[static_cast<std::size_t>(y * n + x)]));
        }
    EXPECT_LT(worst, 2e-5 * top);
    // Without this check, a TCC image that ignored the envelopes could match the first part's
    // coherent image and still meet the tolerance.
    EXPECT_GT(spread, 1e-2 * top);  // the envelopes are felt
}

TEST_F(Imaging, ReciprocalMetricGivesTheDotProductOfTwoBeams)
{
    ImageOptics o;
    o.aStar = 0.05;
    o.bStar = 0.07;
    o.cosGammaStar = 0.5;
    o.sinGammaStar = std::sqrt(0.75);
    // Prepare_Imaging_Constants derives the metric from a*, b* and gamma*. The lambda value is
    // supplied alongside them.
    o.constants.lambda = 0.025;
    Prepare_Imaging_Constants(o);
    // Cartesian beams: g1 = a* (sin, cos), g2 = b* (0, 1).
    auto vec = [&](int h, int k) {
        return std::array<double, 2>{h * 0.05 * o.sinGammaStar, h * 0.05 * o.cosGammaStar + k * 0.07};
    };
    const int ha = 3, ka = -2, hb = -1, kb = 4;
    const auto a = vec(ha, ka), b = vec(hb, kb);
    const double dot = a[0] * b[0] + a[1] * b[1];
    // Matching the Cartesian dot product requires recipMetric to be a*^2, b*^2 and a* b* cos
    // gamma*. Here ha kb + hb ka = 12 + 2 = 14.
    const double G = o.recipMetric[0] * ha * hb + o.recipMetric[1] * ka * kb + o.recipMetric[2] * (ha * kb + hb * ka);
    EXPECT_NEAR(G, dot, 1e-7);
    // The azimuth must be the angle of the same Cartesian vector, measured from its first axis.
    EXPECT_NEAR(BeamAzimuth(o, ha, ka), std::atan2(a[1], a[0]), 1e-12);
}

TEST_F(Imaging, HalfPiPhasePlateTurnsSinChiIntoMinusCosChi)
{
    // Three defocus values, so the -cos chi law is not confirmed at a single point where sin and
    // cos happen to agree.
    for (double df : {0.0, -120.0, -600.0}) {
        SCOPED_TRACE(df);
        WeakPhaseObject w(64, 0.05, 4, 0, 1e-3);
        w.in.tem.defocus = df;
        DiffractionImagingState state;
        ImagingAppInputs cpuApp = AppInputs(w.in, 1);
        cpuApp.phasePlateOn = 1;
        cpuApp.phasePlatePhase = kPi / 2;
        cpuApp.phasePlateRadius = 0.1;  // mrad: only the transmitted beam is inside
        cpuApp.phasePlateFringe = 0.0;
        ImagingAppInputs tccApp = cpuApp;
        tccApp.cpuImaging = 0;
        const ImageWindowState& cpu = Form(w, state, cpuApp, app);
        const ImageWindowState& tcc = Form(w, state, tccApp, app);
        // phasePlateOn from the inputs is recorded in the shared state.
        EXPECT_EQ(state.phasePlateActive, 1);
        // A pi/2 shift of the transmitted beam alone turns the first-order transfer sin chi into
        // -cos chi.
        const double T = -std::cos(Chi(df, w.in.tem.cs, w.in.tem.wavelength, w.g2()));
        ExpectFirstOrder(w, cpu.waveRe, T, 3e-6);
        ExpectFirstOrder(w, tcc.waveRe, T, 3e-6);
        // At df = 0 with g = 0.2, chi is small, so T is close to -1 and pixel 0 sits near 1 -
        // 2e-3.
        if (df == 0.0) {
            // In focus (chi small) the plate makes potential maxima dark.
            EXPECT_LT(cpu.waveRe[0], 1.0f - 1.5e-3f);
        }
    }
}

TEST_F(Imaging, PhasePlateZones)
{
    // A 0.01 step gives a fine grid of beam radii around the plate's two radii.
    WeakPhaseObject w(64, 0.01, 4, 0, 0.5);
    for (std::size_t i = 0; i < w.re.size(); ++i) {
        w.re[i] = 1.0f;  // every beam amplitude 1
        w.im[i] = 0.0f;
    }
    ImageOptics o;
    o.tem.wavelength = 0.025;
    ApertureBeams beams;
    // With all cells at amplitude 1, every grid point inside 0.2 passes the 1e-6 cutoff.
    Select_Aperture_Beams(w.in, 0.2, 1e-6, beams);
    ImageBeams b;
    Copy_Beams_To_Image(w.in, beams, b);
    // r = 1 mrad -> g <= 0.04; fringe to 2 mrad -> g <= 0.08.
    const double P = 0.3, f = 0.25;
    // At wavelength 0.025, radius 1 mrad maps to g = 0.04 and the fringe's outer edge at 2 mrad
    // maps to g = 0.08. Inside, the shift is pi P; in the fringe it is pi P (1 - f) = 0.75 pi P.
    Apply_Phase_Plate(w.in, o, b, P, 1.0, 1.0, f);
    int inside = 0, fringe = 0, outside = 0;
    for (int i = 0; i < b.count; ++i) {
        const double g = std::sqrt(b.g2[static_cast<std::size_t>(i)]);
        const std::complex<double> a(b.re[static_cast<std::size_t>(i)], b.im[static_cast<std::size_t>(i)]);
        std::complex<double> expected(1.0, 0.0);
        if (g < 0.0399) {
            expected = std::polar(1.0, kPi * P);
            ++inside;
        } else if (g > 0.0401 && g < 0.0799) {
            expected = std::polar(1.0, kPi * P * 0.75);
            ++fringe;
        } else if (g > 0.0801) {
            ++outside;
        } else {
            // Beams within 1e-4 of either boundary are skipped, so rounding at the edge cannot
            // decide which zone they fall in.
            continue;
        }
        EXPECT_NEAR(std::abs(a - expected), 0.0, 1e-6) << g;
    }
    // Each zone must hold several beams, so every branch of the zone rule is exercised.
    EXPECT_GT(inside, 4);
    EXPECT_GT(fringe, 4);
    EXPECT_GT(outside, 4);

    // Radius 0: only g = 0 is inside; fringe factor 1 leaves the fringe unshifted.
    Copy_Beams_To_Image(w.in, beams, b);
    // A phase of 1.0 is a shift of pi, so the origin's amplitude 1 becomes -1.
    Apply_Phase_Plate(w.in, o, b, 1.0, 0.0, 1.0, 1.0);
    for (int i = 0; i < b.count; ++i) {
        const bool origin = b.h[static_cast<std::size_t>(i)] == 0 && b.k[static_cast<std::size_t>(i)] == 0;
        EXPECT_NEAR(b.re[static_cast<std::size_t>(i)], origin ? -1.0 : 1.0, 1e-6);
    }
}

TEST_F(Imaging, EmptyAndSingleBeamListsGiveFlatImages)
{
    for (int cpuFlag : {1, 0}) {
        SCOPED_TRACE(cpuFlag);
        // A 32 grid with order 4 and sigmaA 0.3, run once for each path.
        WeakPhaseObject w(32, 0.05, 4, 0, 0.3);
        DiffractionImagingState state;
        w.in.tem.objAperture = 0.0;  // no beam
        const ImageWindowState& empty = Form(w, state, AppInputs(w.in, cpuFlag), app);
        EXPECT_EQ(empty.beams.count, 0);
        for (float v : empty.waveRe)
            ASSERT_EQ(v, 0.0f);
        w.in.tem.objAperture = 0.1;  // the transmitted beam only
        const ImageWindowState& one = Form(w, state, AppInputs(w.in, cpuFlag), app);
        EXPECT_EQ(one.beams.count, 1);
        // With only the transmitted beam J0(sigmaA), the image is flat at J0^2.
        const double j0 = std::cyl_bessel_j(0.0, 0.3);
        for (float v : one.waveRe)
            ASSERT_NEAR(v, j0 * j0, 1e-6);
    }
}

// The image says what it took: the beams inside the aperture (orders m of
// the weak phase object at |m| 0.2 1/A, every one strong enough) and, for
// a TCC image, the pairs a <= b of its sum; a coherent image sums no pairs.
// The same from the series kernels.
TEST_F(Imaging, AnImageCountsItsBeamsAndTheTccItsPairs)
{
    const struct {
        double aperture;
        int beams;
        long long pairs;
    } cases[] = {{0.0, 0, 0}, {0.1, 1, 1}, {0.3, 3, 6}, {0.5, 5, 15}, {0.7, 7, 28}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.aperture);
        WeakPhaseObject w(64, 0.05, 4, 0, 0.3);
        w.in.tem.objAperture = c.aperture;
        for (int cpuFlag : {1, 0}) {
            DiffractionImagingState state;
            const ImageWindowState& img = Form(w, state, AppInputs(w.in, cpuFlag), app);
            EXPECT_EQ(img.beams.count, c.beams) << cpuFlag;
            EXPECT_EQ(img.imagedBeams, c.beams) << cpuFlag;
            EXPECT_EQ(img.tccPairs, cpuFlag ? 0 : c.pairs);
        }
        DiffractionImagingState state;
        // Form provides a window already prepared for the series kernels.
        ImageWindowState series = Form(w, state, AppInputs(w.in, 0), app);
        // The beams are selected again before each series call, because these kernels release the
        // list; the next test checks this.
        Select_Aperture_Beams(w.in, c.aperture, 1e-6, state.beams);
        ASSERT_TRUE(Calc_Image_Tcc_Gpu(w.in, state.beams, series));
        EXPECT_EQ(series.imagedBeams, c.beams);
        EXPECT_EQ(series.tccPairs, c.pairs);
        Select_Aperture_Beams(w.in, c.aperture, 1e-6, state.beams);
        Calc_Image_Coherent(w.in, state.beams, series);
        EXPECT_EQ(series.imagedBeams, c.beams);
        EXPECT_EQ(series.tccPairs, 0);
    }
}

TEST_F(Imaging, SeriesKernelsMatchTheImagePathsAndReleaseTheBeams)
{
    WeakPhaseObject w(64, 0.05, 4, 0, 0.05);
    w.in.tem.objAperture = 0.5;
    DiffractionImagingState state;
    const ImageWindowState& cpu = Form(w, state, AppInputs(w.in, 1), app);
    // This copy's wave, beams and counts are overwritten by the series kernels. The slot's image
    // stays as the reference.
    ImageWindowState series = cpu;
    Select_Aperture_Beams(w.in, 0.5, 1e-6, state.beams);
    Copy_Beams_To_Image(w.in, state.beams, series.beams);
    Calc_Image_Coherent(w.in, state.beams, series);
    // After the coherent series kernel, the beam list is empty, including its vectors.
    EXPECT_EQ(state.beams.count, 0);
    EXPECT_TRUE(state.beams.h.empty());
    ASSERT_TRUE(Wave_To_Intensity(series, app));
    EXPECT_LT(MaxDifference(series.waveRe, cpu.waveRe), 1e-6);

    Select_Aperture_Beams(w.in, 0.5, 1e-6, state.beams);
    ASSERT_GT(state.beams.count, 0);
    ASSERT_TRUE(Calc_Image_Tcc_Gpu(w.in, state.beams, series));
    EXPECT_EQ(state.beams.count, 0);
    ASSERT_TRUE(Transform_Wave(series, app));
    // The TCC spectrum transformed to an image is allowed 2e-6, twice the coherent path's
    // tolerance.
    EXPECT_LT(MaxDifference(series.waveRe, cpu.waveRe), 2e-6);
    // A released list copied again is empty, not stale.
    Copy_Beams_To_Image(w.in, state.beams, series.beams);
    EXPECT_EQ(series.beams.count, 0);
}

// ---- The "Image" flow ----

TEST_F(Imaging, NinetySlotsThenSlot89IsReused)
{
    WeakPhaseObject w(16, 0.1, 2, 0, 0.01);
    DiffractionImagingState state;
    const ImagingAppInputs in = AppInputs(w.in, 1);
    // Every call opens the next slot in order, with no messages.
    for (int i = 0; i < ImageWindowSlots::kSlots; ++i) {
        const CalcImageOutcome out = Calc_Image(w.in, state, in, app);
        ASSERT_EQ(out.slot, i);
        ASSERT_TRUE(out.newWindow);
        ASSERT_EQ(state.imageSlots.At(i)->slot, i);
    }
    EXPECT_TRUE(Messages().Texts().empty());
    ImageWindowState* last = state.imageSlots.At(89);
    // The 91st image reports the message once and forms again into slot 89, keeping the same
    // window object.
    const CalcImageOutcome again = Calc_Image(w.in, state, in, app);
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{"Too many Windows ! "});
    EXPECT_EQ(again.slot, 89);
    EXPECT_FALSE(again.newWindow);
    EXPECT_TRUE(again.imageValid);
    EXPECT_EQ(state.imageSlots.At(89), last);
    EXPECT_EQ(state.lastImageSlot, 89);
    EXPECT_TRUE(again.openImageControl);

    // A silent image (n < 0) runs in batch mode: no panel; the flag comes back.
    const CalcImageOutcome silent = Calc_Image_Silent(w.in, state, in, app, -1);
    EXPECT_FALSE(silent.openImageControl);
    EXPECT_EQ(state.batch, 0);

    // A closed window's slot is taken again.
    state.imageSlots.MarkClosed(5);
    Messages().Clear();
    const CalcImageOutcome reused = Calc_Image(w.in, state, in, app);
    EXPECT_EQ(reused.slot, 5);
    EXPECT_TRUE(reused.newWindow);
    EXPECT_TRUE(Messages().Texts().empty());
}

// A TCC image stopped at a check point of its pairs leaves the slots as
// they were: a new window's slot is free again, the window reused when all
// are taken keeps its image, and the last image slot is the earlier one.
TEST_F(Imaging, AStoppedTccImageLeavesTheSlotsAndTheirImagesAsTheyWere)
{
    // A 2.0 aperture admits all seven orders of g = 2 g1 + g2 on this grid.
    WeakPhaseObject w(32, 0.05, 2, 1, 0.3);
    w.in.tem.objAperture = 2.0;
    DiffractionImagingState state;
    const ImagingAppInputs tcc = AppInputs(w.in, 0);
    ASSERT_TRUE(Calc_Image(w.in, state, tcc, app).imageValid);
    const std::vector<float> first = state.imageSlots.At(0)->waveRe;
    ASSERT_GT(state.imageSlots.At(0)->beams.count, 4);
    // Blocks of one pair: the stop falls inside the sum.
    const orvane_test::TccPairsPerBlock blocks(1);
    {
        // StopAfter(2) allows two checks and stops at the third, which is why `asked` must be 3.
        orvane_test::StopAfter user(2);
        const CalcImageOutcome out = Calc_Image(w.in, state, tcc, app, &user);
        EXPECT_TRUE(out.stopped);
        EXPECT_FALSE(out.imageValid);
        EXPECT_FALSE(out.newWindow);
        EXPECT_EQ(out.slot, -1);
        EXPECT_EQ(user.asked, 3);
    }
    EXPECT_EQ(state.imageSlots.OpenCount(), 1);
    EXPECT_EQ(state.lastImageSlot, 0);
    EXPECT_EQ(state.imageSlots.At(0)->waveRe, first);
    // The stopped run left slot 1 free, so the next image takes it.
    EXPECT_EQ(Calc_Image(w.in, state, tcc, app).slot, 1);

    // Every slot taken: slot 89 is formed again; stopped, it keeps its image.
    while (state.imageSlots.OpenCount() < ImageWindowSlots::kSlots)
        ASSERT_TRUE(Calc_Image(w.in, state, tcc, app).newWindow);
    const ImageWindowState last = *state.imageSlots.At(89);
    // lastImageSlot is set to a marker value, and the defocus is changed, so a stopped run that
    // still wrote anything would show up below.
    state.lastImageSlot = 3;
    w.in.tem.defocus += 200.0;
    Messages().Clear();
    {
        orvane_test::StopAfter user(2);
        const CalcImageOutcome out = Calc_Image(w.in, state, tcc, app, &user);
        EXPECT_TRUE(out.stopped);
        EXPECT_EQ(out.slot, -1);
    }
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{"Too many Windows ! "});
    const ImageWindowState& kept = *state.imageSlots.At(89);
    EXPECT_EQ(kept.waveRe, last.waveRe);
    EXPECT_EQ(kept.optics.tem.defocus, last.optics.tem.defocus);
    EXPECT_EQ(kept.beams.h, last.beams.h);
    EXPECT_EQ(kept.maxIntensity, last.maxIntensity);
    EXPECT_EQ(state.lastImageSlot, 3);
    EXPECT_EQ(state.imageSlots.OpenCount(), ImageWindowSlots::kSlots);
}

TEST_F(Imaging, ChangedVoltageIsReportedAndTheWindowsOwnConditionsUsed)
{
    WeakPhaseObject w(32, 0.05, 2, 0, 0.01);
    DiffractionImagingState state;
    ImagingAppInputs in = AppInputs(w.in, 1);
    // Any sigma differing from the wave's own sigma counts as a changed voltage.
    in.sigma = 6.5e-4;  // the application moved to another voltage
    const CalcImageOutcome out = Calc_Image(w.in, state, in, app);
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{"Ignored the kv changed !!"});
    const ImageWindowState& img = *state.imageSlots.At(out.slot);
    EXPECT_TRUE(out.imageValid);
    // The window's constants come from the wave's conditions at 200 kV, not from the application's
    // sigma.
    EXPECT_EQ(img.optics.constants.voltage, 200000.0);
    EXPECT_EQ(img.optics.constants.lambda, w.in.tem.wavelength);
    EXPECT_DOUBLE_EQ(img.optics.constants.chromaticFactor, (1 + 200.0 / 511.0) / (1 + 200.0 / 1022.0));
    EXPECT_EQ(img.sigma, w.in.sigma);
    EXPECT_EQ(img.name, "weak");
    // dispSize is taken from imageWindowSize in the inputs.
    EXPECT_EQ(img.dispSize, 64);
}

TEST_F(Imaging, PhasePlateSettingsComeFromTheApplication)
{
    WeakPhaseObject w(32, 0.05, 2, 0, 0.01);
    DiffractionImagingState state;
    ImagingAppInputs in = AppInputs(w.in, 1);
    in.phasePlatePhase = 1.570796;
    in.phasePlateRadius = -0.3;  // negative radius -> 0
    in.phasePlateFringe = 0.2;
    in.phasePlateFringeFactor = 0.4;
    in.phasePlateOn = 0;
    const CalcImageOutcome out = Calc_Image(w.in, state, in, app);
    const ImageWindowState& img = *state.imageSlots.At(out.slot);
    // The panel stores the phase divided by pi, using the 3.141592 shown in this expectation.
    EXPECT_DOUBLE_EQ(img.panel.ppPhase, 1.570796 / 3.141592);
    EXPECT_EQ(img.panel.ppRadius, 0.0);
    EXPECT_EQ(img.panel.ppFringe, 0.2);
    EXPECT_EQ(img.panel.ppFringeFactor, 0.4);
    // Calc_Image writes the clamped radius and the fringe back into the wave input's conditions as
    // well as the window's.
    EXPECT_EQ(w.in.tem.phasePlateR, 0.0);
    EXPECT_EQ(w.in.tem.phasePlateF, 0.2);
    EXPECT_EQ(img.optics.tem.phasePlateF, 0.2);
    EXPECT_EQ(state.phasePlateActive, 0);
    // The constant used for imaging multiplies the panel value by pi again, so the plate phase
    // returns to radians.
    EXPECT_NEAR(img.optics.constants.phasePlatePhase, 1.570796 / 3.141592 * 3.1415926535, 1e-15);
}

TEST_F(Imaging, BatchCopiesTheStoredAberrationsWithTheirUnits)
{
    ImagingAberrations s;
    // df, Cs and Cc are left out of the copy. On the way back, they are taken from the window's
    // own conditions instead.
    s.df = -77.0; s.Cs = 5e6; s.Cc = 2e7;  // not taken
    s.C5 = 3e7; s.A2 = 12.5; s.A3 = 2.5e4; s.A4 = 1.5e4; s.A5 = 4e7; s.A6 = 6e7; s.B2 = 7e3; s.S3 = 9e3;
    s.D4 = 2e7; s.B4 = 8e6; s.T6 = 1e7; s.tilt = 1.2e-3;
    s.A2az = 0.1; s.A3az = 0.2; s.A4az = 0.3; s.A5az = 0.4; s.A6az = 0.5; s.B2az = 0.6; s.S3az = 0.7; s.D4az = 0.8;
    s.B4az = 0.9; s.T6az = 1.0; s.tiltAz = 1.1;
    ImageWindowState img;
    Copy_Aberrations(img, s);
    // Panel units: C5 3e7 becomes 3 (the stored value divided by 1e7), A3 and B2 are divided by
    // 1e4, tilt 1.2e-3 becomes 1.2, and azimuths change from radians to degrees.
    EXPECT_FLOAT_EQ(img.panel.C5, 3.0f);    // mm
    EXPECT_FLOAT_EQ(img.panel.A2, 12.5f);   // angstrom
    EXPECT_FLOAT_EQ(img.panel.A3, 2.5f);    // micrometres
    EXPECT_FLOAT_EQ(img.panel.B2, 0.7f);
    EXPECT_FLOAT_EQ(img.panel.D4, 2.0f);    // mm
    EXPECT_FLOAT_EQ(img.panel.tilt, 1.2f);  // mrad
    EXPECT_FLOAT_EQ(img.panel.T6az, static_cast<float>(1.0 * 180.0 / kPi));
    // Back through the panel conversion: the same set, defocus, Cs and Cc from the condition.
    img.optics.tem.defocus = -10.0;
    img.optics.tem.cs = 1e7;
    // Converting back must reproduce each stored value to a relative 1e-6. No value in the set is
    // zero, so no tolerance collapses to 0.
    Load_Imaging_Conditions(img.optics, img.panel);
    const ImagingAberrations& a = img.optics.aberr;
    const double back[] = {a.C5, a.A2, a.A3, a.A4, a.A5, a.A6, a.B2, a.S3, a.D4, a.B4, a.T6, a.tilt,
                           a.A2az, a.A3az, a.A4az, a.A5az, a.A6az, a.B2az, a.S3az, a.D4az, a.B4az, a.T6az, a.tiltAz};
    const double orig[] = {s.C5, s.A2, s.A3, s.A4, s.A5, s.A6, s.B2, s.S3, s.D4, s.B4, s.T6, s.tilt,
                           s.A2az, s.A3az, s.A4az, s.A5az, s.A6az, s.B2az, s.S3az, s.D4az, s.B4az, s.T6az, s.tiltAz};
    for (std::size_t i = 0; i < std::size(back); ++i)
        EXPECT_NEAR(back[i], orig[i], 1e-6 * std::fabs(orig[i])) << i;
    EXPECT_EQ(a.df, -10.0);
    EXPECT_EQ(a.Cs, 1e7);
}

TEST_F(Imaging, LowerAmorphousLayerMovesTheFocusTermsOnly)
{
    WeakPhaseObject w(32, 0.05, 2, 0, 0.01);
    DiffractionImagingState state;
    ImagingAppInputs in = AppInputs(w.in, 1);
    // A 40 A lower amorphous layer shifts the effective defocus used in the focus terms by -40.
    in.lowerAmorphousThickness = 40.0f;
    const CalcImageOutcome out = Calc_Image(w.in, state, in, app);
    const ImageOptics& o = state.imageSlots.At(out.slot)->optics;
    EXPECT_EQ(o.aberr.df, w.in.tem.defocus);
    // The gradient coefficient uses (df - 40) l, while aberr.df keeps the unshifted defocus.
    EXPECT_NEAR(o.constants.gradCoef[kGradDf], (w.in.tem.defocus - 40.0) * w.in.tem.wavelength, 1e-12);
    EXPECT_NEAR(o.constants.chiCoef[kChiDf], 3.1415926535 * (w.in.tem.defocus - 40.0) * w.in.tem.wavelength, 1e-12);
    // gpuCoef[2] is the float copy of the chi defocus coefficient used by the GPU path.
    EXPECT_FLOAT_EQ(o.gpuCoef[2], static_cast<float>(o.constants.chiCoef[kChiDf]));
    // Set_Defocus moves the recorded defocus as well.
    ImageOptics d = o;
    // Set_Defocus updates the recorded defocus, the conditions and the GPU gradient entry
    // together.
    Set_Defocus(d, -250.0);
    EXPECT_EQ(d.aberr.df, -250.0);
    EXPECT_EQ(d.tem.defocus, -250.0);
    EXPECT_FLOAT_EQ(d.gpuCoef[5], static_cast<float>(-250.0 * w.in.tem.wavelength));
}

TEST(ImageWindowPlacement, TenPixelsBelowAndRightWithTheFrame)
{
    // W is 520 by 550 and its client area C is 512 by 512, so the frame adds 8 horizontally and 38
    // vertically.
    const ScreenRect W{110, 220, 630, 770}, C{0, 0, 512, 512}, P{100, 200, 1600, 1000};
    // Left is 110 - 100 + 10 = 20 and top is 220 - 200 + 10 = 30: ten pixels right and below,
    // relative to P. The 256 client area is enlarged by the same frame.
    const ScreenRect r = ImageWindowRect(W, C, P, 256);
    EXPECT_EQ(r.left, 20);
    EXPECT_EQ(r.top, 30);
    EXPECT_EQ(r.right, 20 + 256 + 8);
    EXPECT_EQ(r.bottom, 30 + 256 + 38);
}

TEST(ImagingGpuFailure, FailedAllocationIsReportedAndNoImageShown)
{
    // This test does not use the fixture. Its only device fails every allocation, and its
    // application is never registered.
    gpuhost::EmulatedDevice broken;
    broken.allocationFails = true;
    EmulatedDevices devices{std::vector<gpuhost::EmulatedDevice>{broken}};
    CHavrelApp app;
    WeakPhaseObject w(32, 0.05, 2, 0, 0.1);
    DiffractionImagingState state;
    ImagingAppInputs in = AppInputs(w.in, 0);
    Messages().Clear();
    // A TCC request, so the failure comes from the GPU allocation.
    const CalcImageOutcome out = Calc_Image(w.in, state, in, app);
    EXPECT_FALSE(out.imageValid);
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{"GPU memory over flow!!"});
    // The window is still opened in a slot, and it holds an all-zero image with zero maxIntensity.
    const ImageWindowState& img = *state.imageSlots.At(out.slot);
    EXPECT_EQ(img.maxIntensity, 0.0);
    for (float v : img.waveRe)
        ASSERT_EQ(v, 0.0f);
    gpuError_t error = gpuSuccess;
    ImageWindowState copy = img;
    // The error pointer receives the allocation failure from a direct call as well.
    EXPECT_FALSE(Calc_Image_Tcc_Gpu(copy, &error));
    EXPECT_EQ(error, gpuErrorMemoryAllocation);
    gpuhost::TakeCheckReports();
}

TEST_F(Imaging, SeriesTccSpectrumIsThePairSumWithTheTrueDotProduct)
{
    // Oblique grid with a* != b*: the spatial damping of a pair needs
    // |D_a g_a - D_b g_b|^2 with the real dot product g_a . g_b.
    const int n = 32;
    // Five beams with arbitrary complex amplitudes, placed at wrapped grid positions.
    std::vector<float> re(n * n, 0.0f), im(n * n, 0.0f);
    const int hs[] = {0, 2, -1, 3, 1}, ks[] = {0, 1, 3, -2, -3};
    const float amp[][2] = {{0.9f, 0.0f}, {0.1f, -0.2f}, {-0.15f, 0.05f}, {0.05f, 0.12f}, {0.2f, 0.1f}};
    for (int b = 0; b < 5; ++b) {
        const std::size_t p = static_cast<std::size_t>(((ks[b] + n) % n) * n + (hs[b] + n) % n);
        re[p] = amp[b][0];
        im[p] = amp[b][1];
    }
    DiffractionWaveInput in;
    in.waveRe = re.data();
    in.waveIm = im.data();
    in.nx = in.ny = n;
    // a* = 0.06, b* = 0.09 and gamma* = 60 degrees, so the g_a . g_b term of the metric changes
    // the damping.
    in.dx = 0.06;
    in.dy = 0.09;
    in.cosGammaStar = 0.5;
    in.sinGammaStar = std::sqrt(0.75);
    in.tem.wavelength = 0.0250793;
    ApertureBeams beams;
    Select_Aperture_Beams(in, 0.5, 1e-6, beams);
    ASSERT_EQ(beams.count, 5);
    ImageWindowState img;
    img.nx = img.ny = n;
    // The constants are set directly, with C5 added, so Calc_Image_Tcc_Gpu runs on this window
    // without the "Image" flow.
    ImageOptics& o = img.optics;
    o.constants.lambda = 0.0250793;
    o.constants.voltage = 200000.0;
    o.constants.chromaticFactor = ChromaticFactor(200000.0);
    o.constants.alpha = 1.5e-3;
    o.constants.energySpread = 1.0;
    o.aberr.df = -400.0;
    o.aberr.Cs = 1.2e7;
    o.aberr.C5 = 5e8;
    o.aberr.Cc = 1.4e7;
    o.aStar = in.dx;
    o.bStar = in.dy;
    o.cosGammaStar = in.cosGammaStar;
    o.sinGammaStar = in.sinGammaStar;
    Prepare_Imaging_Constants(o);
    // h and k are copied first because the series kernel releases the beam list.
    const std::vector<int> bh = beams.h, bk = beams.k;
    ASSERT_TRUE(Calc_Image_Tcc_Gpu(in, beams, img));

    const double l = o.constants.lambda, l2 = l * l;
    const double spatial = kPi * kPi * 1.5e-3 * 1.5e-3 / l2;
    // The temporal coefficient is taken from the prepared constants, so this check tests the
    // spatial damping against an independent formula.
    const double temporal = o.constants.temporalCoef;
    std::vector<std::complex<double>> expected(static_cast<std::size_t>(n * n));
    // Only pairs a < b are summed, each counted twice to cover the reversed pair. Pairs with the
    // same (dh, dk) add into one cell.
    for (int a = 0; a < 5; ++a)
        for (int b = a + 1; b < 5; ++b) {
            auto vec = [&](int i) {
                const double h = bh[static_cast<std::size_t>(i)], k = bk[static_cast<std::size_t>(i)];
                return std::array<double, 2>{h * in.dx * in.sinGammaStar, h * in.dx * in.cosGammaStar + k * in.dy};
            };
            auto psi = [&](int i) {
                const std::size_t p = static_cast<std::size_t>(((bk[static_cast<std::size_t>(i)] + n) % n) * n +
                                                               (bh[static_cast<std::size_t>(i)] + n) % n);
                return std::complex<double>(re[p], im[p]);
            };
            const auto ga = vec(a), gb = vec(b);
            const double qa = ga[0] * ga[0] + ga[1] * ga[1], qb = gb[0] * gb[0] + gb[1] * gb[1];
            // chi has a C5 term (pi/3) C5 l^5 g^6 on top of the defocus and Cs terms. D is the chi
            // gradient coefficient matching it.
            auto chi = [&](double q) { return kPi * (-400.0) * l * q + kPi / 2 * 1.2e7 * l * l2 * q * q + kPi / 3 * 5e8 * l2 * l2 * l * q * q * q; };
            auto D = [&](double q) { return -400.0 * l + 1.2e7 * l * l2 * q + 5e8 * l2 * l2 * l * q * q; };
            const double sx = D(qa) * ga[0] - D(qb) * gb[0], sy = D(qa) * ga[1] - D(qb) * gb[1];
            const double E = std::exp(-spatial * (sx * sx + sy * sy) - temporal * (qa - qb) * (qa - qb));
            const std::complex<double> term = 2.0 * E * std::polar(1.0, chi(qa) - chi(qb)) * psi(a) * std::conj(psi(b));
            const int dh = bh[static_cast<std::size_t>(a)] - bh[static_cast<std::size_t>(b)];
            const int dk = bk[static_cast<std::size_t>(a)] - bk[static_cast<std::size_t>(b)];
            expected[static_cast<std::size_t>(((dk + n) % n) * n + (dh + n) % n)] += term;
        }
    double worst = 0.0, largest = 0.0;
    // Element 0 is left out of this comparison because it holds the aperture intensity, which is
    // checked on its own below.
    for (std::size_t p = 1; p < expected.size(); ++p) {
        worst = std::max(worst, std::abs(expected[p] - std::complex<double>(img.waveRe[p], img.waveIm[p])));
        largest = std::max(largest, std::abs(expected[p]));
    }
    // A nonzero largest term ensures the damping and phases actually produce spectrum values worth
    // comparing.
    EXPECT_GT(largest, 0.05);
    EXPECT_LT(worst, 2e-6);
    EXPECT_NEAR(img.waveRe[0], beams.apertureIntensity, 1e-6);
}
