// Scattering-factor maps and cluster slice potentials on one and on several
// emulated devices, against closed forms written here in double precision.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <random>
#include <vector>

#include "havrel/core/element_tables.h"
#include "havrel/core/havrel_app.h"
#include "havrel/gpu/device_array.h"
#include "havrel/gpu/host_fast.h"
#include "havrel/gpu/kernel_launch.h"
#include "havrel/multislice/cluster_potential.h"
#include "tests/gpu/runtime/emulated_devices.h"
#include "tests/support/device_table.h"
#include "tests/support/recording_message_sink.h"
#include "tests/support/stop_after.h"

using namespace orvane_test;

namespace {

constexpr double kPi = 3.14159265358979323846;

using Table = orvane_test::ScopedDeviceTable;

// Builds one species with full occupancy and the given Debye-Waller B, and fills its coefficient
// tables through a one-element vector, because FillClusterSpeciesCoefficients works on a whole
// list. The parametrisation selects the tables: 1 for Doyle-Turner, 2 for Weickenmeier-Kohl. A
// failed fill is only an EXPECT, so the test goes on with a species that may have no coefficients.
ClusterSpecies Known(const char* name, float debyeB, std::vector<Atmcoordi> positions, int32_t parametrisation)
{
    ClusterSpecies s;
    SetElementName(s.record, name);
    s.record.occupancy = 1.0f;
    s.record.debyeB = debyeB;
    s.positions = std::move(positions);
    std::vector<ClusterSpecies> one{s};
    ElementLookup tables;
    EXPECT_TRUE(FillClusterSpeciesCoefficients(one, tables, parametrisation));
    return one[0];
}

// The outcome of one build. host is filled only when status is Ok, and stays empty otherwise.
struct BuildRun {
    ClusterSlicePotentialsHost host;
    std::vector<int> placed;
    int slicesComputed = 0;
    ClusterPotentialStatus status = ClusterPotentialStatus::BadInput;
};

// Runs the path a caller takes: sort the atoms, derive the grid and slice plan, build, and
// download only on Ok. species is taken by value, so the job points at this local copy while the
// build runs. The caller's vector keeps its own order, which is why the tests can still index sp
// by the order they wrote it in.
BuildRun Build(std::vector<ClusterSpecies> species, const ClusterBox& box, int nx, int ny, double dz, int32_t param,
          GpuDeviceTable& table, SliceWalkDirection dir = SliceWalkDirection::TopDown,
          ClusterSliceEmbedding* embedding = nullptr, RunControl* control = nullptr)
{
    ClusterPotentialJob job;
    // Sorting must come first, because its depth range is what PlanClusterSlices cuts into slices
    // of dz.
    const ClusterDepthRange range = SortClusterAtoms(species, box, dir);
    job.species = &species;
    job.box = box;
    job.grid = ClusterGridForBox(box, nx, ny);
    job.plan = PlanClusterSlices(range, dz, dir);
    job.scatteringFactors = param;
    job.embedding = embedding;
    job.control = control;
    ClusterSliceBuffers out;
    BuildRun r;
    r.status = BuildClusterSlicePotentials(job, table, out);
    // As the tests read it, placed[s] is the running count of atoms placed up to and including
    // slice s. For example, {1, 1, 1, 1, 2} means one atom in slice 0 and one in slice 4.
    r.placed = out.placedAfterSlice;
    r.slicesComputed = out.slicesComputed;
    if (r.status == ClusterPotentialStatus::Ok) {
        EXPECT_TRUE(DownloadClusterSlicePotentials(out, r.host));
    }
    return r;
}

// Periodic distance (angstrom) of pixel (i, j) from (x0, y0) in a box.
double Distance(int i, int j, int nx, int ny, double x0, double y0, const ClusterBox& box)
{
    // Pixel i sits at x = i a / nx. Subtracting the rounded number of periods keeps the nearest
    // image: with a = 16 and dx = 12, round(0.75) = 1, so dx becomes -4.
    double dx = i * box.a / nx - x0, dy = j * box.b / ny - y0;
    dx -= box.a * std::round(dx / box.a);
    dy -= box.b * std::round(dy / box.b);
    return std::sqrt(dx * dx + dy * dy);
}

// Projected Doyle-Turner potential (V A) of one atom at distance r with B.
double DoyleTurnerProjected(const Element& e, double B, double r)
{
    // Each Gaussian a exp(-w s^2) transforms in two dimensions to a (4 pi / w) exp(-4 pi^2 r^2 /
    // w). The sum over the four terms is then scaled by the same constant used in the integral
    // check of the tests.
    double v = 0.0;
    for (int k = 0; k < 4; ++k) {
        // The Debye-Waller factor exp(-B s^2) multiplies each term exp(-b s^2), so it simply
        // widens each Gaussian from b to b + B.
        const double w = static_cast<double>(e.dtB[k]) + B;
        v += static_cast<double>(e.dtA[k]) * (4.0 * kPi / w) * std::exp(-4.0 * kPi * kPi * r * r / w);
    }
    return 47.87774 * v;
}

// E1(x) = -Ei(-x).
double E1(double x) { return -std::expint(-x); }

// Projected Weickenmeier-Kohl potential with B > 0: the factor
// A (1 - exp(-Bi s^2)) / s^2 exp(-B s^2) is A times the integral of
// exp(-t q^2 / 4) over t from B to B + Bi, whose transform is
// 4 pi A (E1(c / (B + Bi)) - E1(c / B)) with c = 4 pi^2 r^2.
double WeickenmeierKohlProjected(const Element& e, double B, double r)
{
    // c is zero only on the atom's own pixel. B must be positive, as the comment above says, since
    // c / B and (B + bi) / B divide by it.
    const double c = 4.0 * kPi * kPi * r * r;
    double v = 0.0;
    for (int i = 0; i < 6; ++i) {
        const double bi = e.wkB[i];
        // At c = 0 each E1 diverges, but their difference does not. With E1(x) close to -gamma -
        // ln x for small x, the difference tends to ln((B + bi) / B), which is used here instead.
        const double term = c == 0.0 ? std::log((B + bi) / B) : E1(c / (B + bi)) - E1(c / B);
        v += static_cast<double>(e.wkA[i]) * 4.0 * kPi * term;
    }
    return 47.87774 * v;
}

// The Doyle-Turner factor at s = 0 is the sum of the A's. The plane integral of the projected
// potential equals the potential constant times this value, which the isolated-atom test compares
// against.
double F0DoyleTurner(const Element& e)
{
    double f = 0.0;
    for (int k = 0; k < 4; ++k)
        f += e.dtA[k];
    return f;
}

// A (1 - exp(-Bi s^2)) / s^2 tends to A Bi as s goes to 0, so the sum of A B is the factor at s =
// 0.
double F0WeickenmeierKohl(const Element& e)
{
    double f = 0.0;
    for (int i = 0; i < 6; ++i)
        f += static_cast<double>(e.wkA[i]) * e.wkB[i];
    return f;
}

// A small cluster of three species spread over several slices.
std::vector<ClusterSpecies> SmallCluster(int perSpecies, uint32_t seed)
{
    // Each coordinate is drawn from [0.05, 0.95], so no atom lies on a box face. The same seed
    // always gives the same cluster, which lets two builds of it be compared.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.05f, 0.95f);
    std::vector<ClusterSpecies> sp = {Known("Si", 0.5f, {}, 1), Known("O", 0.7f, {}, 1), Known("Sr", 0.6f, {}, 1)};
    for (ClusterSpecies& s : sp)
        for (int i = 0; i < perSpecies; ++i)
            s.positions.push_back({u(rng), u(rng), u(rng)});
    return sp;
}

} // namespace

