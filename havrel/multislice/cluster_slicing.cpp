/*
 * Builds per-species position lists from element records, tilts them about the box centre, sorts
 * each list by depth in walk order, finds the depth range and plans the slice count, then hands
 * atoms out slice by slice. ClusterSliceWalk keeps one cursor per species into its sorted list.
 * TakeSpecies moves the cursor past the atoms that lie in the current slice and stops at the first
 * that does not. Each list must therefore be sorted in the plan's direction before a walk is made
 * on it, or atoms land in the wrong slices.
 */
#include "havrel/multislice/cluster_slicing.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "havrel/core/element_tables.h"

namespace {

// Pi to ten decimals, used for the degree-to-radian conversions of the tilt.
constexpr double kPi = 3.1415926535;

// The walk's order of two depths: true when p comes first.
bool Before(const Atmcoordi& p, const Atmcoordi& q, SliceWalkDirection direction)
{
    // Top-down puts larger z first; bottom-up puts smaller z first.
    return direction == SliceWalkDirection::TopDown ? p.z > q.z : p.z < q.z;
}

void SortSpecies(ClusterSpecies& s, SliceWalkDirection direction)
{
    // std::sort is not stable, so atoms at equal z keep no particular order.
    std::sort(s.positions.begin(), s.positions.end(),
              [direction](const Atmcoordi& p, const Atmcoordi& q) { return Before(p, q, direction); });
}

} // namespace

// Null elements or a count that is not positive give an empty list.
std::vector<ClusterSpecies> ClusterSpeciesFromElements(const Element* elements, int count)
{
    std::vector<ClusterSpecies> out;
    if (!elements || count <= 0)
        return out;
    out.resize(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const Element& e = elements[i];
        ClusterSpecies& s = out[static_cast<std::size_t>(i)];
        s.record = e;
        // The species owns its positions in a vector, so the copied record drops the site pointer.
        // siteCount is reset to the vector's size, which is 0 when the record had no sites.
        s.record.sites = nullptr;
        if (e.sites && e.siteCount > 0)
            s.positions.assign(e.sites, e.sites + e.siteCount);
        s.record.siteCount = static_cast<int32_t>(s.positions.size());
    }
    return out;
}

int ClusterAtomCount(const std::vector<ClusterSpecies>& species)
{
    std::size_t n = 0;
    for (const ClusterSpecies& s : species)
        n += s.positions.size();
    // Clamped so that a huge total cannot overflow int.
    return static_cast<int>(std::min<std::size_t>(n, static_cast<std::size_t>(std::numeric_limits<int>::max())));
}

bool FillClusterSpeciesCoefficients(std::vector<ClusterSpecies>& species, ElementLookup& tables,
                                    int32_t scatteringFactors)
{
    for (ClusterSpecies& s : species) {
        // The lookup in use tells the user of an unknown name; the run stops
        // there instead of going on with Z = -1 and zero coefficients.
        if (tables.RefreshSiteRecord(s.record, scatteringFactors) < 1)
            return false;
    }
    return true;
}

int TiltClusterAtoms(std::vector<ClusterSpecies>& species, const ClusterBox& box, double amplitudeDeg,
                     double directionDeg, double shiftX, double shiftY)
{
    const double phi = directionDeg * kPi / 180.0;
    const double theta = amplitudeDeg * kPi / 180.0;
    const double c1 = std::cos(phi), s1 = std::sin(phi), c2 = std::cos(theta), s2 = std::sin(theta);
    const double a = box.a, b = box.b, c = box.c;
    // The rotation in fractions; a zero edge leaves its ratios at 0.
    auto ratio = [](double p, double q) { return q != 0.0 ? p / q : 0.0; };
    // Rotation by theta about the in-plane axis perpendicular to direction phi, written in
    // fractional coordinates. Each term is scaled by an edge ratio so the turn happens in angstrom
    // space. With an amplitude of 0, c2 = 1 and s2 = 0, so the matrix is the identity.
    const double xx = c1 * c1 * c2 + s1 * s1, xy = s1 * c1 * (c2 - 1.0) * ratio(b, a), xz = c1 * s2 * ratio(c, a);
    const double yx = s1 * c1 * (c2 - 1.0) * ratio(a, b), yy = s1 * s1 * c2 + c1 * c1, yz = s1 * s2 * ratio(c, b);
    const double zx = -c1 * s2 * ratio(a, c), zy = -s1 * s2 * ratio(b, c), zz = c2;
    int count = 0;
    for (ClusterSpecies& s : species) {
        for (Atmcoordi& p : s.positions) {
            // Coordinates are centred on 0.5, so the box centre stays fixed.
            const double u = static_cast<double>(p.x) - 0.5;
            const double v = static_cast<double>(p.y) - 0.5;
            const double w = static_cast<double>(p.z) - 0.5;
            const double x = xx * u + xy * v + xz * w + 0.5;
            const double y = yx * u + yy * v + yz * w + 0.5;
            const double z = zx * u + zy * v + zz * w + 0.5;
            // The shift is applied after the rotation and only in x and y; z is never shifted.
            p.x = static_cast<float>(x - shiftX);
            p.y = static_cast<float>(y - shiftY);
            p.z = static_cast<float>(z);
            ++count;
        }
    }
    return count;
}

