// The STEM and CBED specimen potentials on an emulated device in checked
// mode: one atom against the closed form of its projected potential, empty
// slices, the slice walk of both view points, the stored slice count, frozen
// phonons without vibration against the elastic build, the thermal
// displacements' distribution and the seeded embedding.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>
#include <vector>

#include "havrel/core/element_tables.h"
#include "havrel/core/havrel_app.h"
#include "havrel/gpu/device_array.h"
#include "havrel/gpu/kernel_launch.h"
#include "havrel/multislice/absorptive_potential.h"
#include "havrel/multislice/stem_specimen_potential.h"
#include "tests/gpu/runtime/emulated_devices.h"
#include "tests/support/device_table.h"
#include "tests/support/recording_message_sink.h"

using namespace orvane_test;

namespace {

constexpr double kPi = 3.14159265358979323846;

using Table = orvane_test::ScopedDeviceTable;

ClusterSpecies Species(const char* name, float debyeB, std::vector<Atmcoordi> positions)
{
    ClusterSpecies s;
    SetElementName(s.record, name);
    s.record.occupancy = 1.0f;
    s.record.debyeB = debyeB;
    s.positions = std::move(positions);
    return s;
}

// Keeps host copies of every slice handed over.
class Recorder final : public StemSliceSink {
public:
    explicit Recorder(int n) : pixels_(static_cast<std::size_t>(n) * static_cast<std::size_t>(n)) {}
    bool BeginConfiguration(int c) override
    {
        begun.push_back(c);
        return true;
    }
    bool NeedsHostPotential() const override { return true; }
    bool TakeSlice(const StemSliceData& d) override
    {
        Slice s;
        s.slice = d.slice;
        s.configuration = d.configuration;
        s.done = d.done;
        s.weight = d.weight;
        s.v.assign(d.hostPotential, d.hostPotential + pixels_);
        std::vector<float> device(pixels_);
        EXPECT_EQ(gpuMemcpy(device.data(), d.potential, pixels_ * sizeof(float), gpuMemcpyDeviceToHost), gpuSuccess);
        EXPECT_EQ(device, s.v);  // the device half holds the scaled potential too
        if (d.absorptive) {
            s.w.resize(pixels_);
            EXPECT_EQ(gpuMemcpy(s.w.data(), d.absorptive, pixels_ * sizeof(float), gpuMemcpyDeviceToHost),
                      gpuSuccess);
        }
        slices.push_back(std::move(s));
        return true;
    }
    struct Slice {
        int slice = 0, configuration = 0;
        bool done = false;
        double weight = 0.0;
        std::vector<float> v, w;
    };
    std::vector<Slice> slices;
    std::vector<int> begun;

private:
    std::size_t pixels_;
};

// A run's job over a sorted cluster: the runs' slice count and start depth.
struct Specimen {
    Specimen(std::vector<ClusterSpecies> sp, ClusterBox b, int n, double dz, int32_t viewPoint = 0)
        : species(std::move(sp)), box(b)
    {
        float zmin = 1e10f, zmax = -1e10f;
        SortAtomsByZ(species, box, viewPoint, zmin, zmax);
        // The runs' plan: double-precision depths under the walk's rule.
        const ClusterSlicePlan plan =
            PlanClusterSlices(ClusterDepthRangeOf(species, box), dz, WalkDirectionForViewPoint(viewPoint));
        job.species = &species;
        job.tables = &tables;
        job.box = box;
        job.grid = ClusterGridForBox(box, n, n);
        job.cellArea = box.a * box.b;
        job.sigma = 7.2884e-4;
        job.lambda = 0.0250793;
        job.voltage = 200000.0;
        job.dz = dz;
        job.viewPoint = viewPoint;
        job.nSlices = plan.nslices;
        job.startDepth = plan.firstBoundary;
        job.atomTotal = ClusterAtomCount(species);
        job.detectorInner = 60.0;
        job.detectorOuter = 200.0;
    }
    std::vector<ClusterSpecies> species;
    ClusterBox box;
    ElementLookup tables;
    StemSpecimenJob job;
};

// Projected Doyle-Turner potential (V A) at distance r with Debye-Waller B.
double DoyleTurnerProjected(const Element& e, double B, double r)
{
    double v = 0.0;
    for (int k = 0; k < 4; ++k) {
        const double w = static_cast<double>(e.dtB[k]) + B;
        v += static_cast<double>(e.dtA[k]) * (4.0 * kPi / w) * std::exp(-4.0 * kPi * kPi * r * r / w);
    }
    return 47.87767 * v;
}

double PeriodicDistance(int i, int j, int n, double x0, double y0, const ClusterBox& box)
{
    double dx = i * box.a / n - x0, dy = j * box.b / n - y0;
    dx -= box.a * std::round(dx / box.a);
    dy -= box.b * std::round(dy / box.b);
    return std::sqrt(dx * dx + dy * dy);
}

template <class T>
std::vector<T> Download(const T* p, std::size_t count)
{
    std::vector<T> out(count);
    EXPECT_EQ(gpuMemcpy(out.data(), p, count * sizeof(T), gpuMemcpyDeviceToHost), gpuSuccess);
    return out;
}

// Two single Si atoms far apart in depth: four slices of 2 A, the middle two empty.
std::vector<ClusterSpecies> TwoAtomsApart()
{
    return {Species("Si", 0.5f, {{0.25f, 0.25f, 0.9f}, {0.75f, 0.5f, 0.1f}})};
}

} // namespace

