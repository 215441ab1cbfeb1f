// Absorptive (thermal-diffuse) maps of the STEM and CBED builders on an
// emulated device, against direct double-precision convolutions written
// here and against the detector-export maps.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "havrel/core/element_tables.h"
#include "havrel/core/havrel_app.h"
#include "havrel/gpu/device_array.h"
#include "havrel/gpu/fft_front_ends.h"
#include "havrel/gpu/form_factor_maps.h"
#include "havrel/multislice/absorptive_potential.h"
#include "tests/gpu/runtime/emulated_devices.h"
#include "tests/support/device_table.h"
#include "tests/support/recording_message_sink.h"

using namespace orvane_test;

namespace {

using Table = orvane_test::ScopedDeviceTable;

Element Species(const char* name, float occupancy, float debyeB, int32_t parametrisation)
{
    // Builds a test record from a name, occupancy and Debye B, then asks an ElementLookup to
    // refresh it for the chosen parametrisation; the positive-result check makes an unknown name
    // fail the test at once instead of yielding an empty record.
    Element e{};
    SetElementName(e, name);
    e.occupancy = occupancy;
    e.debyeB = debyeB;
    ElementLookup tables;
    EXPECT_GT(tables.RefreshSiteRecord(e, parametrisation), 0);
    return e;
}

// Doyle-Turner or Weickenmeier-Kohl factor of the record in double (times occupancy).
double Factor(const Element& e, int32_t parametrisation, double s)
{
    // Parametrisation 1 sums four Gaussians from dtA/dtB; any other value uses the six wkA/wkB
    // terms A (1 - exp(-B s^2)) / s^2.
    const double s2 = s * s;
    double f = 0.0;
    if (parametrisation == 1) {
        for (int k = 0; k < 4; ++k)
            f += static_cast<double>(e.dtA[k]) * std::exp(-static_cast<double>(e.dtB[k]) * s2);
    } else if (s2 < 1e-12) {
        // Near s = 0 the term (1 - exp(-B s^2)) / s^2 tends to B, so the limit A * B replaces a
        // division by almost zero.
        for (int i = 0; i < 6; ++i)
            f += static_cast<double>(e.wkA[i]) * e.wkB[i];
    } else {
        for (int i = 0; i < 6; ++i)
            f += static_cast<double>(e.wkA[i]) * (1.0 - std::exp(-static_cast<double>(e.wkB[i]) * s2)) / s2;
    }
    return static_cast<double>(e.occupancy) * f;
}

// 2 h / (m0 v) 1e10 in double with today's constants.
double Prefactor(double volts)
{
    // Relativistic speed from the voltage: gamma = 1 + eU / (m0 c^2), v = c sqrt(1 - 1 / gamma^2);
    // the factor 1e10 turns metres into angstroms, about 0.0594 at 200 kV.
    const double h = 6.62607015e-34, m0 = 9.1093837015e-31, c = 299792458.0, e = 1.602176634e-19;
    const double gamma = 1.0 + volts * e / (m0 * c * c);
    const double v = c * std::sqrt(1.0 - 1.0 / (gamma * gamma));
    return 2.0 * h / (m0 * v) * 1e10;
}

// The map by its definition: direct circular convolutions over the n x n
// grid of the oblique reciprocal cell, area element dkx dky sin(gamma*) / 4.
std::vector<double> DirectMap(const Element& e, int32_t param, const ClusterGrid& g, double sMin, double sMax,
                              double volts)
{
    const int n = g.nx;
    // Maps a grid index to its signed frequency in FFT order: for n = 32, index 15 stays 15, 16
    // becomes -16 and 31 becomes -1.
    auto freq = [n](int i) { return i < n / 2 ? i : i - n; };
    std::vector<double> s(static_cast<std::size_t>(n * n)), f(s.size()), fm(s.size());
    std::vector<char> in(s.size());
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const double x = freq(i) * g.dkx, y = freq(j) * g.dky;
            const std::size_t k = static_cast<std::size_t>(j * n + i);
            // s is half the length of the reciprocal vector on the oblique cell, which is why the
            // area element below carries a factor 1/4 (d^2 s = d^2 k / 4).
            s[k] = 0.5 * std::sqrt(x * x + y * y + 2.0 * x * y * g.cosGammaStar);
            f[k] = Factor(e, param, s[k]);
            // fm is the factor damped by the Debye-Waller term exp(-B s^2); in marks pixels inside
            // the closed band [sMin, sMax].
            fm[k] = f[k] * std::exp(-static_cast<double>(e.debyeB) * s[k] * s[k]);
            in[k] = s[k] >= sMin && s[k] <= sMax;
        }
    // The transforms of the maps are used by their real parts only, which is
    // the transform of the map made symmetric under k -> -k (wrapped on the
    // grid). On an oblique cell the two differ on the Nyquist row and column.
    auto symmetric = [n](const std::vector<double>& m) {
        std::vector<double> out(m.size());
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
                out[static_cast<std::size_t>(j * n + i)] =
                    0.5 * (m[static_cast<std::size_t>(j * n + i)] +
                           m[static_cast<std::size_t>(((n - j) % n) * n + (n - i) % n)]);
        return out;
    };
    // fD and fmD keep the two factors only inside the band, so the map counts scattering only into
    // the detector range.
    std::vector<double> fD(s.size()), fmD(s.size());
    for (std::size_t k = 0; k < s.size(); ++k) {
        fD[k] = in[k] ? f[k] : 0.0;
        fmD[k] = in[k] ? fm[k] : 0.0;
    }
    f = symmetric(f);
    fm = symmetric(fm);
    fD = symmetric(fD);
    fmD = symmetric(fmD);
    // sqrt(1 - cos^2) is sin(gamma*); for a rectangular cell this reduces to dkx dky / 4.
    const double w = g.dkx * g.dky * std::sqrt(1.0 - g.cosGammaStar * g.cosGammaStar) / 4.0;
    std::vector<double> out(s.size());
    for (int gj = 0; gj < n; ++gj)
        for (int gi = 0; gi < n; ++gi) {
            double p = 0.0, q = 0.0;
            for (int kj = 0; kj < n; ++kj)
                for (int ki = 0; ki < n; ++ki) {
                    const std::size_t a = static_cast<std::size_t>(kj * n + ki);
                    // Index of g - k, wrapped; adding n before the modulo keeps it non-negative.
                    // Each output pixel sums over all n^2 pixels, so the reference costs n^4
                    // products.
                    const std::size_t d = static_cast<std::size_t>(((gj - kj + n) % n) * n + (gi - ki + n) % n);
                    p += f[a] * fD[d];
                    q += fmD[a] * fm[d];
                }
            const std::size_t k = static_cast<std::size_t>(gj * n + gi);
            const double B = e.debyeB;
            // The map is prefactor * area * (DW(g) * (f conv fD)(g) - (fmD conv fm)(g)); with B =
            // 0 both convolutions are equal and the map vanishes.
            out[k] = Prefactor(volts) * w * (p * std::exp(-B * s[k] * s[k]) - q);
        }
    return out;
}