int Compare_Float3_Z_Ascending(const void* a, const void* b)
{
    // qsort comparator for records of three floats, where the third float is z. A NaN compares
    // equal to everything.
    const float za = static_cast<const float*>(a)[2];
    const float zb = static_cast<const float*>(b)[2];
    if (za > zb)
        return 1;
    if (za < zb)
        return -1;
    return 0;
}

int Compare_Float3_Z_Descending(const void* a, const void* b) { return -Compare_Float3_Z_Ascending(a, b); }

SliceWalkDirection WalkDirectionForViewPoint(int32_t viewPoint)
{
    // Any value other than 1 walks top-down.
    return viewPoint == 1 ? SliceWalkDirection::BottomUp : SliceWalkDirection::TopDown;
}

ClusterDepthRange SortClusterAtoms(std::vector<ClusterSpecies>& species, const ClusterBox& box,
                                   SliceWalkDirection direction)
{
    ClusterDepthRange r;
    for (ClusterSpecies& s : species) {
        if (s.positions.empty())
            continue;
        SortSpecies(s, direction);
        // After sorting, the front of the list is the walk's first atom. Top-down that is the
        // highest atom; bottom-up it is the lowest, hence the swap.
        double top = ClusterDepth(s.positions.front(), box.c);
        double bottom = ClusterDepth(s.positions.back(), box.c);
        if (direction == SliceWalkDirection::BottomUp)
            std::swap(top, bottom);
        r.zmax = std::max(r.zmax, top);
        r.zmin = std::min(r.zmin, bottom);
    }
    r.atomCount = ClusterAtomCount(species);
    return r;
}

ClusterDepthRange TiltAndSortClusterAtoms(std::vector<ClusterSpecies>& species, const ClusterBox& box,
                                          double amplitudeDeg, double directionDeg, SliceWalkDirection direction)
{
    TiltClusterAtoms(species, box, amplitudeDeg, directionDeg);
    return SortClusterAtoms(species, box, direction);
}

ClusterDepthRange ClusterDepthRangeOf(const std::vector<ClusterSpecies>& species, const ClusterBox& box)
{
    ClusterDepthRange r;
    for (const ClusterSpecies& s : species)
        for (const Atmcoordi& p : s.positions) {
            const double d = ClusterDepth(p, box.c);
            r.zmax = std::max(r.zmax, d);
            r.zmin = std::min(r.zmin, d);
        }
    r.atomCount = ClusterAtomCount(species);
    return r;
}

void SortAtomsByZ(std::vector<ClusterSpecies>& species, const ClusterBox& box, int32_t viewPoint, float& zmin,
                  float& zmax)
{
    for (ClusterSpecies& s : species) {
        // A viewPoint other than 0 or 1 leaves the lists unsorted but still widens the range. zmin
        // and zmax are only widened, so the caller sets their start values.
        if (viewPoint == 1)
            SortSpecies(s, SliceWalkDirection::BottomUp);
        else if (viewPoint == 0)
            SortSpecies(s, SliceWalkDirection::TopDown);
        for (const Atmcoordi& p : s.positions) {
            const float d = static_cast<float>(ClusterDepth(p, box.c));
            zmin = std::min(zmin, d);
            zmax = std::max(zmax, d);
        }
    }
}