TEST(StemSpecimenPotential, OneAtomIsItsProjectedPotentialCentredOnXnxYny)
{
    EmulatedDevices devices(1);
    Table table(1);
    const ClusterBox box{8.0, 8.0, 10.0};
    const int n = 128;  // 0.0625 A pixels, frequencies to s = 4/A
    const double B = 1.0;
    for (const Atmcoordi at : {Atmcoordi{0.25f, 0.375f, 0.5f}, Atmcoordi{0.5f, 0.5f, 0.5f}, Atmcoordi{0.0f, 0.0f, 0.5f}}) {
        Specimen sp({Species("Si", static_cast<float>(B), {at})}, box, n, 2.0);
        Recorder rec(n);
        const StemBuildResult r = BuildComplexPotentialGpu(sp.job, table.t, rec, 1.0);
        ASSERT_EQ(r.status, StemPotentialStatus::Ok);
        ASSERT_EQ(r.slicesBuilt, 1);
        ASSERT_EQ(rec.slices.size(), 1u);
        EXPECT_TRUE(rec.slices[0].done);
        EXPECT_EQ(r.elementZ, (std::vector<int>{14}));
        const Element& e = sp.species[0].record;
        double peak = -1.0, maxErr = 0.0;
        int pi = -1, pj = -1;
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                const double v = rec.slices[0].v[static_cast<std::size_t>(j * n + i)];
                if (v > peak) {
                    peak = v;
                    pi = i;
                    pj = j;
                }
                const double r0 = PeriodicDistance(i, j, n, at.x * box.a, at.y * box.b, box);
                maxErr = std::max(maxErr, std::fabs(v - DoyleTurnerProjected(e, B, r0)));
            }
        EXPECT_EQ(pi, static_cast<int>(at.x * n));
        EXPECT_EQ(pj, static_cast<int>(at.y * n));
        EXPECT_LT(maxErr, 1e-4 * peak) << at.x << ", " << at.y;
        // The real sum is the one slice.
        EXPECT_EQ(r.potRe, rec.slices[0].v);
        // The absorptive potential of the atom sits on it too, positive, and the
        // imaginary sum is that slice's.
        ASSERT_FALSE(rec.slices[0].w.empty());
        const std::size_t centre = static_cast<std::size_t>(pj * n + pi);
        EXPECT_GT(rec.slices[0].w[centre], 0.0f);
        for (float w : rec.slices[0].w)
            ASSERT_LE(w, rec.slices[0].w[centre] * 1.0001f);
        EXPECT_EQ(r.potIm, rec.slices[0].w);
    }
    EXPECT_TRUE(gpuhost::TakeCheckReports().empty());
}

TEST(StemSpecimenPotential, EmptySlicesTransmitOneAndEveryViewPointKeepsEveryAtom)
{
    EmulatedDevices devices(1);
    Table table(1);
    const ClusterBox box{10.0, 10.0, 10.0};
    const int n = 32;
    const std::size_t pixels = n * n;
    std::vector<float> potTop;
    for (int32_t view : {0, 1}) {
        // Depths 9 and 1 with dz 2: the range is 4 dz, so 5 slices, the
        // atoms in the first and the last, 1 to 3 empty.
        Specimen sp(TwoAtomsApart(), box, n, 2.0, view);
        ASSERT_EQ(sp.job.nSlices, 5);
        DeviceArray<float> transRe(5 * pixels), transIm(5 * pixels), absPot(5 * pixels);
        StemStoredSlices stacks(transRe.get(), transIm.get(), absPot.get(), 5, n, sp.job.sigma);
        const StemBuildResult r = BuildComplexPotentialGpu(sp.job, table.t, stacks, 1.0);
        ASSERT_EQ(r.status, StemPotentialStatus::Ok);
        EXPECT_EQ(r.slicesBuilt, 5);
        EXPECT_EQ(r.placedAfterSlice, (std::vector<int>{1, 1, 1, 1, 2})) << "view point " << view;
        const std::vector<float> re = Download(transRe.get(), 5 * pixels), im = Download(transIm.get(), 5 * pixels),
                                 w = Download(absPot.get(), 5 * pixels);
        for (int s : {1, 2, 3})
            for (std::size_t p = 0; p < pixels; ++p) {
                const std::size_t k = static_cast<std::size_t>(s) * pixels + p;
                ASSERT_EQ(re[k], 1.0f);
                ASSERT_EQ(im[k], 0.0f);
                ASSERT_EQ(w[k], 0.0f);
            }
        // The atoms' slices transmit exp(-i sigma V) of their potentials.
        for (int s : {0, 4}) {
            double largestPhase = 0.0;
            for (std::size_t p = 0; p < pixels; ++p) {
                const std::size_t k = static_cast<std::size_t>(s) * pixels + p;
                ASSERT_NEAR(re[k] * re[k] + im[k] * im[k], 1.0, 1e-5);
                largestPhase = std::max(largestPhase, static_cast<double>(std::fabs(std::atan2(-im[k], re[k]))));
            }
            EXPECT_GT(largestPhase, 0.01);
        }
        if (view == 0)
            potTop = r.potRe;
        else
            for (std::size_t p = 0; p < pixels; ++p)
                ASSERT_NEAR(r.potRe[p], potTop[p], 1e-5f * (1.0f + std::fabs(potTop[p])));
    }
    EXPECT_TRUE(gpuhost::TakeCheckReports().empty());
}