// ---- One isolated atom against the closed forms ----

struct IsolatedAtomCase {
    int32_t parametrisation;  // 1 Doyle-Turner, 2 Weickenmeier-Kohl
    const char* element;
};

// The parameter supplies the parametrisation, and the element used by the atom in the first test
// and by the third atom in the second.
class IsolatedAtom : public ::testing::TestWithParam<IsolatedAtomCase> {};

TEST_P(IsolatedAtom, SlicePotentialIsTheProjectedPotentialOfTheAtom)
{
    EmulatedDevices devices(1);
    Table table(1);
    const IsolatedAtomCase p = GetParam();
    const ClusterBox box{16.0, 16.0, 20.0};
    const int n = 256;  // 0.0625 A pixels, frequencies to s = 4/A
    const double B = 1.0;
    // On pixel (64, 96).
    const Atmcoordi at{0.25f, 0.375f, 0.5f};
    std::vector<ClusterSpecies> sp = {Known(p.element, static_cast<float>(B), {at}, p.parametrisation)};
    const Element rec = sp[0].record;
    // With a single atom the depth range is zero, so dz = 2 gives one slice holding that atom.
    const BuildRun r = Build(sp, box, n, n, 2.0, p.parametrisation, table.t);
    ASSERT_EQ(r.status, ClusterPotentialStatus::Ok);
    ASSERT_EQ(r.host.nslices, 1);
    EXPECT_EQ(r.placed, (std::vector<int>{1}));

    // Multiplying by scale brings the stored values into the units of the closed forms.
    const double scale = ClusterPotentialScale(box);
    const double x0 = at.x * box.a, y0 = at.y * box.b;
    double peak = 0.0, integral = 0.0, maxErr = 0.0;
    int pi = -1, pj = -1;
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            const double v = scale * r.host.slices[static_cast<std::size_t>(j) * n + i];
            // A Riemann sum with pixel area (16 / 256)^2 = 0.00390625 A^2.
            integral += v * (box.a / n) * (box.b / n);
            if (v > peak) {
                peak = v;
                pi = i;
                pj = j;
            }
            const double rr = Distance(i, j, n, n, x0, y0, box);
            const double expected = p.parametrisation == 1 ? DoyleTurnerProjected(rec, B, rr)
                                                           : WeickenmeierKohlProjected(rec, B, rr);
            maxErr = std::max(maxErr, std::fabs(v - expected));
        }
    }
    EXPECT_EQ(pi, 64);
    EXPECT_EQ(pj, 96);
    const double f0 = p.parametrisation == 1 ? F0DoyleTurner(rec) : F0WeickenmeierKohl(rec);
    // The plane integral of a projected potential is the potential constant times f(0), here with
    // a relative tolerance of 1e-4.
    EXPECT_NEAR(integral, 47.87774 * f0, 1e-4 * 47.87774 * f0);
    // Sampling error (the spectrum cut at s = 4/A, where exp(-B s^2) is
    // 1e-7) and float sums.
    EXPECT_LT(maxErr, 2e-5 * peak) << "peak " << peak;
    // The total of one slice is that slice.
    for (std::size_t i = 0; i < r.host.total.size(); i += 997)
        EXPECT_EQ(r.host.total[i], r.host.slices[i]);
}

// Doyle-Turner is run for Si and Sr, and Weickenmeier-Kohl for Si and O.
INSTANTIATE_TEST_SUITE_P(Parametrisations, IsolatedAtom,
                         ::testing::Values(IsolatedAtomCase{1, "Si"}, IsolatedAtomCase{2, "Si"},
                                           IsolatedAtomCase{1, "Sr"}, IsolatedAtomCase{2, "O"}));

