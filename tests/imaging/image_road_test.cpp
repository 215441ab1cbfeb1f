// The crystal road without windows: Si [110] at 200 kV, structure factors,
// the cluster record, Diff(MSS) and the first image of the diffraction
// record, compared with an image made here in double precision from the
// same structure factors: the projected potential by an inverse transform,
// a multislice of our own (N + 1 transmissions, N band-limited
// propagations), then coherent imaging (the beams inside the aperture times
// exp(+i chi), chi = pi lambda df g^2 + pi/2 Cs lambda^3 g^4, inverse
// transform, |psi|^2).

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <vector>

#include "havrel/core/havrel_app.h"
#include "havrel/gpu/structure_factors.h"
#include "havrel/imaging/crystal_diffraction_run.h"
#include "havrel/imaging/image_control.h"
#include "havrel/multislice/cluster_specimen.h"
#include "havrel/multislice/crystal_grating.h"
#include "tests/gpu/fft_reference.h"
#include "tests/gpu/runtime/emulated_devices.h"

namespace {

using cd = std::complex<double>;
constexpr double kPi = 3.14159265358979323846;

// The program's convention: forward exp(+2 pi i k x / N) / (nx ny), inverse exp(-...) unscaled.
void Fft2(std::vector<cd>& a, int nx, int ny, bool forward) { orvane_test::Radix2Dft2D(a, nx, ny, forward); }

class Road : public ::testing::Test {
protected:
    Road()
    {
        BuildGpuDeviceTable(app, 1);
        SetHavrelApp(&app);
    }
    ~Road() override
    {
        SetHavrelApp(nullptr);
        ReleaseGpuDeviceTable(app);
    }
    orvane_test::EmulatedDevices devices{1};
    CHavrelApp app;
};

} // namespace