TEST(StemSpecimenPotential, StoredSliceCountIsTheSlicesBuilt)
{
    EmulatedDevices devices(1);
    Table table(1);
    const ClusterBox box{10.0, 10.0, 10.0};
    const int n = 16;
    const std::size_t pixels = n * n;
    struct Case {
        const char* what;
        int nSlices;
        int atomTotalExtra;
        int built;
    };
    for (const Case& c : {Case{"stacks longer than the cluster", 10, 0, 5}, Case{"exactly the cluster", 5, 0, 5},
                          Case{"an atom total never reached", 6, 1, 6}}) {
        Specimen sp(TwoAtomsApart(), box, n, 2.0);
        sp.job.nSlices = c.nSlices;
        sp.job.atomTotal += c.atomTotalExtra;
        DeviceArray<float> transRe(10 * pixels), transIm(10 * pixels), absPot(10 * pixels);
        const std::vector<float> sentinel(10 * pixels, 7.0f);
        ASSERT_EQ(transRe.Upload(sentinel.data(), sentinel.size()), gpuSuccess);
        StemStoredSlices stacks(transRe.get(), transIm.get(), absPot.get(), c.nSlices, n, sp.job.sigma);
        const StemBuildResult r = BuildComplexPotentialGpu(sp.job, table.t, stacks, 1.0);
        ASSERT_EQ(r.status, StemPotentialStatus::Ok) << c.what;
        EXPECT_EQ(r.slicesBuilt, c.built) << c.what;
        ASSERT_EQ(r.placedAfterSlice.size(), static_cast<std::size_t>(c.nSlices));
        const std::vector<float> re = Download(transRe.get(), 10 * pixels);
        for (std::size_t k = static_cast<std::size_t>(c.built) * pixels; k < re.size(); ++k)
            ASSERT_EQ(re[k], 7.0f) << c.what << ": a slice after the last one built was written";
        for (int s = c.built; s < c.nSlices; ++s)
            EXPECT_EQ(r.placedAfterSlice[static_cast<std::size_t>(s)], 0);
    }
}

TEST(StemSpecimenPotential, FrozenPhononWithoutVibrationIsTheElasticBuild)
{
    EmulatedDevices devices(1);
    Table table(1);
    const ClusterBox box{12.0, 12.0, 10.0};
    const int n = 64;
    const std::size_t pixels = n * n;
    auto cluster = [] {
        return std::vector<ClusterSpecies>{
            Species("Sr", 0.0f, {{0.2f, 0.3f, 0.8f}, {0.6f, 0.7f, 0.3f}}),
            Species("O", 0.0f, {{0.45f, 0.1f, 0.55f}, {0.8f, 0.85f, 0.15f}, {0.1f, 0.9f, 0.9f}})};
    };
    Specimen elastic(cluster(), box, n, 2.5);
    const int S = elastic.job.nSlices;
    DeviceArray<float> transRe(S * pixels), transIm(S * pixels), absPot(S * pixels);
    StemStoredSlices stacks(transRe.get(), transIm.get(), absPot.get(), S, n, elastic.job.sigma);
    const StemBuildResult e = BuildComplexPotentialGpu(elastic.job, table.t, stacks, 1.0);
    ASSERT_EQ(e.status, StemPotentialStatus::Ok);
    const std::vector<float> re = Download(transRe.get(), S * pixels), im = Download(transIm.get(), S * pixels);

    // STEM: one configuration into host tables.
    Specimen stem(cluster(), box, n, 2.5);
    std::vector<std::vector<float>> a(static_cast<std::size_t>(S), std::vector<float>(pixels)), b = a;
    std::vector<float*> pa, pb;
    for (int s = 0; s < S; ++s) {
        pa.push_back(a[static_cast<std::size_t>(s)].data());
        pb.push_back(b[static_cast<std::size_t>(s)].data());
    }
    StemHostGratingTables tables(pa.data(), pb.data(), S, n, stem.job.sigma);
    ResetXor128RandomForTests();
    const StemBuildResult t = BuildTdsPotentialGpu(stem.job, table.t, tables);
    ASSERT_EQ(t.status, StemPotentialStatus::Ok);
    ASSERT_EQ(t.slicesBuilt, e.slicesBuilt);
    for (int s = 0; s < t.slicesBuilt; ++s)
        for (std::size_t p = 0; p < pixels; ++p) {
            const std::size_t k = static_cast<std::size_t>(s) * pixels + p;
            ASSERT_NEAR(a[static_cast<std::size_t>(s)][p], re[k], 2e-6f);
            ASSERT_NEAR(b[static_cast<std::size_t>(s)][p], im[k], 2e-6f);
        }
    float largest = 0.0f;
    for (float v : e.potRe)
        largest = std::max(largest, std::fabs(v));
    for (std::size_t p = 0; p < pixels; ++p)
        ASSERT_NEAR(t.potRe[p], e.potRe[p], 1e-5f * largest);
    // No absorptive potential in frozen-phonon builds.
    for (float v : t.potIm)
        ASSERT_EQ(v, 0.0f);
    // Two draws of the shared generator per atom, also at B = 0.
    const int atoms = ClusterAtomCount(stem.species);
    ResetXor128RandomForTests();
    for (int i = 0; i < 2 * atoms; ++i)
        CHavrelApp::Xor128Random();
    const uint32_t afterOneConfiguration = CHavrelApp::Xor128Random();

    // CBED: three configurations, each weighted 1/3, each starting afresh.
    Specimen cbed(cluster(), box, n, 2.5);
    Recorder rec(n);
    ResetXor128RandomForTests();
    const StemBuildResult c = BuildFrozenPhononPotentialGpu(cbed.job, table.t, rec, 0.6, 3);
    ASSERT_EQ(c.status, StemPotentialStatus::Ok);
    EXPECT_EQ(rec.begun, (std::vector<int>{0, 1, 2}));
    ASSERT_EQ(rec.slices.size(), 3u * static_cast<std::size_t>(c.slicesBuilt));
    double weights = 0.0;
    for (const Recorder::Slice& s : rec.slices) {
        EXPECT_NEAR(s.weight, 0.2, 1e-15);
        EXPECT_TRUE(s.w.empty());
        if (s.done)
            weights += s.weight;
        // Every configuration's slice equals the elastic one.
        for (std::size_t p = 0; p < pixels; p += 7)
            ASSERT_NEAR(std::cos(static_cast<float>(stem.job.sigma) * s.v[p]),
                        re[static_cast<std::size_t>(s.slice) * pixels + p], 2e-6f);
    }
    EXPECT_NEAR(weights, 0.6, 1e-12);  // the configurations average: nConf x (w / nConf)
    ResetXor128RandomForTests();
    for (int i = 0; i < 6 * atoms; ++i)
        CHavrelApp::Xor128Random();
    const uint32_t afterThree = CHavrelApp::Xor128Random();
    ResetXor128RandomForTests();
    BuildTdsPotentialGpu(stem.job, table.t, tables);
    EXPECT_EQ(CHavrelApp::Xor128Random(), afterOneConfiguration);
    ResetXor128RandomForTests();
    Recorder again(n);
    BuildFrozenPhononPotentialGpu(cbed.job, table.t, again, 0.6, 3);
    EXPECT_EQ(CHavrelApp::Xor128Random(), afterThree);
    EXPECT_TRUE(gpuhost::TakeCheckReports().empty());
}

