// The elastic wave of the STEM scan is not depleted by the absorptive
// potential (a thin-specimen approximation): the thermal-diffuse signal
// comes on top of an elastic wave that keeps its whole current. For the
// thicknesses simulated here the annular-detector signal plus the
// thermal-diffuse signal must still stay below the probe current. The probe
// is carried through the stored slices by a double-precision multislice
// written here.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "havrel/core/element_tables.h"
#include "havrel/gpu/device_array.h"
#include "havrel/multislice/stem_specimen_potential.h"
#include "havrel/probe/probe_optics.h"
#include "havrel/probe/stem_probe_wave.h"
#include "tests/gpu/fft_reference.h"
#include "tests/gpu/runtime/emulated_devices.h"
#include "tests/support/device_table.h"

using namespace orvane_test;

namespace {

constexpr double kPi = 3.14159265358979323846;
using Complex = std::complex<double>;

using Table = orvane_test::ScopedDeviceTable;

// Unscaled, sum a(x) exp(sign 2 pi i k.x / n) over an n x n image.
void Fft2D(std::vector<Complex>& a, int n, int sign)
{
    for (int j = 0; j < n; ++j)
        orvane_test::Radix2Dft(a.data() + static_cast<std::ptrdiff_t>(j) * n, n, 1, sign);
    for (int i = 0; i < n; ++i)
        orvane_test::Radix2Dft(a.data() + i, n, n, sign);
}

double Intensity(const std::vector<Complex>& a)
{
    double s = 0.0;
    for (const Complex& c : a)
        s += std::norm(c);
    return s;
}

} // namespace

struct ColumnCase {
    const char* name;
    const char* element;
    float debyeB;
    double spacing;  // A between atoms along the beam
    int atoms;
};

class StemAbsorptionBudget : public ::testing::TestWithParam<ColumnCase> {};