// Slices are built in pairs where the backend allows (two real potentials
// from one complex transform): three atoms of three elements, one per slice,
// so that both halves of a pair and an odd slice after it are each checked
// against their own atom's closed form, and every other slice stays zero.
TEST_P(IsolatedAtom, EverySliceOfAPairedBuildIsItsOwnAtomsProjectedPotential)
{
    EmulatedDevices devices(1);
    Table table(1);
    const int32_t param = GetParam().parametrisation;
    // With c = 30 the atoms below lie at depths 5, 15 and 25 A. They are 10 A apart, more than dz
    // = 8, which the test expects to put each in a slice of its own.
    const ClusterBox box{16.0, 16.0, 30.0};
    const int n = 256;
    const double B = 1.0;
    struct Placed {
        const char* element;
        Atmcoordi at;
        int i, j;  // its pixel
    };
    // Pixels from fractions times 256: 0.25 to 64 and 0.375 to 96; 0.625 to 160 and 0.5 to 128;
    // 0.75 to 192 and 0.125 to 32.
    const Placed atoms[] = {{"Si", {0.25f, 0.375f, 1.0f / 6.0f}, 64, 96},
                            {"Sr", {0.625f, 0.5f, 0.5f}, 160, 128},
                            {GetParam().element, {0.75f, 0.125f, 5.0f / 6.0f}, 192, 32}};
    std::vector<ClusterSpecies> sp;
    for (const Placed& a : atoms)
        sp.push_back(Known(a.element, static_cast<float>(B), {a.at}, param));
    const BuildRun r = Build(sp, box, n, n, 8.0, param, table.t);
    ASSERT_EQ(r.status, ClusterPotentialStatus::Ok);
    ASSERT_GE(r.host.nslices, 3);

    const double scale = ClusterPotentialScale(box);
    const std::size_t plane = static_cast<std::size_t>(n) * n;
    std::vector<int> found;
    for (int s = 0; s < r.host.nslices; ++s) {
        const float* v = r.host.slices.data() + static_cast<std::size_t>(s) * plane;
        // max_element returns the first maximum. On an all-zero slice that is pixel 0, which is no
        // atom's pixel, so such a slice falls through to the check that it is entirely zero.
        const std::size_t peakAt = static_cast<std::size_t>(std::max_element(v, v + plane) - v);
        int atom = -1;
        for (int k = 0; k < 3; ++k)
            if (static_cast<std::size_t>(atoms[k].j) * n + static_cast<std::size_t>(atoms[k].i) == peakAt)
                atom = k;
        if (atom < 0) {
            EXPECT_EQ(std::count(v, v + plane, 0.0f), static_cast<std::ptrdiff_t>(plane)) << "slice " << s;
            continue;
        }
        found.push_back(atom);
        const Element& rec = sp[static_cast<std::size_t>(atom)].record;
        const double x0 = atoms[atom].at.x * box.a, y0 = atoms[atom].at.y * box.b;
        double maxErr = 0.0;
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                const double rr = Distance(i, j, n, n, x0, y0, box);
                const double expected =
                    param == 1 ? DoyleTurnerProjected(rec, B, rr) : WeickenmeierKohlProjected(rec, B, rr);
                maxErr = std::max(maxErr, std::fabs(scale * v[static_cast<std::size_t>(j) * n + i] - expected));
            }
        const double peak = scale * v[peakAt];
        EXPECT_LT(maxErr, 2e-5 * peak) << "slice " << s << ", " << atoms[atom].element;
    }
    // Sorting and comparing with {0, 1, 2} fails if an atom is the peak of two slices or of none.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<int>{0, 1, 2}));
}

TEST(ClusterPotential, CpuFactorsOfASpecies)
{
    // DoyleTurnerFactorSpeciesB returns the bare factor, the sum of a exp(-b s^2), and hands back
    // the species' Debye-Waller factor exp(-B s^2) in dw. Here B = 0.5 and s = 0.3.
    const ClusterSpecies si = Known("Si", 0.5f, {}, 1);
    double dw = 0.0;
    const double s = 0.3;
    double dt = 0.0;
    for (int k = 0; k < 4; ++k)
        dt += si.record.dtA[k] * std::exp(-static_cast<double>(si.record.dtB[k]) * s * s);
    EXPECT_NEAR(DoyleTurnerFactorSpeciesB(si.record, s, dw), dt, 1e-12);
    EXPECT_NEAR(dw, std::exp(-0.5 * s * s), 1e-12);
    // Weickenmeier-Kohl at s = 0 is taken at 1e-5: close to sum A B.
    EXPECT_NEAR(WeickenmeierKohlFactorSpeciesB(si.record, 0.0, dw), F0WeickenmeierKohl(si.record),
                1e-6 * F0WeickenmeierKohl(si.record));
    // dw confirms where the factor was evaluated: exp(-0.5 (1e-5)^2) = exp(-0.5e-10).
    EXPECT_NEAR(dw, std::exp(-0.5e-10), 1e-15);
}

TEST(ClusterPotential, SlicesHoldTheirOwnAtomsAndAnEmptySliceIsZero)
{
    EmulatedDevices devices(1);
    Table table(1);
    const ClusterBox box{16.0, 16.0, 40.0};
    // Depths 30 and 10 with dz 5: the range is 4 dz, so 5 slices, the atoms
    // in 0 and 4, 1 to 3 empty.
    std::vector<ClusterSpecies> sp = {Known("Si", 0.5f, {{0.25f, 0.25f, 0.75f}, {0.75f, 0.5f, 0.25f}}, 1)};
    const int n = 64;
    const BuildRun r = Build(sp, box, n, n, 5.0, 1, table.t);
    ASSERT_EQ(r.status, ClusterPotentialStatus::Ok);
    ASSERT_EQ(r.host.nslices, 5);
    EXPECT_EQ(r.slicesComputed, 5);
    // Top-down walks from the deeper coordinate first, so the atom at depth 30 is counted in slice
    // 0 and the one at 10 in slice 4.
    EXPECT_EQ(r.placed, (std::vector<int>{1, 1, 1, 1, 2}));
    const std::size_t npix = static_cast<std::size_t>(n) * n;
    auto argmax = [&](int s) {
        const auto b = r.host.slices.begin() + static_cast<std::ptrdiff_t>(s * npix);
        return static_cast<int>(std::max_element(b, b + static_cast<std::ptrdiff_t>(npix)) - b);
    };
    // 0.25 times 64 gives column 16 and row 16.
    EXPECT_EQ(argmax(0), 16 * n + 16);
    // 0.75 times 64 gives column 48, and 0.5 times 64 gives row 32.
    EXPECT_EQ(argmax(4), 32 * n + 48);
    for (int s = 1; s <= 3; ++s)
        for (std::size_t i = 0; i < npix; ++i)
            ASSERT_EQ(r.host.slices[s * npix + i], 0.0f);
    for (std::size_t i = 0; i < npix; ++i)
        ASSERT_NEAR(r.host.total[i], r.host.slices[i] + r.host.slices[4 * npix + i], 1e-4);
}