TEST_F(Road, Silicon110ImageMatchesAnIndependentMultisliceAndImaging)
{
    SetSiliconModel(app);
    app.zoneAxis[0] = 1, app.zoneAxis[1] = 1, app.zoneAxis[2] = 0;
    app.scatteringFactors = 1;
    app.nx = app.ny = 64;
    app.tem.accVoltage = 200000.0;
    app.CalcElectronWavelength();
    app.thickness = 40.0;
    StructureFactorMap map;
    ASSERT_EQ(ComputeStructureFactors(app, map), gpuSuccess);
    ClusterSpecimen s;
    ASSERT_TRUE(MakeSpecimenFromStructureFactors(map, app, s));
    ASSERT_TRUE(TakeStructureFactorPotential(s, app));

    DiffractionRecord d;
    FillDiffractionRecord(s, app, 0, d);
    ASSERT_TRUE(RunDiffMss(s, d, app, app.fftMethod));
    const int N = d.propagations;
    ASSERT_EQ(N, static_cast<int>(40.0 / d.sliceThickness));
    ASSERT_GE(N, 4);

    const double df = -420.0, cs = 1.2e7, aperture = 0.9;
    d.tem.defocus = df;
    d.tem.cs = cs;
    d.tem.objAperture = aperture;
    d.tem.convergence = 0.0;
    d.tem.energySpread = 0.0;
    DiffractionImagingState state;
    ImagingAppInputs inputs = ImagingAppInputs::FromSettings(app);
    inputs.cutOffIntensity = 0.0;
    inputs.cpuImaging = 1;
    const CalcImageOutcome out = FormFirstImage(d, state, app, inputs, app);
    ASSERT_TRUE(out.imageValid);
    const ImageWindowState* img = state.imageSlots.At(out.slot);
    ASSERT_NE(img, nullptr);
    const double radius = img->optics.tem.objAperture;
    ASSERT_NEAR(radius, aperture, 1e-9);  // within the grid's limit

    // The independent path.
    const int nx = map.nx, ny = map.ny;
    const std::size_t n = static_cast<std::size_t>(nx) * ny;
    std::vector<cd> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = cd(map.reF[i], map.imF[i]);
    Fft2(v, nx, ny, false);  // V up to 47.87774 / Omega
    const double scale = app.sigma * 47.87774 * d.sliceThickness / map.cellVolume;
    std::vector<cd> t(n);
    for (std::size_t i = 0; i < n; ++i)
        t[i] = std::exp(cd(0.0, -scale * v[i].real()));
    const double g1 = d.axisX.step, g2 = d.axisY.step, cg = d.cosGammaStar, lambda = d.tem.wavelength;
    const double kmax = std::min(nx * g1, ny * g2) / 3.0;
    auto k2At = [&](int x, int y) {
        const int i = x < nx / 2 ? x : x - nx, j = y < ny / 2 ? y : y - ny;
        const double kx = i * g1, ky = j * g2;
        return kx * kx + ky * ky + 2 * cg * kx * ky;
    };
    std::vector<cd> psi = t;
    for (int p = 0; p < N; ++p) {
        Fft2(psi, nx, ny, true);
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x) {
                const double k2 = k2At(x, y);
                cd& a = psi[static_cast<std::size_t>(y) * nx + x];
                a = k2 < kmax * kmax ? a * std::exp(cd(0.0, kPi * lambda * d.sliceThickness * k2)) : cd(0.0);
            }
        Fft2(psi, nx, ny, false);
        for (std::size_t i = 0; i < n; ++i)
            psi[i] *= t[i];
    }
    Fft2(psi, nx, ny, true);
    // The multislice agrees beam by beam.
    double worstBeam = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        worstBeam = std::max(worstBeam, std::abs(psi[i] - cd(d.waveRe[i], d.waveIm[i])));
    EXPECT_LT(worstBeam, 2e-3);

    int beams = 0;
    for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x) {
            const double g2v = k2At(x, y);
            cd& a = psi[static_cast<std::size_t>(y) * nx + x];
            if (g2v < radius * radius) {
                ++beams;
                const double chi = kPi * lambda * df * g2v + kPi / 2 * cs * lambda * lambda * lambda * g2v * g2v;
                a *= std::exp(cd(0.0, chi));
            } else {
                a = 0.0;
            }
        }
    EXPECT_EQ(beams, img->beams.count);
    // The same spectrum with the opposite sign of chi: an image the check
    // must tell apart (the comparison below is not blind to the sign).
    std::vector<cd> flipped = psi;
    for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x) {
            const double g2v = k2At(x, y);
            const double chi = kPi * lambda * df * g2v + kPi / 2 * cs * lambda * lambda * lambda * g2v * g2v;
            flipped[static_cast<std::size_t>(y) * nx + x] *= std::exp(cd(0.0, -2.0 * chi));
        }
    Fft2(flipped, nx, ny, false);
    Fft2(psi, nx, ny, false);
    double sum = 0.0, diff2 = 0.0, lo = 1e9, hi = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double ref = std::norm(psi[i]);
        sum += ref;
        diff2 += (ref - img->waveRe[i]) * (ref - img->waveRe[i]);
        lo = std::min(lo, ref);
        hi = std::max(hi, ref);
    }
    const double mean = sum / n, rms = std::sqrt(diff2 / n);
    double wrong2 = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        wrong2 += (std::norm(flipped[i]) - img->waveRe[i]) * (std::norm(flipped[i]) - img->waveRe[i]);
    EXPECT_GT(std::sqrt(wrong2 / n), 0.05 * mean);
    EXPECT_LT(rms, 0.01 * mean) << "rms " << rms << " mean " << mean;
    std::printf("image rms difference %.3g of the mean %.4g (contrast %.3g..%.3g)\n", rms / mean, mean, lo, hi);
    EXPECT_GT(hi - lo, 0.2 * mean);  // a real contrast, not a flat image

    // The TCC path (no envelopes here) gives the same image.
    inputs.cpuImaging = 0;
    const CalcImageOutcome tcc = FormFirstImage(d, state, app, inputs, app);
    ASSERT_TRUE(tcc.imageValid);
    ASSERT_NE(tcc.slot, out.slot);
    const ImageWindowState* viaTcc = state.imageSlots.At(tcc.slot);
    double tccDiff2 = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        tccDiff2 += (std::norm(psi[i]) - viaTcc->waveRe[i]) * (std::norm(psi[i]) - viaTcc->waveRe[i]);
    EXPECT_LT(std::sqrt(tccDiff2 / n), 0.01 * mean);

    // The display shows the image: every grey level from the same mapping.
    ASSERT_EQ(img->display.size(), static_cast<std::size_t>(img->dispSize) * img->dispSize);
    EXPECT_EQ(img->title, d.name + d.name2 + " df=-420 T= 40. kv=200.");
    EXPECT_EQ(d.name2, " [110]");
}