TEST_P(StemAbsorptionBudget, DetectorAndThermalDiffuseSignalsStayBelowTheCurrent)
{
    const ColumnCase column = GetParam();
    EmulatedDevices devices(1);
    Table table(1);
    const int n = 128;
    const std::size_t pixels = static_cast<std::size_t>(n) * n;
    const ClusterBox box{12.0, 12.0, column.spacing * column.atoms};
    const double dz = column.spacing, lambda = 0.0250793, sigma = 7.2884e-4;

    // A column of atoms along the beam, one slice per atom, probed on the column.
    std::vector<ClusterSpecies> species(1);
    SetElementName(species[0].record, column.element);
    species[0].record.occupancy = 1.0f;
    species[0].record.debyeB = column.debyeB;
    for (int k = 0; k < column.atoms; ++k)
        species[0].positions.push_back({0.5f, 0.5f, static_cast<float>((0.5 + k) / column.atoms)});
    float zmin = 1e10f, zmax = -1e10f;
    SortAtomsByZ(species, box, 0, zmin, zmax);
    ElementLookup tables;
    StemSpecimenJob job;
    job.species = &species;
    job.tables = &tables;
    job.box = box;
    job.grid = ClusterGridForBox(box, n, n);
    job.cellArea = box.a * box.b;
    job.sigma = sigma;
    job.lambda = lambda;
    job.voltage = 200000.0;
    job.dz = dz;
    job.nSlices = column.atoms;
    job.startDepth = zmax - dz / 2.0;  // boundaries half way between the atoms
    job.atomTotal = column.atoms;
    job.detectorInner = 50.0;
    job.detectorOuter = 150.0;
    const int S = job.nSlices;
    DeviceArray<float> transRe(S * pixels), transIm(S * pixels), absPot(S * pixels);
    StemStoredSlices stacks(transRe.get(), transIm.get(), absPot.get(), S, n, sigma);
    const StemBuildResult built = BuildComplexPotentialGpu(job, table.t, stacks, 1.0);
    ASSERT_EQ(built.status, StemPotentialStatus::Ok);
    std::vector<float> tr(S * pixels), ti(S * pixels), w(S * pixels);
    ASSERT_EQ(transRe.Download(tr.data(), tr.size()), gpuSuccess);
    ASSERT_EQ(transIm.Download(ti.data(), ti.size()), gpuSuccess);
    ASSERT_EQ(absPot.Download(w.data(), w.size()), gpuSuccess);

    // The probe on the column.
    ProbeParameters p;
    p.m_n = n;
    p.m_voltage = 200000.0f;
    p.m_lambda = static_cast<float>(lambda);
    p.m_alpha = 22.0f;
    p.m_Cs = 0.0f;
    p.m_df = 0.0f;
    p.m_sourceFwhm = 0.5f;
    Reduce_Aberration_Coefficients(p);
    Update_Aberration_Flags(p);
    const float dk = static_cast<float>(1.0 / box.a);
    std::vector<float> re(pixels), im(pixels);
    Build_Probe_Wave(p, re.data(), im.data(), dk, dk, 6.0f, 6.0f, 1);
    std::vector<Complex> wave(pixels);
    for (std::size_t k = 0; k < pixels; ++k)
        wave[k] = Complex(re[k], im[k]);
    const double current = Intensity(wave);
    ASSERT_GT(current, 0.0);
    // Into real space as the scan does (the unscaled forward transform): the probe sits at (6, 6) A.
    Fft2D(wave, n, +1);
    std::size_t brightest = 0;
    for (std::size_t k = 0; k < pixels; ++k)
        if (std::norm(wave[k]) > std::norm(wave[brightest]))
            brightest = k;
    EXPECT_EQ(brightest, static_cast<std::size_t>((n / 2) * n + n / 2));

    auto freq = [](int i) { return i < n / 2 ? i : i - n; };
    const double kIn = job.detectorInner * 1e-3 / lambda, kOut = job.detectorOuter * 1e-3 / lambda;
    double tds = 0.0, adf = 0.0;
    const double tau = 2.0 * sigma / static_cast<double>(pixels);
    for (int s = 0; s < built.slicesBuilt; ++s) {
        const std::size_t at = static_cast<std::size_t>(s) * pixels;
        for (std::size_t k = 0; k < pixels; ++k) {
            tds += tau * std::norm(wave[k]) * w[at + k];
            wave[k] *= Complex(tr[at + k], ti[at + k]);
        }
        Fft2D(wave, n, +1);
        for (Complex& c : wave)
            c /= static_cast<double>(pixels);
        // The elastic wave keeps its whole current: nothing is taken out for the absorption.
        ASSERT_NEAR(Intensity(wave), current, 1e-4 * current) << "slice " << s;
        adf = 0.0;
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                const double kx = freq(i) * (1.0 / box.a), ky = freq(j) * (1.0 / box.b);
                const double kk = std::sqrt(kx * kx + ky * ky);
                if (kk >= kIn && kk <= kOut)
                    adf += std::norm(wave[static_cast<std::size_t>(j * n + i)]);
            }
        // Signals after this thickness.
        EXPECT_GT(tds, 0.0);
        EXPECT_LT(adf + tds, current) << "thickness " << (s + 1) * dz << " A";
        if (s + 1 < built.slicesBuilt) {
            for (int j = 0; j < n; ++j)
                for (int i = 0; i < n; ++i) {
                    const double kx = freq(i) / box.a, ky = freq(j) / box.b;
                    wave[static_cast<std::size_t>(j * n + i)] *= std::polar(1.0, kPi * lambda * dz * (kx * kx + ky * ky));
                }
            Fft2D(wave, n, -1);
        }
    }
    // At these angles the heavy column's signal is mostly thermal diffuse.
    EXPECT_GT(adf, 0.0);
    EXPECT_GT(tds, 0.05 * current);
    EXPECT_GT(tds, adf);
    ASSERT_EQ(built.slicesBuilt, column.atoms);
    for (int s = 0; s < column.atoms; ++s)
        EXPECT_EQ(built.placedAfterSlice[static_cast<std::size_t>(s)], s + 1);
}

// Columns of the anchor specimens' heavy atoms at their own spacing along the
// beam: 39 A of Sr in SrTiO3 [001] and 20 A of Au [001].
INSTANTIATE_TEST_SUITE_P(Columns, StemAbsorptionBudget,
                         ::testing::Values(ColumnCase{"Strontium", "Sr", 0.6f, 3.905, 10},
                                           ColumnCase{"Gold", "Au", 0.6f, 4.08, 5}),
                         [](const ::testing::TestParamInfo<ColumnCase>& i) { return std::string(i.param.name); });