// Exact equality means each slice's values do not depend on the direction of the walk, only on
// which atoms it holds.
TEST(ClusterPotential, BottomUpBuildsEveryAtomInMirroredOrder)
{
    EmulatedDevices devices(1);
    Table table(1);
    const ClusterBox box{16.0, 16.0, 40.0};
    std::vector<ClusterSpecies> sp = {Known("Si", 0.5f, {{0.25f, 0.25f, 0.75f}, {0.75f, 0.5f, 0.25f}}, 1)};
    const BuildRun down = Build(sp, box, 32, 32, 5.0, 1, table.t, SliceWalkDirection::TopDown);
    const BuildRun up = Build(sp, box, 32, 32, 5.0, 1, table.t, SliceWalkDirection::BottomUp);
    ASSERT_EQ(up.status, ClusterPotentialStatus::Ok);
    // The counts stay {1, 1, 1, 1, 2} because bottom-up reaches the atom at depth 10 first.
    EXPECT_EQ(up.placed, (std::vector<int>{1, 1, 1, 1, 2}));
    const std::size_t npix = 32 * 32;
    for (std::size_t i = 0; i < npix; ++i) {
        EXPECT_EQ(up.host.slices[i], down.host.slices[4 * npix + i]);
        EXPECT_EQ(up.host.slices[4 * npix + i], down.host.slices[i]);
    }
}

// ---- Slices built in packed pairs (host backend) ----

// Atoms of several species in rows that share their y (as a crystal seen
// along a zone axis gives them), some exactly on slice boundaries, some
// scattered, and one slice left empty.
std::vector<ClusterSpecies> LayeredCluster(int scattered, uint32_t seed, int oneRow = 0)
{
    // Depths from fractions times 24: 0.875 gives 21, 0.8125 gives 19.5, 0.5 gives 12 and 0.125
    // gives 3. Scattered atoms fall in 13.2 to 20.4 A or 0.24 to 5.04 A, and row atoms in 14.4 to
    // 19.2 A. Nothing lies between 6 and 9, which leaves the slice between those boundaries empty.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.02f, 0.98f);
    std::vector<ClusterSpecies> sp = {Known("Sr", 0.62f, {}, 1), Known("Ti", 0.41f, {}, 1), Known("O", 0.68f, {}, 1)};
    // Box c = 24 with dz = 3; the top layer at 21 = zmax: boundaries at
    // 21 - 3k, the layers at 12 and 3 on them, none between 5 and 12.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            const float x = 0.25f * i, y = 0.25f * j;
            sp[0].positions.push_back({x, y, 0.875f});                  // on a boundary
            sp[1].positions.push_back({x + 0.125f, y + 0.125f, 0.8125f});
            sp[2].positions.push_back({x + 0.125f, y, 0.875f});         // on the same boundary
            sp[2].positions.push_back({x, y + 0.125f, 0.5f});           // on another
            sp[1].positions.push_back({x + 0.125f, y + 0.125f, 0.125f});
        }
    // Atoms on one row (the same y), each at its own x.
    for (int i = 0; i < oneRow; ++i)
        sp[1].positions.push_back({u(rng), 0.3f, 0.6f + 0.2f * u(rng)});
    for (int i = 0; i < scattered; ++i) {
        // i % 3 rotates through the species. Each pass adds one atom to the upper band and one to
        // the lower band, so scattered = 6000 adds 12000 atoms.
        sp[static_cast<std::size_t>(i % 3)].positions.push_back({u(rng), u(rng), 0.55f + 0.3f * u(rng)});
        sp[static_cast<std::size_t>(i % 3)].positions.push_back({u(rng), u(rng), 0.01f + 0.2f * u(rng)});
    }
    return sp;
}

struct PairCase {
    const char* name;
    int nx, ny;
    int scattered;  // atoms with their own rows (many: several table batches)
    int oneRow;     // atoms on one row (many: the row cut into several groups)
    int32_t parametrisation;
    SliceWalkDirection direction;
};

class SlicePairs : public ::testing::TestWithParam<PairCase> {};

TEST_P(SlicePairs, GiveTheKernelsPotentials)
{
    const PairCase p = GetParam();
    const ClusterBox box{15.62, 15.62, 24.0};
    std::vector<ClusterSpecies> sp = LayeredCluster(p.scattered, 5, p.oneRow);
    // LayeredCluster fills the coefficients for Doyle-Turner, so any other parametrisation must be
    // refilled before the build.
    if (p.parametrisation != 1) {
        ElementLookup tables;
        ASSERT_TRUE(FillClusterSpeciesCoefficients(sp, tables, p.parametrisation));
    }
    // The fast-path switch is global, so its value is saved here and set back after the two
    // builds.
    const bool fastWas = HostFastEnabled();
    BuildRun kernels, pairs;
    {
        // The reference: the kernels, their threads in shuffled order.
        EmulatedDevices devices(1);
        Table table(1);
        SetHostFastEnabled(false);
        // Shuffling the threads' order makes the reference fail to repeat itself if any kernel
        // result depended on the order in which threads ran.
        gpuhost::SetShuffledThreads(true, 3);
        kernels = Build(sp, box, p.nx, p.ny, 3.0, p.parametrisation, table.t, p.direction);
        gpuhost::SetShuffledThreads(false);
        SetHostFastEnabled(true);
        // The second build is only a comparison if the host backend really takes the paired path.
        ASSERT_TRUE(HostFastSelected());
        pairs = Build(sp, box, p.nx, p.ny, 3.0, p.parametrisation, table.t, p.direction);
        SetHostFastEnabled(fastWas);
        // After both builds the emulated runtime must have raised no check report.
        EXPECT_TRUE(gpuhost::TakeCheckReports().empty());
    }
    ASSERT_EQ(kernels.status, ClusterPotentialStatus::Ok);
    ASSERT_EQ(pairs.status, ClusterPotentialStatus::Ok);
    EXPECT_EQ(pairs.slicesComputed, kernels.slicesComputed);
    EXPECT_EQ(pairs.placed, kernels.placed);
    ASSERT_EQ(pairs.host.slices.size(), kernels.host.slices.size());
    const std::size_t npix = static_cast<std::size_t>(p.nx) * static_cast<std::size_t>(p.ny);
    const int nslices = kernels.host.nslices;
    // The layered cluster spans 21 - 0.24 A at dz 3, which plans well over 5 slices.
    ASSERT_GE(nslices, 5);
    float peak = 0.0f;
    for (float v : kernels.host.slices)
        peak = std::max(peak, std::fabs(v));
    ASSERT_GT(peak, 0.0f);
    // Both paths add the atoms' terms in float, in different orders: the
    // rounding grows with the atoms of a slice (a few units in the last
    // place of the peak per hundred atoms).
    int most = 0;
    for (std::size_t s = 0; s < kernels.placed.size(); ++s)
        most = std::max(most, kernels.placed[s] - (s > 0 ? kernels.placed[s - 1] : 0));
    // The base tolerance is 2e-6 of the largest magnitude, widened in proportion once a slice
    // holds more than 250 atoms. For example, 1000 atoms in the fullest slice gives a factor of 4,
    // so 8e-6 of the peak.
    const float tolerance = 2e-6f * peak * std::max(1.0f, static_cast<float>(most) / 250.0f);
    int empty = 0;
    for (int s = 0; s < nslices; ++s) {
        SCOPED_TRACE(s);
        const auto k = kernels.host.slices.begin() + static_cast<std::ptrdiff_t>(s * npix);
        const auto q = pairs.host.slices.begin() + static_cast<std::ptrdiff_t>(s * npix);
        // An empty slice is judged from the reference build, and the paired build must match it
        // with exact zeros.
        const bool none = std::all_of(k, k + static_cast<std::ptrdiff_t>(npix), [](float v) { return v == 0.0f; });
        empty += none ? 1 : 0;
        for (std::size_t i = 0; i < npix; ++i) {
            if (none)
                ASSERT_EQ(q[static_cast<std::ptrdiff_t>(i)], 0.0f) << i;  // an empty slice stays exactly zero
            else
                ASSERT_NEAR(q[static_cast<std::ptrdiff_t>(i)], k[static_cast<std::ptrdiff_t>(i)], tolerance) << i;
        }
    }
    // At least one empty slice must appear, the gap that LayeredCluster leaves between 6 and 9 A.
    EXPECT_GE(empty, 1);
    for (std::size_t i = 0; i < npix; ++i)
        ASSERT_NEAR(pairs.host.total[i], kernels.host.total[i], 5.0f * tolerance) << i;
}

