// Zone-axis geometry: two base reflections g1, g2 spanning the plane of
// reflections perpendicular to the zone axis [u v w], and what the
// calculations need of the cell and the zone: the reciprocal metric, the
// cell volume, the lengths of g1 and g2 and the angle between them, and the
// slice thickness (sliceRepeat lattice repeats along the zone axis).

#include <array>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "havrel/core/crystal_text.h"
#include "havrel/core/havrel_app.h"
#include "havrel/core/lattice_geometry.h"
#include "havrel/core/message_sink.h"

namespace {

// Index triples in 64 bits: the zone axis may hold any whole numbers, and
// neither their negation, their sums nor their products may overflow.
using Index3 = std::array<int64_t, 3>;

// Two index triples perpendicular to [u v w], chosen by the dominant index.
std::pair<Index3, Index3> PerpendicularCandidates(int64_t u, int64_t v, int64_t w)
{
    const int64_t au = std::llabs(u), av = std::llabs(v), aw = std::llabs(w);
    if (au >= av && au >= aw) {
        if (v == 0 && w == 0)
            return {{0, 1, 0}, {0, 0, 1}};
        if (aw > av)
            return v == 0 ? std::pair<Index3, Index3>{{0, 1, 0}, {w, 0, -u}}
                          : std::pair<Index3, Index3>{{0, w, -v}, {v, -u, 0}};
        return w == 0 ? std::pair<Index3, Index3>{{0, 0, 1}, {v, -u, 0}}
                      : std::pair<Index3, Index3>{{0, w, -v}, {w, 0, -u}};
    }
    if (av >= aw) { // |v| > |u| here
        if (u == 0 && w == 0)
            return {{1, 0, 0}, {0, 0, 1}};
        if (aw > au)
            return u == 0 ? std::pair<Index3, Index3>{{1, 0, 0}, {0, -w, v}}
                          : std::pair<Index3, Index3>{{w, 0, -u}, {v, -u, 0}};
        return w == 0 ? std::pair<Index3, Index3>{{0, 0, 1}, {v, -u, 0}}
                      : std::pair<Index3, Index3>{{w, 0, -u}, {0, -w, v}};
    }
    // |w| > |u| and |w| > |v|
    if (u == 0 && v == 0)
        return {{0, 1, 0}, {1, 0, 0}};
    if (au > av)
        return v == 0 ? std::pair<Index3, Index3>{{0, 1, 0}, {w, 0, -u}}
                      : std::pair<Index3, Index3>{{v, -u, 0}, {0, w, -v}};
    return u == 0 ? std::pair<Index3, Index3>{{1, 0, 0}, {0, w, -v}}
                  : std::pair<Index3, Index3>{{v, -u, 0}, {w, 0, -u}};
}

// The small integer triple in the direction of t.
Index3 Reduced(const Index3& t)
{
    double u = static_cast<double>(t[0]), v = static_cast<double>(t[1]), w = static_cast<double>(t[2]);
    CCrystal::ReduceIndices(u, v, w);
    return {static_cast<int64_t>(u), static_cast<int64_t>(v), static_cast<int64_t>(w)};
}

double DSpacing(const CCrystal& cell, const Index3& g)
{
    return cell.DSpacing(static_cast<double>(g[0]), static_cast<double>(g[1]), static_cast<double>(g[2]));
}

// A reduced triple keeps at most a tenth of the largest index (plus one), so
// it fits the model's 32-bit fields.
void Store(int32_t (&to)[3], const Index3& from)
{
    for (int i = 0; i < 3; ++i)
        to[i] = static_cast<int32_t>(from[i]);
}

// Radians to the degrees CCrystal takes, with the program's pi.
double Degrees(double radian) { return radian * 180.0 / 3.1415926535; }

} // namespace

