/*
 * Tests CHavrelApp::SetUpZoneAxisOrientation, which takes the cell (edges, and angles in radians)
 * and a zone axis [u v w] and fills the base reflections g1 and g2, their lengths, the angle
 * between them, the cell volume, the reciprocal metric and the slice thickness. Each result is
 * checked against a separate Cartesian construction of the cell, and against closed forms for
 * cubic silicon, a hexagonal cell and an orthorhombic cluster box. Refused inputs must return
 * false and leave the earlier geometry as it was. A stored [0 0 0] zone is replaced at start-up.
 */
#include <array>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>

#include "havrel/core/data_paths.h"
#include "havrel/core/havrel_app.h"
#include "recording_message_sink.h"
#include "data_copy.h"

namespace {

using Index3 = std::array<int32_t, 3>;
using Vec3 = std::array<double, 3>;

// The program's own pi, cut at ten decimals, so Radian gives the angles the program uses. The
// cosine of a right angle is then about 4.5e-11, not 0, which is why the right-angle closed forms
// below hold only to about 1e-10.
constexpr double kProgramPi = 3.1415926535;
double Radian(double degree) { return degree * kProgramPi / 180.0; }

// Edges go in as given and angles as degrees converted to radians, the unit CartesianCell reads
// back through std::cos.
void SetCell(CHavrelApp& app, double a, double b, double c, double alpha, double beta, double gamma)
{
    app.a = a;
    app.b = b;
    app.c = c;
    app.alpha = Radian(alpha);
    app.beta = Radian(beta);
    app.gamma = Radian(gamma);
}

void SetZone(CHavrelApp& app, int u, int v, int w)
{
    app.zoneAxis[0] = u;
    app.zoneAxis[1] = v;
    app.zoneAxis[2] = w;
}

Index3 G1(const CHavrelApp& app) { return {app.g1[0], app.g1[1], app.g1[2]}; }
Index3 G2(const CHavrelApp& app) { return {app.g2[0], app.g2[1], app.g2[2]}; }

Index3 Cross(const Index3& p, const Index3& q)
{
    return {p[1] * q[2] - p[2] * q[1], p[2] * q[0] - p[0] * q[2], p[0] * q[1] - p[1] * q[0]};
}
int Dot(const Index3& p, const Index3& q) { return p[0] * q[0] + p[1] * q[1] + p[2] * q[2]; }

Vec3 Cross(const Vec3& p, const Vec3& q)
{
    return {p[1] * q[2] - p[2] * q[1], p[2] * q[0] - p[0] * q[2], p[0] * q[1] - p[1] * q[0]};
}
double Dot(const Vec3& p, const Vec3& q) { return p[0] * q[0] + p[1] * q[1] + p[2] * q[2]; }
// Returns x p + y q + z r, which turns lattice or reciprocal indices into a Cartesian vector.
Vec3 Combine(double x, const Vec3& p, double y, const Vec3& q, double z, const Vec3& r)
{
    return {x * p[0] + y * q[0] + z * r[0], x * p[1] + y * q[1] + z * r[1], x * p[2] + y * q[2] + z * r[2]};
}

// The cell in Cartesian coordinates and its reciprocal basis (a* = b x c / V).
struct CartesianCell {
    Vec3 a, b, c, as, bs, cs;
    double volume;