// The last two cases push the atom counts high: 12000 scattered atoms, and 8000 atoms sharing y =
// 0.3.
INSTANTIATE_TEST_SUITE_P(
    Grids, SlicePairs,
    ::testing::Values(PairCase{"square", 64, 64, 10, 0, 1, SliceWalkDirection::TopDown},
                      PairCase{"wide", 64, 16, 10, 0, 1, SliceWalkDirection::TopDown},
                      PairCase{"tall", 16, 128, 10, 0, 1, SliceWalkDirection::BottomUp},
                      PairCase{"weickenmeierKohl", 32, 32, 10, 0, 2, SliceWalkDirection::TopDown},
                      PairCase{"smallest", 16, 16, 4, 0, 1, SliceWalkDirection::TopDown},
                      PairCase{"manyRowsInBatches", 32, 32, 6000, 0, 1, SliceWalkDirection::TopDown},
                      PairCase{"longRowInBatches", 32, 32, 10, 8000, 1, SliceWalkDirection::TopDown}),
    [](const ::testing::TestParamInfo<PairCase>& i) { return std::string(i.param.name); });

// ---- Several devices ----

struct DeviceCase {
    const char* name;
    std::vector<bool> selectable;  // one per emulated device
    int slicesPerSpecies;          // atoms per species (more atoms, more slices)
    double dz;
};

class SplitDevices : public ::testing::TestWithParam<DeviceCase> {};

// A build on one device is the reference, and the same cluster is then split over the devices of
// the case. The per-slice values and placed counts must agree, and the totals within a looser
// bound.
TEST_P(SplitDevices, GiveTheSamePotentialsAsOneDevice)
{
    const DeviceCase p = GetParam();
    const ClusterBox box{20.0, 20.0, 30.0};
    const std::vector<ClusterSpecies> sp = SmallCluster(p.slicesPerSpecies, 11);
    const int n = 32;
    BuildRun one;
    {
        EmulatedDevices devices(1);
        Table table(1);
        one = Build(sp, box, n, n, p.dz, 1, table.t);
    }
    ASSERT_EQ(one.status, ClusterPotentialStatus::Ok);

    std::vector<gpuhost::EmulatedDevice> list;
    for (bool s : p.selectable)
        list.push_back(Device("Emulated", s));
    EmulatedDevices devices(list);
    const int count = static_cast<int>(list.size());
    Table table(count);
    // ChooseGpu(count) selects the entry past the last device index, which the next line expects
    // to set multiGpu.
    table.t.ChooseGpu(count);  // the all-GPUs entry
    ASSERT_EQ(table.t.multiGpu, 1);
    const uint64_t allocationsBefore = gpuhost::GetCounters().allocations;
    const BuildRun many = Build(sp, box, n, n, p.dz, 1, table.t);
    ASSERT_EQ(many.status, ClusterPotentialStatus::Ok);
    EXPECT_TRUE(gpuhost::TakeCheckReports().empty());
    // The multi-device build must allocate on the devices, not reuse anything left from the
    // reference.
    EXPECT_GT(gpuhost::GetCounters().allocations, allocationsBefore);
    EXPECT_EQ(many.slicesComputed, many.host.nslices);
    ASSERT_EQ(many.host.nslices, one.host.nslices);
    EXPECT_EQ(many.placed, one.placed);
    // Each slice is built by the same walk and kernels; the total differs
    // only by the order of the sums.
    float peak = 0.0f;
    for (float v : one.host.total)
        peak = std::max(peak, std::fabs(v));
    ASSERT_EQ(many.host.slices.size(), one.host.slices.size());
    for (std::size_t i = 0; i < one.host.slices.size(); ++i)
        ASSERT_NEAR(many.host.slices[i], one.host.slices[i], 1e-6f * peak) << i;
    for (std::size_t i = 0; i < one.host.total.size(); ++i)
        ASSERT_NEAR(many.host.total[i], one.host.total[i], 1e-5f * peak);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, SplitDevices,
    ::testing::Values(DeviceCase{"three", {true, true, true}, 12, 3.0},                // 10 slices: 0-2, 3-5, 6-9
                      DeviceCase{"oneUsableWithTheMultiChoice", {true}, 6, 3.0},       // the single worker builds all
                      DeviceCase{"gapInTheMiddle", {true, false, true, true}, 12, 3.0},
                      DeviceCase{"fewerSlicesThanDevices", {true, true, true}, 4, 15.0}),
    [](const ::testing::TestParamInfo<DeviceCase>& i) { return std::string(i.param.name); });