// Result of one device build: the builder's return value and the downloaded map.
struct MapRun {
    bool ok = false;
    std::vector<float> map;
};

MapRun Build(const Element& e, const AbsorptiveMapJob& job, GpuDeviceTable& table)
{
    MapRun r;
    const std::size_t n = static_cast<std::size_t>(job.grid.nx) * static_cast<std::size_t>(job.grid.ny);
    DeviceArray<float> dest(n);
    // Written completely: a stale value would show.
    std::vector<float> junk(n, 12345.0f);
    EXPECT_EQ(dest.Upload(junk.data(), n), gpuSuccess);
    // The map is downloaded even when the build fails, so a failed build shows the 12345 fill.
    r.ok = BuildAbsorptivePotentialGpu(dest.get(), e, job, table);
    r.map.assign(n, 0.0f);
    EXPECT_EQ(dest.Download(r.map.data(), n), gpuSuccess);
    return r;
}

double Largest(const std::vector<double>& v)
{
    // Largest absolute value; 0 for an empty vector, which the callers then reject by asserting it
    // positive.
    double m = 0.0;
    for (double x : v)
        m = std::fmax(m, std::fabs(x));
    return m;
}

// No pixel's s lies within 1e-4 of a band edge (the kernel decides the band in float).
void ExpectClearOfEdges(const ClusterGrid& g, double sMin, double sMax)
{
    // Repeats DirectMap's formula for s; only nx is read, so the grid is taken as square.
    const int n = g.nx;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const double x = FftOrderIndex(i, n) * g.dkx, y = FftOrderIndex(j, n) * g.dky;
            const double s = 0.5 * std::sqrt(x * x + y * y + 2.0 * x * y * g.cosGammaStar);
            // An ASSERT here ends only this helper, but the test is still marked failed.
            ASSERT_GT(std::fabs(s - sMin), 1e-4);
            ASSERT_GT(std::fabs(s - sMax), 1e-4);
        }
}