TEST(StemSpecimenPotential, ThermalDisplacementsAreGaussianWithTheDebyeWallerWidth)
{
    const float B = 0.55f;
    const double u = ThermalDisplacementSigma(B);
    EXPECT_NEAR(u, std::sqrt(0.55 / (8.0 * kPi * kPi)), 1e-6 * u);
    EXPECT_EQ(ThermalDisplacementSigma(0.0f), 0.0);
    ResetXor128RandomForTests();
    const int pairs = 100000;
    double sum = 0.0, sum2 = 0.0, sum4 = 0.0;
    int within1 = 0, within2 = 0;
    for (int i = 0; i < pairs; ++i) {
        float g[2];
        DrawThermalDisplacement(u, &g[0], &g[1]);
        for (float v : g) {
            ASSERT_TRUE(std::isfinite(v));
            const double x = v;
            sum += x;
            sum2 += x * x;
            sum4 += x * x * x * x;
            within1 += std::fabs(x) < u;
            within2 += std::fabs(x) < 2.0 * u;
        }
    }
    const double m = 2.0 * pairs;
    const double mean = sum / m, var = sum2 / m - mean * mean;
    EXPECT_NEAR(mean, 0.0, 4.0 * u / std::sqrt(m));
    EXPECT_NEAR(std::sqrt(var), u, 0.01 * u);
    EXPECT_NEAR(sum4 / m / (var * var), 3.0, 0.05);  // Gaussian kurtosis
    EXPECT_NEAR(within1 / m, 0.682689, 0.005);
    EXPECT_NEAR(within2 / m, 0.954500, 0.003);
}

TEST(StemSpecimenPotential, UnknownElementStopsTheBuildAfterItsMessage)
{
    EmulatedDevices devices(1);
    Table table(1);
    Specimen sp({Species("Si", 0.5f, {{0.5f, 0.5f, 0.5f}}), Species("Xx", 0.5f, {{0.2f, 0.2f, 0.2f}})},
                ClusterBox{8.0, 8.0, 8.0}, 32, 2.0);
    Recorder rec(32);
    const uint64_t before = gpuhost::GetCounters().allocations;
    const StemBuildResult r = BuildComplexPotentialGpu(sp.job, table.t, rec, 1.0);
    EXPECT_EQ(r.status, StemPotentialStatus::UnknownElement);
    EXPECT_EQ(r.slicesBuilt, 0);
    EXPECT_TRUE(rec.slices.empty());
    EXPECT_EQ(gpuhost::GetCounters().allocations, before);
    EXPECT_EQ(Messages().Texts(), (std::vector<std::string>{"Undefined atomic element!!"}));

    // A non-square grid is refused too.
    Messages().Clear();
    Specimen wide({Species("Si", 0.5f, {{0.5f, 0.5f, 0.5f}})}, ClusterBox{8.0, 8.0, 8.0}, 32, 2.0);
    wide.job.grid.ny = 16;
    EXPECT_EQ(BuildComplexPotentialGpu(wide.job, table.t, rec, 1.0).status, StemPotentialStatus::Stopped);
    EXPECT_EQ(Messages().Texts(), (std::vector<std::string>{kAbsorptiveSquareGridMessage}));
}

