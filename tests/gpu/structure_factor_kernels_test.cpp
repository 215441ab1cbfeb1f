// The structure-factor kernels against independent double-precision sums
// and the textbook values of silicon.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "havrel/core/crystal_model.h"
#include "havrel/gpu/potential_wrappers.h"
#include "tests/gpu/kernel_test_support.h"

using namespace orvane_test;

namespace {

using Complex = std::complex<double>;

// Silicon's published coefficients (Doyle-Turner a, b; Weickenmeier-Kohl B,
// V = 0.5, A from Z = 14).
const float kSiA[4] = {2.1293f, 2.5333f, 0.8349f, 0.3216f};
const float kSiB[4] = {57.7748f, 16.4756f, 2.8796f, 0.386f};
const float kSiWkB[6] = {1.737f, 3.043f, 30.57f, 0.0507f, 0.9918f, 86.18f};

// A site record with the coefficients filled by hand.
struct Site {
    float occupancy = 1.0f, debyeB = 0.0f;
    std::vector<Atmcoordi> positions;
};

Element Record(const Site& s)
{
    Element e{};
    SetElementName(e, "Si");
    e.siteCount = static_cast<int32_t>(s.positions.size());
    e.atomicNumber = 14;
    e.occupancy = s.occupancy;
    e.debyeB = s.debyeB;
    const double a1 = 0.02395 * 14.0 / (3.0 * 1.5);
    for (int k = 0; k < 4; ++k) {
        e.dtA[k] = kSiA[k];
        e.dtB[k] = kSiB[k];
    }
    for (int i = 0; i < 6; ++i) {
        e.wkA[i] = static_cast<float>(i < 3 ? a1 : 0.5 * a1);
        e.wkB[i] = kSiWkB[i];
    }
    return e;
}

// The atomic factor of a record at s, in double.
double Factor(const Element& e, double s, bool wk)
{
    double f = 0.0;
    if (!wk)
        for (int k = 0; k < 4; ++k)
            f += e.dtA[k] * std::exp(-static_cast<double>(e.dtB[k]) * s * s);
    else
        for (int i = 0; i < 6; ++i)
            f += e.wkA[i] * (s == 0.0 ? e.wkB[i] : -std::expm1(-static_cast<double>(e.wkB[i]) * s * s) / (s * s));
    return f;
}

// A cell: edges (A) and angles (degrees); the direct metric, its inverse
// (the reciprocal metric) and the volume, all in double.
struct Cell {
    double a, b, c, alpha, beta, gamma;
    std::array<std::array<double, 3>, 3> Reciprocal(double& volume) const
    {
        const double ca = std::cos(alpha * M_PI / 180), cb = std::cos(beta * M_PI / 180),
                     cg = std::cos(gamma * M_PI / 180);
        const double g[3][3] = {{a * a, a * b * cg, a * c * cb}, {a * b * cg, b * b, b * c * ca}, {a * c * cb, b * c * ca, c * c}};
        const double det = g[0][0] * (g[1][1] * g[2][2] - g[1][2] * g[2][1]) -
                           g[0][1] * (g[1][0] * g[2][2] - g[1][2] * g[2][0]) +
                           g[0][2] * (g[1][0] * g[2][1] - g[1][1] * g[2][0]);
        volume = std::sqrt(det);
        std::array<std::array<double, 3>, 3> inv{};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                const int i1 = (i + 1) % 3, i2 = (i + 2) % 3, j1 = (j + 1) % 3, j2 = (j + 2) % 3;
                inv[j][i] = (g[i1][j1] * g[i2][j2] - g[i1][j2] * g[i2][j1]) / det;
            }
        return inv;
    }
};

// One calculation: the records, the zone's base reflections, the cell.
struct Calculation {
    std::vector<Site> sites;
    std::array<int, 3> g1, g2;
    Cell cell;
    int n = 128, m = 64;

    Pt_CalcFctr Parameters() const
    {
        double v = 0.0;
        const auto G = cell.Reciprocal(v);
        Pt_CalcFctr p{};
        p.elementCount = static_cast<int32_t>(sites.size());
        for (int i = 0; i < 3; ++i) {
            p.g1[i] = static_cast<float>(g1[i]);
            p.g2[i] = static_cast<float>(g2[i]);
        }
        const double v2 = v * v;
        const double metric[6] = {G[0][0], G[1][1], G[2][2], G[0][1], G[1][2], G[2][0]};
        for (int i = 0; i < 6; ++i)
            p.recipMetric[i] = static_cast<float>(metric[i] * v2);
        p.invVolumeSq = static_cast<float>(1.0 / v2);
        return p;
    }