bool CHavrelApp::SetUpZoneAxisOrientation()
{
    const int64_t u = zoneAxis[0], v = zoneAxis[1], w = zoneAxis[2];
    // [0 0 0] is no direction: it has no plane of reflections and no repeat
    // (the slice thickness would be 0). The geometry in force stays.
    if (u == 0 && v == 0 && w == 0) {
        LogLine("Zone axis [0 0 0] refused: the zone-axis geometry is unchanged.");
        return false;
    }
    // Nor has a cell without volume: its reciprocal lengths would be NaN.
    if (!CellHasVolume(a, b, c, alpha, beta, gamma)) {
        LogLine("A cell without volume refused: the zone-axis geometry is unchanged.");
        return false;
    }

    auto [A, B] = PerpendicularCandidates(u, v, w);
    A = Reduced(A);
    B = Reduced(B);
    const Index3 S = Reduced({A[0] + B[0], A[1] + B[1], A[2] + B[2]});
    const Index3 D = Reduced({A[0] - B[0], A[1] - B[1], A[2] - B[2]});

    // A shorter reflection (larger d-spacing) spanning the same plane is preferred.
    CCrystal cell;
    cell.SetCell(a, b, c, Degrees(alpha), Degrees(beta), Degrees(gamma));
    const Index3 newA = DSpacing(cell, S) > DSpacing(cell, A) ? S : A;
    const Index3 newB = DSpacing(cell, D) > DSpacing(cell, B) ? D : B;
    Store(g1, newA);
    Store(g2, newB);

    if (clusterFlag == 1) {
        Store(g1, {1, 0, 0});
        Store(g2, {0, 1, 0});
        ComputeZoneAxisMetric();
        return true;
    }

    ComputeZoneAxisMetric();
    if (g2Length > g1Length) { // g1 becomes the longer reflection
        std::swap(g1, g2);
        std::swap(g1Length, g2Length);
    }

    // Orientation: g1 x g2 along [u v w].
    const int64_t h1 = g1[0], k1 = g1[1], l1 = g1[2], h2 = g2[0], k2 = g2[1], l2 = g2[2];
    const int64_t cx = k2 * l1 - l2 * k1;
    const int64_t cy = l2 * h1 - h2 * l1;
    const int64_t cz = h2 * k1 - k2 * h1;
    if ((u == cx && cx != 0) || (v == cy && cy != 0) || (w == cz && cz != 0)) {
        for (int32_t& h : g1)
            h = -h;
        ComputeZoneAxisMetric();
    }
    return true;
}

void CHavrelApp::ComputeZoneAxisMetric()
{
    const double ca = std::cos(alpha), cb = std::cos(beta), cg = std::cos(gamma);
    const double sa = std::sin(alpha), sb = std::sin(beta), sg = std::sin(gamma);
    double* S = recipMetric;
    S[0] = b * b * c * c * sa * sa;         // S11
    S[1] = a * a * c * c * sb * sb;         // S22
    S[2] = a * a * b * b * sg * sg;         // S33
    S[3] = a * b * c * c * (ca * cb - cg);  // S12
    S[4] = a * a * b * c * (cb * cg - ca);  // S23
    S[5] = a * b * b * c * (cg * ca - cb);  // S31
    cellVolume = a * b * c * std::sqrt(1.0 - ca * ca - cb * cb - cg * cg + 2.0 * ca * cb * cg);
    const double V = cellVolume;

    // Index products are formed in (64-bit) integers.
    auto length = [&](const int32_t (&g)[3]) {
        const int64_t h = g[0], k = g[1], l = g[2];
        return std::sqrt(S[0] * (h * h) + S[1] * (k * k) + S[2] * (l * l) +
                         2.0 * (S[3] * (h * k) + S[4] * (k * l) + S[5] * (l * h))) /
               V;
    };
    g1Length = length(g1);
    g2Length = length(g2);

    const int64_t h1 = g1[0], k1 = g1[1], l1 = g1[2];
    const int64_t h2 = g2[0], k2 = g2[1], l2 = g2[2];
    cosG1G2 = (S[0] * (h1 * h2) + S[1] * (k1 * k2) + S[2] * (l1 * l2) + S[4] * (k1 * l2 + k2 * l1) +
               S[5] * (l1 * h2 + l2 * h1) + S[3] * (h1 * k2 + h2 * k1)) /
              (V * V * g1Length * g2Length);

    const int64_t u = zoneAxis[0], v = zoneAxis[1], w = zoneAxis[2];
    const double repeat = std::sqrt((u * u) * a * a + (v * v) * b * b + (w * w) * c * c +
                                    2.0 * ((u * v) * a * b * cg + (u * w) * a * c * cb + (v * w) * b * c * ca));
    sliceThickness = sliceRepeat * repeat;

    // Rounding may carry |cos| a hair past 1 for (anti)parallel reflections.
    sinG1G2 = std::sqrt(std::fmax(0.0, 1.0 - cosG1G2 * cosG1G2));
}