int ClusterSliceCount(double zmin, double zmax, double dz)
{
    // A step that is not positive or finite, a non-finite end or a reversed range gives 0 slices.
    if (!(dz > 0.0) || !std::isfinite(dz) || !std::isfinite(zmin) || !std::isfinite(zmax) || zmax < zmin)
        return 0;
    // Example: range 0 to 10 with dz 2 and a tolerance below 2 gives q just over 5, so 5 + 1 = 6
    // slices. The extra slice holds atoms at the far end.
    const double q = (zmax - zmin + kSliceBoundaryTolerance) / dz;
    // Refuses counts that would overflow int.
    if (!std::isfinite(q) || q >= static_cast<double>(std::numeric_limits<int>::max() - 1))
        return 0;
    return static_cast<int>(q) + 1;
}

ClusterSlicePlan PlanClusterSlices(const ClusterDepthRange& range, double dz, SliceWalkDirection direction)
{
    ClusterSlicePlan p;
    p.direction = direction;
    p.dz = dz;
    p.atomCount = range.atomCount;
    // A plan without atoms has no slices.
    p.nslices = range.atomCount > 0 ? ClusterSliceCount(range.zmin, range.zmax, dz) : 0;
    // The first boundary lies one step inside the start of the walk, for example zmax - dz when
    // walking top-down.
    p.firstBoundary = direction == SliceWalkDirection::TopDown ? range.zmax - dz : range.zmin + dz;
    return p;
}

ClusterSliceWalk::ClusterSliceWalk(const std::vector<ClusterSpecies>& species, double c, const ClusterSlicePlan& plan)
    : species_(species), c_(c), plan_(plan), boundary_(plan.firstBoundary), cursors_(species.size() + 1, 0)
{
}

int ClusterSliceWalk::TakeSpecies(int e)
{
    const std::vector<Atmcoordi>& pos = species_[static_cast<std::size_t>(e)].positions;
    int32_t& cursor = cursors_[static_cast<std::size_t>(e)];
    const int first = cursor;
    const int size = static_cast<int>(pos.size());
    // The plan's last slice takes what is left.
    if (slice_ >= plan_.nslices - 1) {
        cursor = size;
        return first;
    }
    // Stops at the first atom outside the slice, which relies on the list being sorted in walk
    // order.
    while (cursor < size &&
           AtomInSlice(ClusterDepth(pos[static_cast<std::size_t>(cursor)], c_), boundary_, plan_.direction))
        ++cursor;
    return first;
}

void ClusterSliceWalk::TakeSlice()
{
    for (int e = 0; e < static_cast<int>(species_.size()); ++e)
        TakeSpecies(e);
}

void ClusterSliceWalk::NextSlice()
{
    ++slice_;
    boundary_ = SliceBoundary(plan_, slice_);
}

int ClusterSliceWalk::PlacedAtoms() const
{
    int n = 0;
    for (std::size_t e = 0; e < species_.size(); ++e)
        n += cursors_[e];
    return n;
}

std::vector<std::vector<int>> AssignClusterSlices(const std::vector<ClusterSpecies>& species, double c,
                                                  const ClusterSlicePlan& plan)
{
    // Entries stay -1 only when the plan has no slices, because the last slice takes what is left.
    std::vector<std::vector<int>> out(species.size());
    for (std::size_t e = 0; e < species.size(); ++e)
        out[e].assign(species[e].positions.size(), -1);
    ClusterSliceWalk walk(species, c, plan);
    for (int s = 0; s < plan.nslices; ++s) {
        for (int e = 0; e < static_cast<int>(species.size()); ++e) {
            // Each slice takes every species in order before the walk moves to the next boundary.
            const int first = walk.TakeSpecies(e);
            for (int i = first; i < walk.Cursor(e); ++i)
                out[static_cast<std::size_t>(e)][static_cast<std::size_t>(i)] = s;
        }
        walk.NextSlice();
    }
    return out;
}