TEST(StemSpecimenPotential, EmbeddingAtomsComeFromTheRecordedSeed)
{
    EXPECT_EQ(AmorphousAtomsPerSlice(100.0, 100.0, 5.0, 1.0f, 8), 1881);  // oxygen at 1 g/cm^3
    EXPECT_EQ(AmorphousAtomsPerSlice(100.0, 100.0, 5.0, 0.0f, 8), 0);
    EXPECT_EQ(AmorphousAtomsPerSlice(100.0, 100.0, 5.0, 1.0f, -1), 0);

    EmulatedDevices devices(1);
    Table table(1);
    const ClusterBox box{10.0, 10.0, 10.0};
    const int n = 32;
    const std::size_t pixels = n * n;
    ElementLookup lookup;
    AbsorptiveMapJob mapJob;
    mapJob.grid = ClusterGridForBox(box, n, n);
    mapJob.sMin = DetectorScatteringS(60.0, 0.0250793);
    mapJob.sMax = DetectorScatteringS(200.0, 0.0250793);
    DeviceArray<float> elasticMap(pixels), absorptiveMap(pixels);
    ASSERT_TRUE(BuildElementScatteringMapGpu("C", elasticMap.get(), 0.5f, mapJob.grid, 1, lookup));
    ASSERT_TRUE(BuildElementAbsorptiveMapGpu("C", absorptiveMap.get(), 0.5f, mapJob, lookup, table.t));

    StemAmorphousEmbedding embedding;
    embedding.elasticMap = elasticMap.get();
    embedding.absorptiveMap = absorptiveMap.get();
    embedding.element = "C";
    embedding.density = 2.0f;
    embedding.cellSize = 1.0f;
    auto run = [&](std::optional<uint32_t> seed, float density) {
        Specimen sp(TwoAtomsApart(), box, n, 2.0);
        embedding.seed = seed;
        embedding.density = density;
        Recorder rec(n);
        StemBuildResult r = BuildPotentialWithAmorphousGpu(sp.job, table.t, rec, 1.0, embedding);
        EXPECT_EQ(r.status, StemPotentialStatus::Ok);
        return r;
    };
    const StemBuildResult drawn = run(std::nullopt, 2.0f);
    // 10 x 10 x 2 A^3 of carbon at 2 g/cm^3: 6.022e23 4e-22 / 12 = 20 atoms a slice.
    EXPECT_EQ(drawn.embeddingAtomsPerSlice, 20);
    const StemBuildResult again = run(drawn.embeddingSeed, 2.0f);
    EXPECT_EQ(again.embeddingSeed, drawn.embeddingSeed);
    EXPECT_EQ(again.potRe, drawn.potRe);
    EXPECT_EQ(again.potIm, drawn.potIm);
    const StemBuildResult other = run(drawn.embeddingSeed + 1u, 2.0f);
    EXPECT_NE(other.potRe, drawn.potRe);

    // No density: the slices are exactly the cluster's.
    const StemBuildResult none = run(5u, 0.0f);
    Specimen sp(TwoAtomsApart(), box, n, 2.0);
    Recorder rec(n);
    const StemBuildResult plain = BuildComplexPotentialGpu(sp.job, table.t, rec, 1.0);
    // The summed potential is the float sum of the slices handed over, slice by slice.
    ASSERT_GT(rec.slices.size(), 1u);
    std::vector<float> sum(pixels, 0.0f);
    for (const Recorder::Slice& slice : rec.slices)
        for (std::size_t p = 0; p < pixels; ++p)
            sum[p] += slice.v[p];
    EXPECT_EQ(plain.potRe, sum);
    EXPECT_EQ(none.embeddingAtomsPerSlice, 0);
    EXPECT_EQ(none.potRe, plain.potRe);
    EXPECT_EQ(none.potIm, plain.potIm);

    // The embedding adds to the cluster's potential: the sum over the box grows
    // by 47.87767 f(0) per atom.
    double added = 0.0;
    for (std::size_t p = 0; p < pixels; ++p)
        added += static_cast<double>(drawn.potRe[p]) - plain.potRe[p];
    Element carbon{};
    SetElementName(carbon, "C");
    lookup.RefreshSiteRecord(carbon, 1);
    double f0 = 0.0;
    for (int k = 0; k < 4; ++k)
        f0 += carbon.dtA[k];
    const double pixelArea = box.a * box.b / static_cast<double>(pixels);
    EXPECT_NEAR(added * pixelArea, 47.87767 * f0 * 20 * plain.slicesBuilt, 1e-3 * 47.87767 * f0 * 20 * 4);

    // An amorphous element the tables lack stops the build.
    Messages().Clear();
    embedding.element = "Qq";
    embedding.density = 1.0f;
    Specimen bad(TwoAtomsApart(), box, n, 2.0);
    Recorder badRec(n);
    EXPECT_EQ(BuildPotentialWithAmorphousGpu(bad.job, table.t, badRec, 1.0, embedding).status,
              StemPotentialStatus::UnknownElement);
    EXPECT_TRUE(badRec.slices.empty());
    EXPECT_EQ(Messages().Texts(), (std::vector<std::string>{"Undefined atomic element!!"}));
    EXPECT_TRUE(gpuhost::TakeCheckReports().empty());
}