    // a lies on x and b in the xy plane at gamma from a. c gets x and y parts that give it beta to
    // a and alpha to b, and z fills its length. For a cubic cell, cy = (0 - 0·0)/1 = 0 and c = (0,
    // 0, c). The reciprocal vectors are the cross products divided by the volume a·(b×c).
    explicit CartesianCell(const CHavrelApp& app)
    {
        const double ca = std::cos(app.alpha), cb = std::cos(app.beta), cg = std::cos(app.gamma);
        const double sg = std::sin(app.gamma);
        const double cy = (ca - cb * cg) / sg;
        a = {app.a, 0.0, 0.0};
        b = {app.b * cg, app.b * sg, 0.0};
        // The root has a negative argument for a cell without volume; here a CartesianCell is only
        // built after the program has accepted the cell.
        c = {app.c * cb, app.c * cy, app.c * std::sqrt(1.0 - cb * cb - cy * cy)};
        volume = Dot(a, Cross(b, c));
        as = Cross(b, c);
        bs = Cross(c, a);
        cs = Cross(a, b);
        for (Vec3* v : {&as, &bs, &cs})
            for (double& x : *v)
                x /= volume;
    }
    Vec3 Reflection(const Index3& g) const { return Combine(g[0], as, g[1], bs, g[2], cs); }
    Vec3 Direction(const Index3& t) const { return Combine(t[0], a, t[1], b, t[2], c); }
};

double Length(const Vec3& v) { return std::sqrt(Dot(v, v)); }

// Every derived field against the Cartesian construction.
void ExpectMetricAgreesWithCartesianCell(const CHavrelApp& app)
{
    const CartesianCell cell(app);
    const Vec3 g1 = cell.Reflection(G1(app)), g2 = cell.Reflection(G2(app));
    // The volume tolerance is relative because volumes scale with length cubed (about 160 for
    // silicon), while reciprocal lengths near 0.2 get an absolute 1e-12.
    EXPECT_NEAR(app.cellVolume, cell.volume, 1e-9 * cell.volume);
    EXPECT_NEAR(app.g1Length, Length(g1), 1e-12);
    EXPECT_NEAR(app.g2Length, Length(g2), 1e-12);
    const double cosine = Dot(g1, g2) / (Length(g1) * Length(g2));
    EXPECT_NEAR(app.cosG1G2, cosine, 1e-9);
    EXPECT_NEAR(app.sinG1G2, std::sqrt(1.0 - cosine * cosine), 1e-9);
    const Index3 zone = {app.zoneAxis[0], app.zoneAxis[1], app.zoneAxis[2]};
    // The thickness is sliceRepeat times the lattice repeat along the zone. Silicon [1 1 0] has |a
    // + b| = 5.43 × √2 ≈ 7.679, the value expected below.
    EXPECT_NEAR(app.sliceThickness, app.sliceRepeat * Length(cell.Direction(zone)), 1e-9);
    // S / V^2 is the reciprocal metric tensor.
    const double v2 = app.cellVolume * app.cellVolume;
    // The six entries follow the order a*a*, b*b*, c*c*, a*b*, b*c*, c*a*.
    EXPECT_NEAR(app.recipMetric[0] / v2, Dot(cell.as, cell.as), 1e-12);
    EXPECT_NEAR(app.recipMetric[1] / v2, Dot(cell.bs, cell.bs), 1e-12);
    EXPECT_NEAR(app.recipMetric[2] / v2, Dot(cell.cs, cell.cs), 1e-12);
    EXPECT_NEAR(app.recipMetric[3] / v2, Dot(cell.as, cell.bs), 1e-12);
    EXPECT_NEAR(app.recipMetric[4] / v2, Dot(cell.bs, cell.cs), 1e-12);
    EXPECT_NEAR(app.recipMetric[5] / v2, Dot(cell.cs, cell.as), 1e-12);
}

} // namespace