    // Re F, Im F and |F|^2 from the kernel.
    std::vector<float> Run(bool wk) const
    {
        std::vector<Element> records;
        std::vector<Atmcoordi> positions;
        for (const Site& s : sites) {
            records.push_back(Record(s));
            positions.insert(positions.end(), s.positions.begin(), s.positions.end());
        }
        // An empty array still needs a buffer to point at.
        if (records.empty())
            records.push_back(Element{});
        if (positions.empty())
            positions.push_back(Atmcoordi{});
        DeviceArray<Element> dRecords;
        DeviceArray<Atmcoordi> dPositions;
        DeviceArray<Pt_CalcFctr> dParameters;
        Put(dRecords, records);
        Put(dPositions, positions);
        PutRecord(dParameters, Parameters());
        const std::size_t nm = static_cast<std::size_t>(n) * m;
        DeviceArray<float> out;
        // The Re and Im planes cleared, the |F|^2 plane holding leftovers.
        std::vector<float> start(3 * nm, 0.0f);
        std::fill(start.begin() + 2 * static_cast<std::ptrdiff_t>(nm), start.end(), -3.0f);
        Put(out, start);
        const auto launch = wk ? &Launch_Cuda_Calc_Fhkl_WandK : &Launch_Cuda_Calc_Fhkl_DandT;
        EXPECT_TRUE(launch(out.get(), dRecords.get(), dPositions.get(), dParameters.get(), n, m, nullptr));
        return Get(out);
    }

    // The reflection of grid point (x, y).
    std::array<int, 3> Hkl(int x, int y) const
    {
        const int qx = Frequency(x, n), qy = Frequency(y, m);
        return {qx * g1[0] + qy * g2[0], qx * g1[1] + qy * g2[1], qx * g1[2] + qy * g2[2]};
    }

    // F(hkl) summed in double: every atom, its factor at s = |g|/2.
    Complex Reference(const std::array<int, 3>& hkl, bool wk) const
    {
        double v = 0.0;
        const auto G = cell.Reciprocal(v);
        double g2 = 0.0;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                g2 += hkl[i] * G[i][j] * hkl[j];
        const double s = 0.5 * std::sqrt(g2);
        Complex F = 0.0;
        for (const Site& site : sites) {
            const Element e = Record(site);
            const double f = Factor(e, s, wk) * site.occupancy * std::exp(-site.debyeB * s * s);
            for (const Atmcoordi& r : site.positions)
                F += f * std::polar(1.0, 2.0 * M_PI * (hkl[0] * double(r.x) + hkl[1] * double(r.y) + hkl[2] * double(r.z)));
        }
        return F;
    }
};

std::vector<Atmcoordi> Fcc(float x, float y, float z)
{
    return {{x, y, z}, {x, y + 0.5f, z + 0.5f}, {x + 0.5f, y, z + 0.5f}, {x + 0.5f, y + 0.5f, z}};
}

// Silicon as the built-in structure holds it, zone [1 1 0]: g1 = (-1 1 0), g2 = (0 0 1).
Calculation Silicon110()
{
    Calculation c;
    c.sites = {Site{1.0f, 0.0f, Fcc(0.0f, 0.0f, 0.0f)}, Site{1.0f, 0.0f, Fcc(0.25f, 0.25f, 0.25f)}};
    c.g1 = {-1, 1, 0};
    c.g2 = {0, 0, 1};
    c.cell = Cell{5.43, 5.43, 5.43, 90, 90, 90};
    return c;
}

class StructureFactorKernels : public OneDeviceTest {};

// Every point against the double sum, within 1e-5 of the map's largest |F|.
void ExpectMatchesReference(const Calculation& c, bool wk, const char* what)
{
    const std::vector<float> out = c.Run(wk);
    const std::size_t nm = static_cast<std::size_t>(c.n) * c.m;
    double largest = 0.0;
    std::vector<Complex> ref(nm);
    for (int y = 0; y < c.m; ++y)
        for (int x = 0; x < c.n; ++x) {
            ref[static_cast<std::size_t>(y * c.n + x)] = c.Reference(c.Hkl(x, y), wk);
            largest = std::max(largest, std::abs(ref[static_cast<std::size_t>(y * c.n + x)]));
        }
    for (std::size_t i = 0; i < nm; ++i) {
        ASSERT_NEAR(out[i], ref[i].real(), 1e-5 * largest) << what << " point " << i;
        ASSERT_NEAR(out[nm + i], ref[i].imag(), 1e-5 * largest) << what << " point " << i;
        ASSERT_NEAR(out[2 * nm + i], std::norm(ref[i]), 2e-5 * largest * largest) << what << " point " << i;
    }
}

} // namespace

TEST_F(StructureFactorKernels, SiliconAlongOneOneZeroHasItsTextbookReflections)
{
    const Calculation c = Silicon110();
    const std::vector<float> out = c.Run(false);
    const std::size_t nm = static_cast<std::size_t>(c.n) * c.m;
    auto at = [&](int plane, int x, int y) { return out[plane * nm + static_cast<std::size_t>(y * c.n + x)]; };
    // F(000) = 8 (a1 + a2 + a3 + a4).
    EXPECT_NEAR(at(0, 0, 0), 46.5528, 1e-4);
    EXPECT_EQ(at(1, 0, 0), 0.0f);
    // (0 0 2) = 2 g2 is forbidden in the diamond structure.
    EXPECT_NEAR(at(2, 0, 2), 0.0, 1e-8);
    // (1 -1 1) = -g1 + g2: |F|^2 = 32 f(s)^2, s = sqrt(3) / (2 a).
    const double s = std::sqrt(3.0) / (2.0 * 5.43);
    const double f = Factor(Record(Site{}), s, false);
    EXPECT_NEAR(at(2, c.n - 1, 1), 32.0 * f * f, 1e-5 * 32.0 * f * f);
    // (2 -2 0) = -2 g1: |F|^2 = 64 f^2.
    const double s220 = std::sqrt(8.0) / (2.0 * 5.43);
    const double f220 = Factor(Record(Site{}), s220, false);
    EXPECT_NEAR(at(2, c.n - 2, 0), 64.0 * f220 * f220, 1e-5 * 64.0 * f220 * f220);
    ExpectMatchesReference(c, false, "silicon, Doyle-Turner");
    ExpectMatchesReference(c, true, "silicon, Weickenmeier-Kohl");
}