TEST(ClusterPotential, SplitPlanOfTheSlices)
{
    struct Case {
        std::vector<bool> selectable;
        int slices;
        std::vector<GpuWorkShare> shares;
    };
    const Case cases[] = {
        {{true, true, true}, 10, {{0, 0, 3}, {1, 3, 3}, {2, 6, 4}}},
        {{true, true, true}, 7, {{0, 0, 2}, {1, 2, 2}, {2, 4, 3}}},
        {{true, true, true}, 2, {{0, 0, 0}, {1, 0, 0}, {2, 0, 2}}},
        {{true, false, true}, 10, {{0, 0, 5}, {2, 5, 5}}},
        {{true}, 10, {{0, 0, 10}}},
    };
    for (const Case& c : cases) {
        std::vector<gpuhost::EmulatedDevice> list;
        for (bool s : c.selectable)
            list.push_back(Device("Emulated", s));
        EmulatedDevices devices(list);
        Table table(static_cast<int>(list.size()));
        const std::vector<GpuWorkShare> got = SplitOverUsableDevices(table.t, c.slices);
        ASSERT_EQ(got.size(), c.shares.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].device, c.shares[i].device);
            EXPECT_EQ(got[i].first, c.shares[i].first);
            EXPECT_EQ(got[i].count, c.shares[i].count);
        }
    }
}

// ---- Check points ----

TEST(ClusterPotential, TheBuildHasACheckPointAtEveryMapAndSliceItsBarFollowsTheSlicesAndAStopKeepsNothing)
{
    // Each build path is run once without stopping, to count its check points and record its
    // progress bar. It is then stopped at each of those check points in turn.
    EmulatedDevices devices(1);
    Table table(1);
    const std::vector<ClusterSpecies> sp = SmallCluster(10, 7);
    const ClusterBox box{20, 20, 30};
    const bool fastWas = HostFastEnabled();
    // The walk slice by slice (the kernels) and two slices at a time (the
    // host's paired transforms).
    for (const bool fast : {false, true}) {
        SetHostFastEnabled(fast);
        // KeepRunning answers true for the first stopAt calls and false on call stopAt + 1, so
        // stopAt = 0 stops at the very first check point.
        struct Counting : RunControl {
            explicit Counting(int stopAt) : stopAt(stopAt) {}
            bool KeepRunning() override { return ++asked <= stopAt; }
            void SetPos(int p) override { positions.push_back(p); }
            int stopAt, asked = 0;
            std::vector<int> positions;
        };
        orvane_test::StopAtWork whole(2, 1);  // never stops
        const BuildRun r = Build(sp, box, 32, 32, 1.0, 1, table.t, SliceWalkDirection::TopDown, nullptr, &whole);
        ASSERT_EQ(r.status, ClusterPotentialStatus::Ok) << fast;
        const int slices = r.slicesComputed;
        ASSERT_GT(slices, 4) << fast;
        // At least one check point per species map and per slice built (per
        // pair on the paired path).
        const int steps = fast ? (slices + 1) / 2 : slices;
        EXPECT_GE(whole.asked, static_cast<int>(sp.size()) + steps) << fast;
        // The bar: from 0, never back, at the slices built at every step,
        // each move after a check point and no wider than a step, then the
        // end.
        const std::vector<int>& bar = whole.positions;
        ASSERT_FALSE(bar.empty()) << fast;
        EXPECT_TRUE(std::is_sorted(bar.begin(), bar.end())) << fast;
        EXPECT_EQ(bar.front(), 0);
        EXPECT_EQ(bar.back(), 200);
        EXPECT_EQ(whole.unwatchedMoves, 0) << fast;
        std::vector<ClusterSpecies> sorted = sp;
        // The plan is taken again from a sorted copy, since Build sorted only its own copy of the
        // species.
        const int plan =
            PlanClusterSlices(SortClusterAtoms(sorted, box, SliceWalkDirection::TopDown), 1.0, SliceWalkDirection::TopDown)
                .nslices;
        for (int k = 0; k < steps; ++k)
            EXPECT_NE(std::find(bar.begin(), bar.end(), RunPosition(fast ? 2 * k : k, plan)), bar.end()) << k;
        for (std::size_t i = 1; i < bar.size(); ++i)
            EXPECT_LE(bar[i] - bar[i - 1], RunPosition(fast ? 2 : 1, plan) + 1) << fast << " " << i;
        // Stopped at any check point: Stopped, nothing kept, nothing said.
        for (int k = 0; k < whole.asked; ++k) {
            // Messages are cleared so that any text raised by this stopped build would be seen.
            Messages().Clear();
            Counting user(k);
            const BuildRun stopped =
                Build(sp, box, 32, 32, 1.0, 1, table.t, SliceWalkDirection::TopDown, nullptr, &user);
            EXPECT_EQ(stopped.status, ClusterPotentialStatus::Stopped) << fast << " " << k;
            // Exactly k + 1 questions means the build stops asking after its first false answer.
            EXPECT_EQ(user.asked, k + 1);
            EXPECT_EQ(stopped.slicesComputed, 0);
            EXPECT_TRUE(stopped.placed.empty());
            EXPECT_TRUE(Messages().Texts().empty());
        }
    }
    SetHostFastEnabled(fastWas);
}

// ---- Refusals and failures ----