// One parametrised case: the name becomes the test suffix, parametrisation selects the factor
// formula, and cosGammaStar sets the cell shape (0 is rectangular).
struct MapCase {
    const char* name;
    int32_t parametrisation;
    double cosGammaStar;
};

class AbsorptiveMap : public ::testing::TestWithParam<MapCase> {};

} // namespace

TEST(AbsorptivePotential, PrefactorAndAreaElement)
{
    // 2 h / (m0 v) = 2 gamma lambda: 0.0594 A at 200 kV.
    for (double kv : {100.0, 200.0, 300.0})
        EXPECT_NEAR(AbsorptivePrefactor(kv * 1000.0), Prefactor(kv * 1000.0), 2e-5 * Prefactor(kv * 1000.0)) << kv;
    // With cosGammaStar = 0.5, sin = sqrt(0.75) = 0.866, so the area element is 0.2 * 0.25 * 0.866
    // / 4, about 0.01083.
    ClusterGrid g{32, 32, 0.2, 0.25, 0.5};
    EXPECT_NEAR(AbsorptiveAreaElement(g), 0.2 * 0.25 * std::sqrt(0.75) / 4.0, 1e-15);
    g.cosGammaStar = 0.0;
    EXPECT_DOUBLE_EQ(AbsorptiveAreaElement(g), 0.2 * 0.25 / 4.0);
    // 40 mrad at 200 kV: s = 0.02 / 0.0250793.
    EXPECT_NEAR(DetectorScatteringS(40.0, 0.0250793), 0.7974704, 1e-6);
}

TEST_P(AbsorptiveMap, IsTheDirectConvolutionOverTheDetectorRange)
{
    EmulatedDevices devices(1);
    Table table(1);
    const MapCase c = GetParam();
    const Element si = Species("Si", 1.0f, 0.6f, c.parametrisation);
    AbsorptiveMapJob job;
    // 32 x 32 pixels with different steps along the two axes; with the band below, this checks
    // both the oblique geometry and the band edges.
    job.grid = ClusterGrid{32, 32, 1.0 / 6.0, 1.0 / 7.0, c.cosGammaStar};
    job.scatteringFactors = c.parametrisation;
    job.sMin = 0.21f;
    job.sMax = 0.93f;
    job.voltage = 200000.0;
    // The kernel decides band membership in float and the reference in double; keeping every s
    // clear of the edges stops one pixel being counted differently.
    ExpectClearOfEdges(job.grid, job.sMin, job.sMax);
    const MapRun r = Build(si, job, table.t);
    ASSERT_TRUE(r.ok);
    const std::vector<double> direct = DirectMap(si, c.parametrisation, job.grid, job.sMin, job.sMax, job.voltage);
    const double largest = Largest(direct);
    // Guards against a near-zero reference, which would make the relative tolerance below
    // meaningless.
    ASSERT_GT(largest, 1e-4);
    for (std::size_t k = 0; k < direct.size(); ++k)
        ASSERT_NEAR(r.map[k], direct[k], 2e-5 * largest) << k % 32 << ", " << k / 32;
    EXPECT_TRUE(Messages().Texts().empty());
    EXPECT_TRUE(gpuhost::TakeCheckReports().empty());
}