TEST(StemSpecimenPotential, ASliceTheStoreCannotTakeOrAFailedDeviceFailsTheRunWithAMessage)
{
    EmulatedDevices devices(1);
    Table table(1);
    const ClusterBox box{10.0, 10.0, 10.0};
    const int n = 16;
    const std::size_t pixels = n * n;
    const int64_t outstanding = static_cast<int64_t>(gpuhost::GetCounters().allocations) -
                                static_cast<int64_t>(gpuhost::GetCounters().frees);
    {
        // Stacks of two slices for a four-slice specimen.
        Specimen sp(TwoAtomsApart(), box, n, 2.0);
        DeviceArray<float> transRe(2 * pixels), transIm(2 * pixels), absPot(2 * pixels);
        StemStoredSlices stacks(transRe.get(), transIm.get(), absPot.get(), 2, n, sp.job.sigma);
        const StemBuildResult r = BuildComplexPotentialGpu(sp.job, table.t, stacks, 1.0);
        EXPECT_EQ(r.status, StemPotentialStatus::GpuFailure);
        EXPECT_EQ(Messages().Texts(), (std::vector<std::string>{kGpuCalculationFailed}));
    }
    {
        // A host table missing for the second slice.
        Messages().Clear();
        Specimen sp(TwoAtomsApart(), box, n, 2.0);
        std::vector<float> a0(pixels), b0(pixels);
        float* ta[4] = {a0.data(), nullptr, nullptr, nullptr};
        float* tb[4] = {b0.data(), nullptr, nullptr, nullptr};
        StemHostGratingTables tables(ta, tb, 4, n, sp.job.sigma);
        EXPECT_EQ(BuildTdsPotentialGpu(sp.job, table.t, tables).status, StemPotentialStatus::GpuFailure);
        EXPECT_EQ(Messages().Texts(), (std::vector<std::string>{kGpuCalculationFailed}));
    }
    EXPECT_EQ(static_cast<int64_t>(gpuhost::GetCounters().allocations) -
                  static_cast<int64_t>(gpuhost::GetCounters().frees),
              outstanding);
    EXPECT_TRUE(gpuhost::TakeCheckReports().empty());
}

TEST(StemSpecimenPotential, DeviceMemoryRunningOutIsReportedAndLeavesNothing)
{
    gpuhost::EmulatedDevice small;
    small.memoryBytes = std::size_t(3) << 20;  // the plans and the maps fit, not the absorptive work arrays
    EmulatedDevices devices({small});
    Table table(1);
    Specimen sp(TwoAtomsApart(), ClusterBox{10.0, 10.0, 10.0}, 256, 2.0);
    Recorder rec(256);
    const gpuhost::Counters before = gpuhost::GetCounters();
    const StemBuildResult r = BuildComplexPotentialGpu(sp.job, table.t, rec, 1.0);
    EXPECT_EQ(r.status, StemPotentialStatus::GpuFailure);
    EXPECT_TRUE(rec.slices.empty());
    EXPECT_EQ(Messages().Texts(), (std::vector<std::string>{"GPU memory over flow!!"}));
    const gpuhost::Counters after = gpuhost::GetCounters();
    EXPECT_EQ(after.allocations - before.allocations, after.frees - before.frees);
}

TEST(StemSpecimenPotential, BuildsOnTheSelectedSecondDeviceAsOnTheFirst)
{
    EmulatedDevices devices(2);
    Table table(2);
    const ClusterBox box{10.0, 10.0, 10.0};
    const int n = 32;
    const std::size_t pixels = n * n;
    std::vector<std::vector<float>> results;
    for (int device : {0, 1}) {
        table.t.ChooseGpu(device);
        table.t.SelectCudaDevice();
        Specimen sp(TwoAtomsApart(), box, n, 2.0);
        DeviceArray<float> transRe(5 * pixels), transIm(5 * pixels), absPot(5 * pixels);
        StemStoredSlices stacks(transRe.get(), transIm.get(), absPot.get(), 5, n, sp.job.sigma);
        const StemBuildResult r = BuildComplexPotentialGpu(sp.job, table.t, stacks, 1.0);
        ASSERT_EQ(r.status, StemPotentialStatus::Ok) << device;
        int current = -1;
        gpuGetDevice(&current);
        EXPECT_EQ(current, device);
        std::vector<float> all = Download(transRe.get(), 5 * pixels);
        const std::vector<float> w = Download(absPot.get(), 5 * pixels);
        all.insert(all.end(), w.begin(), w.end());
        results.push_back(std::move(all));
    }
    EXPECT_EQ(results[0], results[1]);
    EXPECT_TRUE(gpuhost::TakeCheckReports().empty());
    EXPECT_TRUE(Messages().Texts().empty());
}

namespace {

// A Recorder that counts the check points inside the build and stops it at
// check point `stopAt` + 1.
class StoppingRecorder final : public StemSliceSink {
public:
    // Stops at the check point after the first `stopAt`.
    StoppingRecorder(int n, int stopAt)
        : StoppingRecorder(n, [stopAt](const std::vector<std::pair<int, int>>& asked) {
              return static_cast<int>(asked.size()) > stopAt;
          })
    {
    }
    // Stops once `stop` holds of the check points asked so far (the last
    // one included): (configuration, slice), slice -1 for the maps.
    StoppingRecorder(int n, std::function<bool(const std::vector<std::pair<int, int>>&)> stop)
        : inner(n), stop_(std::move(stop))
    {
    }
    bool BeginConfiguration(int c) override { return inner.BeginConfiguration(c); }
    bool NeedsHostPotential() const override { return true; }
    bool TakeSlice(const StemSliceData& d) override { return inner.TakeSlice(d); }
    bool StopWhileBuilding(int configuration, int slice) override
    {
        asked.push_back({configuration, slice});
        return stop_(asked);
    }
    Recorder inner;
    std::vector<std::pair<int, int>> asked;

private:
    std::function<bool(const std::vector<std::pair<int, int>>&)> stop_;
};

// How many of the check points asked name `slice` (-1: the maps).
int AskedAbout(const std::vector<std::pair<int, int>>& asked, int slice)
{
    return static_cast<int>(
        std::count_if(asked.begin(), asked.end(), [slice](const std::pair<int, int>& a) { return a.second == slice; }));
}

// Si and O atoms in each of five 2 A slices.
std::vector<ClusterSpecies> TwoSpeciesInEverySlice()
{
    std::vector<Atmcoordi> si, o;
    for (int k = 0; k < 5; ++k) {
        const float z = 0.1f + 0.2f * static_cast<float>(k);
        si.push_back({0.25f, 0.25f + 0.1f * static_cast<float>(k), z});
        o.push_back({0.7f, 0.6f, z});
    }
    return {Species("Si", 0.5f, si), Species("O", 0.7f, o)};
}

} // namespace