TEST(ClusterPotential, ClusterWithoutPositionsIsRefusedBeforeAnyAllocation)
{
    EmulatedDevices devices(1);
    Table table(1);
    const uint64_t before = gpuhost::GetCounters().allocations;
    // Both species have empty position lists, so the cluster holds no atom.
    std::vector<ClusterSpecies> sp = {Known("Si", 0.5f, {}, 1), Known("O", 0.5f, {}, 1)};
    const BuildRun r = Build(sp, ClusterBox{10, 10, 10}, 32, 32, 2.0, 1, table.t);
    EXPECT_EQ(r.status, ClusterPotentialStatus::EmptyCluster);
    EXPECT_EQ(gpuhost::GetCounters().allocations, before);
    EXPECT_EQ(Messages().Texts(), (std::vector<std::string>{kEmptyClusterMessage}));
    EXPECT_EQ(r.slicesComputed, 0);
}

TEST(ClusterPotential, DeviceMemoryFailureIsReportedAndNothingIsReturned)
{
    gpuhost::EmulatedDevice d;
    // A 256 x 256 float slice is 256 KiB. With dz 1 and atoms spread over as much as 27 A, the
    // slice arrays need several MiB.
    d.memoryBytes = std::size_t(1) << 20;  // 1 MiB: the slice arrays do not fit
    EmulatedDevices devices({d});
    Table table(1);
    std::vector<ClusterSpecies> sp = SmallCluster(10, 3);
    const BuildRun r = Build(sp, ClusterBox{20, 20, 30}, 256, 256, 1.0, 1, table.t);
    EXPECT_EQ(r.status, ClusterPotentialStatus::GpuFailure);
    // The exact text reported for a device allocation failure.
    EXPECT_EQ(Messages().Texts(), (std::vector<std::string>{"GPU memory over flow!!"}));
    EXPECT_EQ(r.slicesComputed, 0);
    EXPECT_TRUE(r.placed.empty());
}

TEST(ClusterPotential, AFailingWorkerDeviceFailsTheWholeRun)
{
    gpuhost::EmulatedDevice ok, bad;
    // 128 KiB against 16 KiB per 64 x 64 float slice: by the comment, the FFT plan still fits
    // while the slice arrays do not.
    bad.memoryBytes = std::size_t(1) << 17;  // its FFT plan fits, its slice arrays do not
    EmulatedDevices devices({ok, ok, bad});
    Table table(3);
    // Choosing the all-GPUs entry spreads the slices over all three devices, including the one
    // that is too small.
    table.t.ChooseGpu(3);
    std::vector<ClusterSpecies> sp = SmallCluster(10, 3);
    const BuildRun r = Build(sp, ClusterBox{20, 20, 30}, 64, 64, 3.0, 1, table.t);
    EXPECT_EQ(r.status, ClusterPotentialStatus::GpuFailure);
    EXPECT_EQ(Messages().Texts(), (std::vector<std::string>{"GPU memory over flow!!"}));
    EXPECT_EQ(r.slicesComputed, 0);
}

TEST(ClusterPotential, GridTheFftDoesNotTakeIsRefused)
{
    EmulatedDevices devices(1);
    Table table(1);
    std::vector<ClusterSpecies> sp = SmallCluster(2, 3);
    const uint64_t before = gpuhost::GetCounters().allocations;
    // A 48 x 64 grid is refused as BadInput with one message, before any allocation.
    const BuildRun r = Build(sp, ClusterBox{20, 20, 30}, 48, 64, 3.0, 1, table.t);
    EXPECT_EQ(r.status, ClusterPotentialStatus::BadInput);
    EXPECT_EQ(gpuhost::GetCounters().allocations, before);
    EXPECT_EQ(Messages().Texts().size(), 1u);
}

// ---- Embedding hook on worker threads ----

namespace {

// Draws from the shared generator for every slice and records what it saw.
class DrawingEmbedding final : public ClusterSliceEmbedding {
public:
    // The cell size of 2 A sets the occupancy grid that the build hands to AddToSlice.
    double CellSize() const override { return 2.0; }
    // The 2000 draws are made outside the lock, so workers on several devices draw from the shared
    // generator at the same time. Only the recording is serialised. Returning true lets the build
    // go on.
    bool AddToSlice(float*, float*, const ClusterOccupancyGrid& occupied, int slice) override
    {
        std::vector<uint32_t> draws;
        for (int i = 0; i < 2000; ++i)
            draws.push_back(CHavrelApp::Xor128Random());
        int marked = 0;
        for (uint8_t m : occupied.marks)
            marked += m;
        std::lock_guard<std::mutex> lock(mutex);
        all.insert(all.end(), draws.begin(), draws.end());
        markedPerSlice.push_back({slice, marked});
        return true;
    }
    std::mutex mutex;
    std::vector<uint32_t> all;
    std::vector<std::pair<int, int>> markedPerSlice;
};

} // namespace

TEST(ClusterPotential, WorkersDrawFromTheSharedGeneratorOneAtATime)
{
    EmulatedDevices devices(3);
    Table table(3);
    table.t.ChooseGpu(3);
    std::vector<ClusterSpecies> sp = SmallCluster(12, 5);
    DrawingEmbedding embed;
    // The generator is reset so that the run's draws can be matched against a fresh sequence of
    // the same length.
    ResetXor128RandomForTests();
    const BuildRun r = Build(sp, ClusterBox{20, 20, 30}, 16, 16, 3.0, 1, table.t, SliceWalkDirection::TopDown, &embed);
    ASSERT_EQ(r.status, ClusterPotentialStatus::Ok);
    // Every draw of the sequence was handed out exactly once.
    ResetXor128RandomForTests();
    std::vector<uint32_t> sequence;
    for (std::size_t i = 0; i < embed.all.size(); ++i)
        sequence.push_back(CHavrelApp::Xor128Random());
    // Sorting both sides compares them as multisets: the interleaving between workers may differ,
    // but no value may be lost or repeated.
    std::vector<uint32_t> got = embed.all;
    std::sort(got.begin(), got.end());
    std::sort(sequence.begin(), sequence.end());
    EXPECT_EQ(got, sequence);
    // AddToSlice is called once for each slice.
    EXPECT_EQ(static_cast<int>(embed.markedPerSlice.size()), r.host.nslices);
    // A slice's marked cells are at most its atoms.
    for (const auto& [slice, marked] : embed.markedPerSlice) {
        const int before = slice == 0 ? 0 : r.placed[static_cast<std::size_t>(slice - 1)];
        EXPECT_LE(marked, r.placed[static_cast<std::size_t>(slice)] - before);
        // Atoms that share a cell mark it once, so the marked count lies between one, for an
        // occupied slice, and that slice's number of atoms.
        EXPECT_GE(marked, r.placed[static_cast<std::size_t>(slice)] > before ? 1 : 0);
    }
    // The reset leaves the shared generator fresh for tests that run after this one.
    ResetXor128RandomForTests();
}