TEST(ZoneAxisGeometry, KnownZonesGiveTheirBaseReflections)
{
    struct Case {
        Index3 zone;
        Index3 g1, g2;
    };
    // Each zone equals g1 × g2 exactly; for [3 1 2], (1,-3,0) × (1,-1,-1) gives (3, 1, 2).
    const Case cases[] = {
        {{1, 1, 0}, {-1, 1, 0}, {0, 0, 1}},
        {{0, 0, 1}, {0, -1, 0}, {1, 0, 0}},
        {{3, 1, 2}, {1, -3, 0}, {1, -1, -1}},
        {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
    };
    CHavrelApp app;
    SetCell(app, 5.43, 5.43, 5.43, 90, 90, 90);
    for (const Case& c : cases) {
        SetZone(app, c.zone[0], c.zone[1], c.zone[2]);
        EXPECT_TRUE(app.SetUpZoneAxisOrientation());
        EXPECT_EQ(G1(app), c.g1) << c.zone[0] << c.zone[1] << c.zone[2];
        EXPECT_EQ(G2(app), c.g2) << c.zone[0] << c.zone[1] << c.zone[2];
        EXPECT_EQ(Cross(G1(app), G2(app)), c.zone);
        ExpectMetricAgreesWithCartesianCell(app);
    }
    EXPECT_TRUE(orvane_test::Messages().Texts().empty());

    // Silicon [1 1 0]: the values the calculations use (right angles carry
    // the program's pi, so the closed forms hold to about 1e-10).
    SetZone(app, 1, 1, 0);
    app.SetUpZoneAxisOrientation();
    EXPECT_NEAR(app.sliceThickness, 7.679, 5e-4);
    EXPECT_NEAR(app.g1Length, std::sqrt(2.0) / 5.43, 1e-10);
    EXPECT_NEAR(app.g2Length, 1.0 / 5.43, 1e-10);
    EXPECT_NEAR(app.cosG1G2, 0.0, 1e-9);
    EXPECT_NEAR(app.sinG1G2, 1.0, 1e-12);
    EXPECT_NEAR(app.cellVolume, 5.43 * 5.43 * 5.43, 1e-9);
}

TEST(ZoneAxisGeometry, HexagonalZoneOneOneZeroRepeatsAfterOneCellEdge)
{
    CHavrelApp app;
    SetCell(app, 3.21, 3.21, 5.21, 90, 90, 120);
    SetZone(app, 1, 1, 0);
    ASSERT_TRUE(app.SetUpZoneAxisOrientation());
    EXPECT_NEAR(app.sliceThickness, 3.21, 1e-8); // |a + b| = a, not a sqrt(2)
    EXPECT_EQ(G1(app), (Index3{-1, 1, 0}));
    EXPECT_EQ(G2(app), (Index3{0, 0, 1}));
    EXPECT_NEAR(app.g1Length, 2.0 / (std::sqrt(3.0) * 3.21), 1e-9); // 1/d(1-10) = 2 / (sqrt 3 a)
    ExpectMetricAgreesWithCartesianCell(app);

    // A slice of two repeats.
    app.sliceRepeat = 2.0;
    app.SetUpZoneAxisOrientation();
    EXPECT_NEAR(app.sliceThickness, 6.42, 1e-8);
}

TEST(ZoneAxisGeometry, EveryZoneOfATriclinicCellGetsAPlaneOfReflectionsAroundIt)
{
    CHavrelApp app;
    SetCell(app, 4.1, 5.3, 6.7, 78.0, 95.0, 103.0);
    // Indices -3..3 give 7³ = 343 triples, or 342 without [0 0 0], so the final count shows that
    // every zone was reached.
    int checked = 0;
    for (int u = -3; u <= 3; ++u)
        for (int v = -3; v <= 3; ++v)
            for (int w = -3; w <= 3; ++w) {
                if (u == 0 && v == 0 && w == 0)
                    continue;
                SetZone(app, u, v, w);
                ASSERT_TRUE(app.SetUpZoneAxisOrientation());
                const Index3 zone = {u, v, w}, g1 = G1(app), g2 = G2(app);
                SCOPED_TRACE(testing::Message() << "[" << u << " " << v << " " << w << "]");
                EXPECT_EQ(Dot(g1, zone), 0);
                EXPECT_EQ(Dot(g2, zone), 0);
                const Index3 n = Cross(g1, g2);
                EXPECT_NE(n, (Index3{0, 0, 0}));
                EXPECT_EQ(Cross(n, zone), (Index3{0, 0, 0})); // n is parallel to the zone
                const Index3 minusZone = {-u, -v, -w};
                EXPECT_NE(n, minusZone); // g1 x g2 never points against the zone
                EXPECT_GE(app.g1Length, app.g2Length);
                ExpectMetricAgreesWithCartesianCell(app);
                ++checked;
            }
    EXPECT_EQ(checked, 342);
    EXPECT_TRUE(orvane_test::Messages().Texts().empty());
}

TEST(ZoneAxisGeometry, AClusterAlwaysUsesTheFirstTwoAxesOfItsBox)
{
    CHavrelApp app;
    SetCell(app, 40.0, 30.0, 50.0, 90, 90, 90);
    // With clusterFlag set, the base reflections are the box's first two reciprocal axes whatever
    // the zone, with lengths 1/40 and 1/30; [0 0 1] repeats after c = 50.
    app.clusterFlag = 1;
    for (Index3 zone : {Index3{0, 0, 1}, Index3{1, 1, 0}, Index3{2, -1, 3}}) {
        SetZone(app, zone[0], zone[1], zone[2]);
        ASSERT_TRUE(app.SetUpZoneAxisOrientation());
        EXPECT_EQ(G1(app), (Index3{1, 0, 0}));
        EXPECT_EQ(G2(app), (Index3{0, 1, 0}));
        EXPECT_NEAR(app.g1Length, 1.0 / 40.0, 1e-10);
        EXPECT_NEAR(app.g2Length, 1.0 / 30.0, 1e-10);
    }
    SetZone(app, 0, 0, 1);
    app.SetUpZoneAxisOrientation();
    EXPECT_NEAR(app.sliceThickness, 50.0, 1e-9);
}

TEST(ZoneAxisGeometry, ZoneZeroZeroZeroIsRefusedAndTheGeometryStays)
{
    CHavrelApp app;
    SetCell(app, 5.43, 5.43, 5.43, 90, 90, 90);
    SetZone(app, 1, 1, 0);
    ASSERT_TRUE(app.SetUpZoneAxisOrientation());
    // These are compared exactly afterwards, since a refused zone must leave each field as it was.
    const double thickness = app.sliceThickness, g1Length = app.g1Length;
    const Index3 g1 = G1(app), g2 = G2(app);

    SetZone(app, 0, 0, 0);
    EXPECT_FALSE(app.SetUpZoneAxisOrientation());
    EXPECT_EQ(app.sliceThickness, thickness);
    EXPECT_GT(app.sliceThickness, 0.0);
    EXPECT_EQ(app.g1Length, g1Length);
    EXPECT_EQ(G1(app), g1);
    EXPECT_EQ(G2(app), g2);
    EXPECT_TRUE(orvane_test::Messages().Texts().empty());
}

// A cell without volume (alpha = beta = 10, gamma = 170 degrees) has no
// reciprocal lattice: refused like [0 0 0], without a NaN in the geometry.
TEST(ZoneAxisGeometry, ACellWithoutVolumeIsRefusedAndTheGeometryStays)
{
    CHavrelApp app;
    SetCell(app, 5.43, 5.43, 5.43, 90, 90, 90);
    SetZone(app, 1, 1, 0);
    ASSERT_TRUE(app.SetUpZoneAxisOrientation());
    const double volume = app.cellVolume, g1Length = app.g1Length, g2Length = app.g2Length;
    // 1 - cos²α - cos²β - cos²γ + 2 cosα cosβ cosγ is at or below zero for each set, up to the
    // program's pi. For 10, 10, 170 it is about -3.8. For 120, 120, 120 it is 1 - 0.75 - 0.25 = 0.
    // For 0, 90, 90 it is 1 - 1 = 0, since b lies along c.
    for (const std::array<double, 3> angles :
         {std::array<double, 3>{10, 10, 170}, std::array<double, 3>{120, 120, 120}, std::array<double, 3>{0, 90, 90}}) {
        SetCell(app, 5.43, 5.43, 5.43, angles[0], angles[1], angles[2]);
        EXPECT_FALSE(app.SetUpZoneAxisOrientation()) << angles[0] << " " << angles[2];
        EXPECT_EQ(app.cellVolume, volume);
        EXPECT_EQ(app.g1Length, g1Length);
        EXPECT_EQ(app.g2Length, g2Length);
    }
    SetCell(app, 0.0, 5.43, 5.43, 90, 90, 90);
    EXPECT_FALSE(app.SetUpZoneAxisOrientation());
    EXPECT_EQ(app.cellVolume, volume);
}

TEST(ZoneAxisGeometry, AStoredZoneZeroZeroZeroStartsWithTheFallbackZone)
{
    // The profile holds the zone [0 0 0]; start-up must replace it with [1 1 0] and write that
    // back.
    orvane_test::UseDataCopy();
    MemoryProfileStore store;
    store.WriteProfileString("Crystal", "u", "0");
    store.WriteProfileString("Crystal", "v", "0");
    store.WriteProfileString("Crystal", "w", "0");
    CHavrelApp app;
    app.AttachProfile(&store);
    double unitX = 0.0, unitY = 0.0;
    app.InitAppDefaults(unitX, unitY);
    orvane_test::UseDataCopy();

    EXPECT_EQ((Index3{app.zoneAxis[0], app.zoneAxis[1], app.zoneAxis[2]}), (Index3{1, 1, 0}));
    EXPECT_EQ(store.GetProfileString("Crystal", "u"), "1");
    EXPECT_EQ(store.GetProfileString("Crystal", "v"), "1");
    EXPECT_EQ(store.GetProfileString("Crystal", "w"), "0");
    EXPECT_EQ(G1(app), (Index3{-1, 1, 0}));
    EXPECT_NEAR(app.sliceThickness, 7.679, 5e-4);
    EXPECT_EQ(app.nx, 128);
    EXPECT_EQ(app.ny, 256); // d(001) = 5.43 > 4
}

TEST(ZoneAxisGeometry, ZonesWithLargeIndicesGetTheirLatticeRepeat)
{
    // A zone axis from the profile may hold any whole numbers; the products
    // of its indices must not overflow. (The base reflections of such zones
    // are only as good as the reduction to three or four significant
    // digits.)
    CHavrelApp app;
    SetCell(app, 5.43, 5.43, 5.43, 90, 90, 90);
    for (Index3 zone : {Index3{60000, 1, 0}, Index3{1, -50000, 70000}, Index3{INT32_MIN, INT32_MAX, 1}}) {
        SCOPED_TRACE(testing::Message() << "[" << zone[0] << " " << zone[1] << " " << zone[2] << "]");
        SetZone(app, zone[0], zone[1], zone[2]);
        ASSERT_TRUE(app.SetUpZoneAxisOrientation());
        // The indices are turned into doubles before squaring, since 60000² = 3.6e9 already passes
        // INT32_MAX. For [INT32_MIN INT32_MAX 1] the thickness is about 5.43 × 3.04e9 ≈ 1.65e10,
        // hence the relative check.
        const double u = zone[0], v = zone[1], w = zone[2];
        EXPECT_NEAR(app.sliceThickness / (5.43 * std::sqrt(u * u + v * v + w * w)), 1.0, 1e-9);
    }
}