// Two rectangular and oblique Doyle-Turner cells and one oblique Weickenmeier-Kohl cell with a
// negative cosine.
INSTANTIATE_TEST_SUITE_P(Cells, AbsorptiveMap,
                         ::testing::Values(MapCase{"DoyleTurnerRectangular", 1, 0.0},
                                           MapCase{"DoyleTurnerOblique", 1, 0.5},
                                           MapCase{"WeickenmeierKohlOblique", 2, -0.3}),
                         [](const ::testing::TestParamInfo<MapCase>& i) { return std::string(i.param.name); });

TEST(AbsorptivePotential, NoThermalVibrationOrNoPixelInTheRangeGivesZero)
{
    EmulatedDevices devices(1);
    Table table(1);
    AbsorptiveMapJob job;
    job.grid = ClusterGrid{64, 64, 1.0 / 10.0, 1.0 / 10.0, 0.2};
    job.sMin = 0.0f;
    job.sMax = 100.0f;
    struct Case {
        const char* what;
        float debyeB;
        float sMin, sMax;
    };
    // Each case zeroes the map by the definition: with B = 0 the two convolutions are equal and
    // cancel; with sMin > sMax no pixel is in the band; and the nearest pixel to s = 0 lies at s =
    // 0.5 * 0.1 = 0.05, so no pixel falls in [0.0001, 0.0002].
    for (const Case& k : {Case{"B = 0", 0.0f, 0.0f, 100.0f}, Case{"sMin > sMax", 0.7f, 0.9f, 0.2f},
                          Case{"range between two pixels", 0.7f, 0.0001f, 0.0002f}}) {
        for (int32_t param : {1, 2}) {
            job.scatteringFactors = param;
            job.sMin = k.sMin;
            job.sMax = k.sMax;
            const MapRun r = Build(Species("Sr", 1.0f, k.debyeB, param), job, table.t);
            ASSERT_TRUE(r.ok);
            for (float v : r.map)
                ASSERT_EQ(v, 0.0f) << k.what << " " << param;
        }
    }
}

TEST(AbsorptivePotential, ScalesWithTheSquareOfTheOccupancy)
{
    EmulatedDevices devices(1);
    Table table(1);
    AbsorptiveMapJob job;
    job.grid = ClusterGrid{32, 32, 1.0 / 8.0, 1.0 / 8.0, 0.0};
    job.sMin = 0.1f;
    job.sMax = 0.8f;
    const MapRun full = Build(Species("O", 1.0f, 0.8f, 1), job, table.t);
    const MapRun part = Build(Species("O", 0.35f, 0.8f, 1), job, table.t);
    ASSERT_TRUE(full.ok && part.ok);
    double largest = 0.0;
    for (float v : full.map)
        largest = std::fmax(largest, std::fabs(v));
    ASSERT_GT(largest, 0.0);
    for (std::size_t k = 0; k < full.map.size(); ++k)
        ASSERT_NEAR(part.map[k], 0.35 * 0.35 * full.map[k], 1e-5 * largest);
}

TEST(AbsorptivePotential, FullRangeIsTheUnrestrictedFormFactorOfTheDetectorExport)
{
    EmulatedDevices devices(1);
    CHavrelApp app;
    BuildGpuDeviceTable(app, 1);
    SetSiliconModel(app);
    app.zoneAxis[0] = 1;
    app.zoneAxis[1] = 1;
    app.zoneAxis[2] = 0;
    app.SetUpZoneAxisOrientation();
    app.tem.accVoltage = 200000.0;
    app.CalcElectronWavelength();
    app.scatteringFactors = 1;
    app.nx = app.ny = 32;
    app.elements[0].debyeB = 0.5f;
    app.RefreshSiteRecord(app.elements[0], 1);
    ASSERT_NEAR(app.cosG1G2, 0.0, 1e-12);  // a rectangular cell: both area elements agree

    std::vector<double> exported(32 * 32);
    ASSERT_TRUE(MakeAbsorptiveFormFactorMap(app, exported.data(), 0, 0.0, 1e30));

    AbsorptiveMapJob job;
    job.grid = ClusterGrid{32, 32, app.g1Length, app.g2Length, app.cosG1G2};
    job.scatteringFactors = 1;
    job.sMin = 0.0f;
    // An upper limit of 1e30 puts every pixel in the band, so the restricted and full factors are
    // the same.
    job.sMax = 1e30f;
    job.voltage = 200000.0;
    const MapRun r = Build(app.elements[0], job, app);
    ASSERT_TRUE(r.ok);
    const double largest = Largest(exported);
    int compared = 0;
    for (std::size_t k = 0; k < exported.size(); ++k) {
        if (std::fabs(exported[k]) > 10000.0 || exported[k] == 1.0)
            continue;  // the export writes 1.0 for values it clamps
        ++compared;
        ASSERT_NEAR(r.map[k], exported[k], 1e-4 * largest) << k;
    }
    // Every pixel must have been compared; a clamped pixel anywhere fails the test.
    EXPECT_EQ(compared, 32 * 32);
    EXPECT_GT(r.map[0], 0.0f);  // absorption takes intensity out of the beam
    // Frees the device table built at the start of the test.
    ReleaseGpuDeviceTable(app);
}