TEST(ClusterPotential, OccupancyGridCells)
{
    ClusterOccupancyGrid g;
    const ClusterBox box{10.0, 6.0, 5.0};
    // 10 / 2 gives 5 columns and 6 / 2 gives 3 rows. Marked takes the row first, then the column.
    ASSERT_TRUE(g.Prepare(box, 2.0));
    EXPECT_EQ(g.gx, 5);
    EXPECT_EQ(g.gy, 3);
    g.Mark({0.55f, 0.5f, 0.0f}, box);  // x 5.5 -> column 2, y 3 -> row 1
    EXPECT_TRUE(g.Marked(1, 2));
    g.Mark({-0.5f, 0.5f, 0.0f}, box);  // outside: cell 0
    EXPECT_TRUE(g.Marked(0, 0));
    // x = 10 gives column 5 = gx and y = 6 gives row 3 = gy, so the far edge falls just past the
    // last regular cell.
    g.Mark({1.0f, 1.0f, 0.0f}, box);  // the far edge is a cell of its own
    EXPECT_TRUE(g.Marked(3, 5));
    g.Clear();
    EXPECT_FALSE(g.Marked(1, 2));
    // A cell size of zero cannot divide the box, and Prepare refuses it.
    EXPECT_FALSE(g.Prepare(box, 0.0));
}

TEST(ClusterPotential, ElementMapMatchesTheCpuFactorsAndAnUnknownSymbolBuildsNothing)
{
    EmulatedDevices devices(1);
    Table table(1);
    const ClusterBox box{8.0, 16.0, 10.0};
    const ClusterGrid grid = ClusterGridForBox(box, 32, 16);
    ElementLookup tables;
    for (int32_t param : {1, 2}) {
        DeviceArray<float> map(32 * 16);
        // The device map for Ti with B = 0.41 must equal the CPU factor times its Debye-Waller
        // factor at each pixel's frequency.
        ASSERT_TRUE(BuildElementScatteringMapGpu("Ti", map.get(), 0.41f, grid, param, tables));
        std::vector<float> host(32 * 16);
        ASSERT_EQ(map.Download(host.data(), host.size()), gpuSuccess);
        const ClusterSpecies ti = Known("Ti", 0.41f, {}, param);
        for (int j = 0; j < 16; ++j) {
            for (int i = 0; i < 32; ++i) {
                // Frequencies follow FFT order: indices from half the grid up stand for negative
                // frequencies. For example, i = 20 gives (20 - 32) / 8 = -1.5 per A, and s is half
                // the length of k.
                const double kx = (i < 16 ? i : i - 32) / box.a, ky = (j < 8 ? j : j - 16) / box.b;
                const double s = 0.5 * std::sqrt(kx * kx + ky * ky);
                double dw = 0.0;
                const double f = param == 1 ? DoyleTurnerFactorSpeciesB(ti.record, s, dw)
                                            : WeickenmeierKohlFactorSpeciesB(ti.record, s, dw);
                ASSERT_NEAR(host[static_cast<std::size_t>(j * 32 + i)], f * dw, 2e-5 * f) << i << " " << j;
            }
        }
    }
    EXPECT_TRUE(Messages().Texts().empty());
    const uint64_t before = gpuhost::GetCounters().allocations;
    DeviceArray<float> map(16);
    // An unknown symbol makes the map builder return false and report kUndefinedElementMessage
    // without allocating anything of its own.
    EXPECT_FALSE(BuildElementScatteringMapGpu("Qz", map.get(), 0.5f, grid, 1, tables));
    EXPECT_EQ(gpuhost::GetCounters().allocations, before + 1);  // the map of this test only
    EXPECT_EQ(Messages().Texts(), (std::vector<std::string>{kUndefinedElementMessage}));
}

TEST(ClusterPotential, NonSquareGridPutsThePeakAtXnxYny)
{
    EmulatedDevices devices(1);
    Table table(1);
    const ClusterBox box{16.0, 8.0, 10.0};
    // 16 / 256 and 8 / 128 both give 0.0625 A, so distances along x and y mean the same.
    const int nx = 256, ny = 128;  // 0.0625 A pixels both ways
    // The peak is expected at 0.25 times 256 = column 64 and 0.75 times 128 = row 96.
    std::vector<ClusterSpecies> sp = {Known("Ti", 0.4f, {{0.25f, 0.75f, 0.5f}}, 1)};
    const Element rec = sp[0].record;
    const BuildRun r = Build(sp, box, nx, ny, 2.0, 1, table.t);
    ASSERT_EQ(r.status, ClusterPotentialStatus::Ok);
    const auto it = std::max_element(r.host.slices.begin(), r.host.slices.end());
    const int at = static_cast<int>(it - r.host.slices.begin());
    EXPECT_EQ(at % nx, 64);
    EXPECT_EQ(at / nx, 96);
    // Away from the centre too: the closed form along x and along y.
    const double scale = ClusterPotentialScale(box);
    for (int d : {1, 4, 16}) {
        // Moving d pixels right, or d rows up, puts the sample d times 0.0625 A from the atom.
        // Both are compared with the closed form at that distance, to 1e-4 of its value at the
        // centre.
        const double vx = scale * r.host.slices[static_cast<std::size_t>(96 * nx + 64 + d)];
        const double vy = scale * r.host.slices[static_cast<std::size_t>((96 - d) * nx + 64)];
        EXPECT_NEAR(vx, DoyleTurnerProjected(rec, 0.4, d * box.a / nx), 1e-4 * DoyleTurnerProjected(rec, 0.4, 0.0));
        EXPECT_NEAR(vy, DoyleTurnerProjected(rec, 0.4, d * box.b / ny), 1e-4 * DoyleTurnerProjected(rec, 0.4, 0.0));
    }
}