// The check points inside a build: the species' absorptive and elastic
// maps, then each species of every slice, the slices in order. A stop
// inside a slice (at its second check point, after the first species went
// in) drops that slice: the slices handed over and the summed potentials
// are those of the complete build up to the slice before.
TEST(StemSpecimenPotential, AStopInsideASliceDropsTheSliceInHand)
{
    EmulatedDevices devices(1);
    Table table(1);
    const ClusterBox box{10.0, 10.0, 10.0};
    const int n = 16;
    const std::size_t pixels = n * n;
    Specimen whole(TwoSpeciesInEverySlice(), box, n, 2.0);
    ASSERT_EQ(whole.job.nSlices, 5);
    StoppingRecorder all(n, 1 << 30);
    const StemBuildResult full = BuildComplexPotentialGpu(whole.job, table.t, all, 1.0);
    ASSERT_EQ(full.status, StemPotentialStatus::Ok);
    ASSERT_EQ(full.slicesBuilt, 5);
    EXPECT_FALSE(full.interrupted);
    // The maps first (at least one check point for each of the 2 species x
    // 2 maps), then the slices in order, each asked at least once for each
    // species.
    EXPECT_GE(AskedAbout(all.asked, -1), 4);
    EXPECT_TRUE(std::is_sorted(all.asked.begin(), all.asked.end()));
    for (int s = 0; s < 5; ++s)
        EXPECT_GE(AskedAbout(all.asked, s), 2) << s;
    for (const auto& a : all.asked)
        EXPECT_EQ(a.first, 0);

    for (int stopSlice : {0, 2, 4}) {
        SCOPED_TRACE(stopSlice);
        Specimen sp(TwoSpeciesInEverySlice(), box, n, 2.0);
        // Stopped inside slice `stopSlice`, after its first check point.
        StoppingRecorder rec(n, [stopSlice](const std::vector<std::pair<int, int>>& asked) {
            return AskedAbout(asked, stopSlice) == 2;
        });
        const StemBuildResult r = BuildComplexPotentialGpu(sp.job, table.t, rec, 1.0);
        ASSERT_EQ(r.status, StemPotentialStatus::Ok);
        EXPECT_TRUE(r.interrupted);
        EXPECT_EQ(r.slicesBuilt, stopSlice);
        ASSERT_EQ(rec.inner.slices.size(), static_cast<std::size_t>(stopSlice));
        std::vector<double> sum(pixels, 0.0);
        for (int s = 0; s < stopSlice; ++s) {
            EXPECT_EQ(rec.inner.slices[static_cast<std::size_t>(s)].v, all.inner.slices[static_cast<std::size_t>(s)].v);
            for (std::size_t p = 0; p < pixels; ++p)
                sum[p] += all.inner.slices[static_cast<std::size_t>(s)].v[p];
        }
        for (std::size_t p = 0; p < pixels; ++p)
            ASSERT_NEAR(r.potRe[p], sum[p], 1e-4 * std::abs(sum[p]) + 1e-4);
        EXPECT_EQ(r.placedAfterSlice[static_cast<std::size_t>(stopSlice)], 0);
    }
    // Stopped among the maps: nothing is handed over.
    Specimen sp(TwoSpeciesInEverySlice(), box, n, 2.0);
    StoppingRecorder maps(n, [](const std::vector<std::pair<int, int>>& asked) { return AskedAbout(asked, -1) == 3; });
    const StemBuildResult none = BuildComplexPotentialGpu(sp.job, table.t, maps, 1.0);
    EXPECT_EQ(none.status, StemPotentialStatus::Ok);
    EXPECT_TRUE(none.interrupted);
    EXPECT_EQ(none.slicesBuilt, 0);
    EXPECT_TRUE(maps.inner.slices.empty());
}