TEST_F(StructureFactorKernels, AnObliqueCellMatchesTheDoubleSumEverywhere)
{
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    Calculation c;
    c.cell = Cell{4.1, 6.3, 7.7, 81.0, 103.0, 95.0};
    c.g1 = {1, -1, 0};
    c.g2 = {0, 1, 2};
    c.n = 64;
    c.m = 128;
    for (int k = 0; k < 3; ++k) {
        Site s{0.5f + 0.2f * static_cast<float>(k), 0.3f * static_cast<float>(k), {}};
        for (int j = 0; j < 3; ++j)
            s.positions.push_back({u(rng), u(rng), u(rng)});
        c.sites.push_back(s);
    }
    ExpectMatchesReference(c, false, "oblique, Doyle-Turner");
    ExpectMatchesReference(c, true, "oblique, Weickenmeier-Kohl");
}

TEST_F(StructureFactorKernels, OneAtomGivesItsFactorAtTheOrigin)
{
    // Re F(0 0 0) = occ sum a (Doyle-Turner), occ sum A_i B_i
    // (Weickenmeier-Kohl, from the series); Im F = 0.
    Calculation c = Silicon110();
    c.sites = {Site{0.6f, 0.5f, {{0.13f, 0.71f, 0.4f}}}};
    const Element e = Record(c.sites[0]);
    double sumA = 0.0, sumAB = 0.0;
    for (int k = 0; k < 4; ++k)
        sumA += e.dtA[k];
    for (int i = 0; i < 6; ++i)
        sumAB += static_cast<double>(e.wkA[i]) * e.wkB[i];
    const std::size_t nm = static_cast<std::size_t>(c.n) * c.m;
    for (const auto& [wk, want] : {std::pair{false, 0.6 * sumA}, std::pair{true, 0.6 * sumAB}}) {
        const std::vector<float> out = c.Run(wk);
        EXPECT_NEAR(out[0], want, 1e-6 * want) << wk;
        EXPECT_EQ(out[nm], 0.0f) << wk;
        EXPECT_NEAR(out[2 * nm], want * want, 2e-6 * want * want) << wk;
    }
}

TEST_F(StructureFactorKernels, ACentrosymmetricCellHasNoImaginaryPart)
{
    Calculation c = Silicon110();
    // Atoms at the origin and in pairs r, -r.
    c.sites = {Site{1.0f, 0.2f, {{0.0f, 0.0f, 0.0f}, {0.21f, 0.37f, 0.11f}, {-0.21f, -0.37f, -0.11f}}},
               Site{0.7f, 0.9f, {{0.5f, 0.1f, 0.3f}, {-0.5f, -0.1f, -0.3f}}}};
    for (bool wk : {false, true}) {
        const std::vector<float> out = c.Run(wk);
        const std::size_t nm = static_cast<std::size_t>(c.n) * c.m;
        for (std::size_t i = 0; i < nm; ++i)
            ASSERT_NEAR(out[nm + i], 0.0, 2e-6 * out[0]) << wk << " point " << i;
    }
}

TEST_F(StructureFactorKernels, SitesWithoutPositionsAddNothing)
{
    Calculation c = Silicon110();
    const std::size_t nm = static_cast<std::size_t>(c.n) * c.m;
    // Only empty sites, and no sites at all: F = 0 and |F|^2 = 0 everywhere.
    for (const std::vector<Site>& sites : {std::vector<Site>{Site{}, Site{}}, std::vector<Site>{}}) {
        c.sites = sites;
        EXPECT_EQ(c.Run(false), std::vector<float>(3 * nm, 0.0f)) << sites.size();
    }
    // An empty site before a filled one takes none of its positions.
    const Calculation full = Silicon110();
    c.sites = {Site{1.0f, 0.0f, {}}, full.sites[0], Site{0.3f, 0.0f, {}}, full.sites[1]};
    EXPECT_EQ(c.Run(false), full.Run(false));
    // Two identical records give twice one.
    Calculation one = Silicon110(), twice = Silicon110();
    one.sites = {full.sites[1]};
    twice.sites = {full.sites[1], full.sites[1]};
    const std::vector<float> a = one.Run(true), b = twice.Run(true);
    for (std::size_t i = 0; i < 2 * nm; ++i)
        ASSERT_NEAR(b[i], 2.0f * a[i], 1e-6 * a[0]);
}