TEST(AbsorptivePotential, NonSquareGridIsRefusedWithAMessage)
{
    EmulatedDevices devices(1);
    Table table(1);
    AbsorptiveMapJob job;
    job.grid = ClusterGrid{64, 32, 0.1, 0.2, 0.0};
    job.sMax = 1.0f;
    // The refusal must come before any device allocation, which the unchanged allocation counter
    // shows.
    const uint64_t before = gpuhost::GetCounters().allocations;
    EXPECT_FALSE(BuildAbsorptivePotentialGpu(nullptr, Species("Si", 1.0f, 0.5f, 1), job, table.t));
    EXPECT_EQ(gpuhost::GetCounters().allocations, before);
    EXPECT_EQ(Messages().Texts(), (std::vector<std::string>{kAbsorptiveSquareGridMessage}));

    Messages().Clear();
    // A square grid can still be refused: 24 x 24 gives the FFT size message instead.
    job.grid = ClusterGrid{24, 24, 0.1, 0.1, 0.0};
    EXPECT_FALSE(BuildAbsorptivePotentialGpu(nullptr, Species("Si", 1.0f, 0.5f, 1), job, table.t));
    EXPECT_EQ(Messages().Texts(), (std::vector<std::string>{kFftSizeMessage}));
}

TEST(AbsorptivePotential, UnknownElementBuildsNothing)
{
    EmulatedDevices devices(1);
    Table table(1);
    AbsorptiveMapJob job;
    job.grid = ClusterGrid{32, 32, 0.1, 0.1, 0.0};
    job.sMax = 1.0f;
    ElementLookup tables;
    const uint64_t before = gpuhost::GetCounters().allocations;
    // An unknown name fails without allocating and reports the lookup message.
    EXPECT_FALSE(BuildElementAbsorptiveMapGpu("Qq", nullptr, 0.5f, job, tables, table.t));
    EXPECT_EQ(gpuhost::GetCounters().allocations, before);
    EXPECT_EQ(Messages().Texts(), (std::vector<std::string>{"Undefined atomic element!!"}));
}

TEST(AbsorptivePotential, DeviceFailureReturnsFalseAndFreesItsWork)
{
    gpuhost::EmulatedDevice d;
    d.memoryBytes = std::size_t(1) << 20;  // the FFT plans fit, the twelve 256 x 256 arrays (3 MiB) do not
    EmulatedDevices devices({d});
    Table table(1);
    AbsorptiveMapJob job;
    job.grid = ClusterGrid{256, 256, 0.05, 0.05, 0.0};
    job.sMax = 1.0f;
    gpuError_t error = gpuSuccess;
    // Counters are compared as differences, since earlier work in the process may have left them
    // nonzero.
    const gpuhost::Counters before = gpuhost::GetCounters();
    EXPECT_FALSE(BuildAbsorptivePotentialGpu(nullptr, Species("Si", 1.0f, 0.5f, 1), job, table.t, &error));
    EXPECT_NE(error, gpuSuccess);
    const gpuhost::Counters after = gpuhost::GetCounters();
    // Equal allocation and free counts during the failed build mean every allocation it made was
    // released.
    EXPECT_EQ(after.allocations - before.allocations, after.frees - before.frees);
}