// Many atoms of one species in a slice of a large grid go in runs, each
// after its own check point: 1100 atoms at 256 x 256 (512 a run) ask three
// times; the potential is that of the same atoms added at once (the sum of
// three builds of their runs).
TEST(StemSpecimenPotential, ManyAtomsOnALargeGridAreAddedInRunsBetweenCheckPoints)
{
    EmulatedDevices devices(1);
    Table table(1);
    const ClusterBox box{40.0, 40.0, 2.0};
    const int n = 256;
    std::vector<Atmcoordi> all;
    for (int i = 0; i < 1100; ++i)
        all.push_back({static_cast<float>((i * 37) % 1000) / 1000.0f, static_cast<float>((i * 91) % 1000) / 1000.0f,
                       0.5f});
    Specimen sp({Species("O", 0.5f, all)}, box, n, 2.0);
    ASSERT_EQ(sp.job.nSlices, 1);
    StoppingRecorder rec(n, 1 << 30);
    const StemBuildResult r = BuildComplexPotentialGpu(sp.job, table.t, rec, 1.0);
    ASSERT_EQ(r.status, StemPotentialStatus::Ok);
    ASSERT_EQ(rec.asked.size(), 2u + 3u);  // two maps, three runs
    // The runs' atoms built apart add up to the whole.
    std::vector<double> sum(static_cast<std::size_t>(n) * n, 0.0);
    for (int from : {0, 512, 1024}) {
        std::vector<Atmcoordi> part(all.begin() + from, all.begin() + std::min<int>(from + 512, 1100));
        Specimen one({Species("O", 0.5f, part)}, box, n, 2.0);
        one.job.startDepth = sp.job.startDepth;
        StoppingRecorder each(n, 1 << 30);
        ASSERT_EQ(BuildComplexPotentialGpu(one.job, table.t, each, 1.0).status, StemPotentialStatus::Ok);
        ASSERT_EQ(each.inner.slices.size(), 1u);
        for (std::size_t p = 0; p < sum.size(); ++p)
            sum[p] += each.inner.slices[0].v[p];
    }
    ASSERT_EQ(rec.inner.slices.size(), 1u);
    for (std::size_t p = 0; p < sum.size(); ++p)
        ASSERT_NEAR(rec.inner.slices[0].v[p], sum[p], 1e-4 * std::abs(sum[p]) + 1e-3) << p;
    // Stopped at the second run: the slice is dropped.
    Specimen again({Species("O", 0.5f, all)}, box, n, 2.0);
    StoppingRecorder stop(n, 3);
    const StemBuildResult cut = BuildComplexPotentialGpu(again.job, table.t, stop, 1.0);
    EXPECT_TRUE(cut.interrupted);
    EXPECT_EQ(cut.slicesBuilt, 0);
    EXPECT_TRUE(stop.inner.slices.empty());
}

namespace {

// Records the work a build tells and, at every check point, the work told
// before it.
class WorkRecorder final : public StemSliceSink {
public:
    explicit WorkRecorder(int n) : inner(n) {}
    bool NeedsHostPotential() const override { return true; }
    bool TakeSlice(const StemSliceData& d) override { return inner.TakeSlice(d); }
    void Worked(long long done, long long total) override { told.push_back({done, total}); }
    bool StopWhileBuilding(int, int) override
    {
        atCheckPoints.push_back(told.empty() ? -1 : told.back().first);
        return false;
    }
    Recorder inner;
    std::vector<std::pair<long long, long long>> told;
    std::vector<long long> atCheckPoints;
};

} // namespace

// A build tells its work as it goes, so that a run's bar moves with it: 0
// before anything, never back, out of the one total of its plan, all of it
// at the end (the slices the walk did not need included), and more before
// every check point than before the one ahead of it (the maps, each in its
// steps, every species' atoms of every slice).
TEST(StemSpecimenPotential, ABuildTellsItsWorkBetweenEveryTwoCheckPoints)
{
    EmulatedDevices devices(1);
    Table table(1);
    const ClusterBox box{10.0, 10.0, 10.0};
    for (bool frozen : {false, true}) {
        SCOPED_TRACE(frozen);
        Specimen sp(TwoSpeciesInEverySlice(), box, 32, 2.0);
        WorkRecorder rec(32);
        const StemBuildResult r = frozen ? BuildFrozenPhononPotentialGpu(sp.job, table.t, rec, 1.0, 2)
                                         : BuildComplexPotentialGpu(sp.job, table.t, rec, 1.0);
        ASSERT_EQ(r.status, StemPotentialStatus::Ok);
        ASSERT_FALSE(rec.told.empty());
        const long long total = StemBuildTicks(2, sp.job.nSlices, sp.job.atomTotal, !frozen, frozen ? 2 : 1);
        EXPECT_EQ(rec.told.front().first, 0);
        EXPECT_EQ(rec.told.back().first, total);
        for (std::size_t i = 0; i < rec.told.size(); ++i) {
            EXPECT_EQ(rec.told[i].second, total);
            if (i > 0) {
                EXPECT_GE(rec.told[i].first, rec.told[i - 1].first) << i;
            }
        }
        ASSERT_GE(rec.atCheckPoints.size(), 2u);
        for (std::size_t i = 1; i < rec.atCheckPoints.size(); ++i)
            EXPECT_GT(rec.atCheckPoints[i], rec.atCheckPoints[i - 1]) << i;
    }
}

// What a build's steps weigh: an absorptive map at least its six
// transforms, a slice at least its inverse transform(s), an atom something;
// a build with the absorptive potential more than one without, every
// further configuration its slices and atoms again, not the maps.
TEST(StemSpecimenPotential, TheWorkOfABuildGrowsWithItsMapsSlicesAndAtoms)
{
    EXPECT_GE(kAbsorptiveMapTicks, 6 * kTicksPerTransform);
    const long long plain = StemBuildTicks(2, 10, 100, false);
    EXPECT_GT(StemBuildTicks(2, 10, 100, true), plain);
    EXPECT_GE(StemBuildTicks(3, 10, 100, false) - plain, kElasticMapTicks);
    EXPECT_GE(StemBuildTicks(2, 11, 100, false) - plain, kTicksPerTransform);
    EXPECT_GE(StemBuildTicks(2, 11, 100, true) - StemBuildTicks(2, 10, 100, true), 2 * kTicksPerTransform);
    EXPECT_GT(StemBuildTicks(2, 10, 101, false), plain);
    EXPECT_EQ(StemBuildTicks(2, 10, 100, false, 3) - StemBuildTicks(2, 10, 100, false, 2),
              StemBuildTicks(2, 10, 100, false) - StemBuildTicks(2, 0, 0, false));
    EXPECT_GT(StemBuildTicks(2, 10, 100, true, 1, 50), StemBuildTicks(2, 10, 100, true));
}
