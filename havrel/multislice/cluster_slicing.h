#pragma once
// Cluster specimens cut into slices along the beam: the specimen tilt about
// the box centre, the depth sort of every species, the depth range, the
// slice count and the slice walk that gives every atom to exactly one slice.
//
// What the cluster window's record must supply (the window keeps its own
// copy, which tilt and sort rewrite in place; the application's model is
// never touched here):
// - its species list: for every species the site record (element symbol,
//   occupancy, Debye-Waller B and the coefficient sets, filled from the
//   element tables before a run) and its positions as fractions of the box
//   edges (three floats each), as `ClusterSpecies`;
// - the box: the application's cell edges a, b, c in angstrom
//   (`ClusterBox`; the box is taken as rectangular, the cell angles are not
//   used);
// - the slice thickness dz (angstrom) and the view-point setting (0 top
//   down, 1 bottom up).
//
// Depth of an atom: z * c in angstrom, always formed in double precision
// from the float fraction when it is needed (ClusterDepth).
//
// One membership rule serves every walk (the slice potentials on one device,
// the per-device workers skipping the slices of the devices before them and
// building their own, the occupancy grid of ice embedding, the STEM and CBED
// slice builders): the walk visits the slices in order s = 0, 1, ... with
// the boundaries b_s = firstBoundary -/+ s dz, each formed in double
// precision from the first (never by running subtraction, whose rounding
// would drift).
// An atom within kSliceBoundaryTolerance of a boundary counts as lying on it
// and always goes to the slice beyond the boundary (the one visited later),
// whatever the float rounding of its stored fraction, of c and of dz. So a
// crystal cut along a zone axis with dz equal to its layer spacing, whose
// layers lie on the boundaries, gets exactly one layer per slice, and a
// whole-cluster shift by less than the tolerance gives the same slices.
// - Top down (view point 0): every species sorted by descending depth; the
//   first boundary is zmax - dz and moves down by dz per slice; a slice takes
//   the atoms with depth > its lower boundary + tolerance. So slice 0 holds
//   the atoms with depth > zmax - dz, slice s >= 1 those with
//   b_s < depth <= b_(s-1) (boundaries widened by the tolerance).
// - Bottom up (view point 1): every species sorted by ascending depth; the
//   first boundary is zmin + dz and moves up by dz per slice; a slice takes
//   the atoms with depth < its upper boundary - tolerance.
// The slice count covers the range with that rule (an exact multiple m of dz
// gives m + 1 slices: the last layer has a slice of its own). The last slice
// of a plan takes every atom still left, as a guard.

#include <cstdint>
#include <string>
#include <vector>

#include "havrel/core/crystal_model.h"

struct ElementLookup;

// The box of the cluster (angstrom): the application's cell edges.
struct ClusterBox {
    double a = 0.0;
    double b = 0.0;
    double c = 0.0;
};

// One species of a cluster: the site record with its scattering
// coefficients (`record.sites` and `record.siteCount` are not used) and its
// positions as box fractions.
struct ClusterSpecies {
    Element record{};
    std::vector<Atmcoordi> positions;
};

// Copies `count` site records with their positions (the cluster window's
// copy of the model's species).
std::vector<ClusterSpecies> ClusterSpeciesFromElements(const Element* elements, int count);

// Total number of positions.
int ClusterAtomCount(const std::vector<ClusterSpecies>& species);

// Depth z * c of one position (angstrom, double precision).
inline double ClusterDepth(const Atmcoordi& p, double c) { return static_cast<double>(p.z) * c; }

// Fills every species' coefficient sets and atomic number from the element
// tables (`scatteringFactors`: 1 Doyle-Turner, else Weickenmeier-Kohl). An
// element the tables do not know stops the run: the lookup shows
// "Undefined atomic element!!" once and the function returns false at that
// species (the caller builds nothing); true when every species is known.
bool FillClusterSpeciesCoefficients(std::vector<ClusterSpecies>& species, ElementLookup& tables,
                                    int32_t scatteringFactors);

// ---- Tilt ----

// Tilts every position by `amplitudeDeg` about the in-plane axis
// (-sin dir, cos dir, 0) through the box centre (direction `directionDeg`),
// in Cartesian offsets (a u, b v, c w) converted back to fractions, then
// subtracts the in-plane shift (shiftX, shiftY; box fractions). Values are
// stored as floats. Returns the number of positions visited.
int TiltClusterAtoms(std::vector<ClusterSpecies>& species, const ClusterBox& box, double amplitudeDeg,
                     double directionDeg, double shiftX = 0.0, double shiftY = 0.0);

// ---- Depth sort and range ----

// Sort comparators over 12-byte position records (qsort form), comparing z:
// the ascending one returns 1 when the first z is greater, -1 when smaller,
// 0 when equal; the descending one the opposite signs.
int Compare_Float3_Z_Ascending(const void* a, const void* b);
int Compare_Float3_Z_Descending(const void* a, const void* b);

// Order of the walk: top down (view point 0, and any value but 1) or bottom up (1).
enum class SliceWalkDirection { TopDown, BottomUp };
SliceWalkDirection WalkDirectionForViewPoint(int32_t viewPoint);

struct ClusterDepthRange {
    double zmin = 1e7;   // no position: stays 1e7
    double zmax = -1e7;  // no position: stays -1e7
    int atomCount = 0;
};

// The cluster calculation's sort: every species in walk order (descending
// depth top down, ascending bottom up) and the depth range of all positions.
// A species without positions contributes nothing.
ClusterDepthRange SortClusterAtoms(std::vector<ClusterSpecies>& species, const ClusterBox& box,
                                   SliceWalkDirection direction);
// Tilt, then the sort above.
ClusterDepthRange TiltAndSortClusterAtoms(std::vector<ClusterSpecies>& species, const ClusterBox& box,
                                          double amplitudeDeg, double directionDeg, SliceWalkDirection direction);

// The cluster window's own sort (STEM and CBED runs): ascending for view
// point 1, descending for 0, unsorted for any other value; every position's
// depth, rounded to float, widens the caller's range (zmin, zmax).
void SortAtomsByZ(std::vector<ClusterSpecies>& species, const ClusterBox& box, int32_t viewPoint, float& zmin,
                  float& zmax);

// The depth range of every position in double precision (unsorted species
// allowed); the start values when there is no position.
ClusterDepthRange ClusterDepthRangeOf(const std::vector<ClusterSpecies>& species, const ClusterBox& box);

// ---- Slice count and plan ----

// Distance (angstrom) within which an atom counts as lying on a slice
// boundary: 0.1 pm, far above the float rounding of a stored depth (about
// 1e-7 of it: 1e-4 A for a 1000 A box) and far below any atomic spacing.
constexpr double kSliceBoundaryTolerance = 1e-3;

// The slices that cover [zmin, zmax] under the walk rule:
// trunc((zmax - zmin + tolerance) / dz) + 1, so a range within the
// tolerance of m dz gives m + 1 slices and a flat cluster one. 0 when there
// is nothing to slice: an empty range (zmax < zmin, no positions), dz not
// above 0, or a value that is not finite or does not fit an int.
int ClusterSliceCount(double zmin, double zmax, double dz);

struct ClusterSlicePlan {
    SliceWalkDirection direction = SliceWalkDirection::TopDown;
    double firstBoundary = 0.0;  // lower boundary of slice 0 (top down), upper boundary (bottom up)
    double dz = 0.0;             // slice thickness (angstrom)
    int nslices = 0;             // 0: nothing to slice
    int atomCount = 0;
};
// The plan of a sorted cluster: zmax - dz (top down) or zmin + dz (bottom
// up) and the slice count. nslices = 0 for a cluster without positions
// (refused by the callers before anything is allocated).
ClusterSlicePlan PlanClusterSlices(const ClusterDepthRange& range, double dz, SliceWalkDirection direction);

// ---- The slice walk ----

// The membership rule: does an atom at `depth` belong to the slice whose
// walk boundary is `boundary` (lower boundary top down, upper bottom up)?
// An atom within kSliceBoundaryTolerance of the boundary does not: it goes
// to the next slice of the walk.
inline bool AtomInSlice(double depth, double boundary, SliceWalkDirection direction)
{
    return direction == SliceWalkDirection::TopDown ? depth - boundary > kSliceBoundaryTolerance
                                                     : boundary - depth > kSliceBoundaryTolerance;
}

// The boundary of slice s of a plan: firstBoundary - s dz top down,
// firstBoundary + s dz bottom up.
inline double SliceBoundary(const ClusterSlicePlan& plan, int s)
{
    const double offset = static_cast<double>(s) * plan.dz;
    return plan.direction == SliceWalkDirection::TopDown ? plan.firstBoundary - offset : plan.firstBoundary + offset;
}

// Walks a sorted cluster slice by slice with one cursor per species (the
// index of its first atom not yet given to a slice; all 0 at the start).
class ClusterSliceWalk {
public:
    ClusterSliceWalk(const std::vector<ClusterSpecies>& species, double c, const ClusterSlicePlan& plan);

    // The slice the walk stands on and its boundary.
    int Slice() const { return slice_; }
    double Boundary() const { return boundary_; }
    // Gives the current slice its atoms of species e: returns the index of
    // the first one taken; the cursor moves past the last. None taken: the
    // cursor stays (returned value == Cursor(e)).
    int TakeSpecies(int e);
    // Takes every species' atoms of the current slice (a slice of another
    // device, only passed over).
    void TakeSlice();
    // Moves to the next slice: its boundary is SliceBoundary(plan, slice).
    void NextSlice();

    int Cursor(int e) const { return cursors_[static_cast<std::size_t>(e)]; }
    // Sum of the cursors: the number of atoms placed in the slices so far.
    int PlacedAtoms() const;

private:
    const std::vector<ClusterSpecies>& species_;
    double c_;
    ClusterSlicePlan plan_;
    int slice_ = 0;
    double boundary_ = 0.0;
    std::vector<int32_t> cursors_;  // one per species plus one
};

// The slice of every position under the plan, in species order (the same
// walk, for tables, exports and tests); -1 for a position no slice takes
// (never happens under a plan made by PlanClusterSlices).
std::vector<std::vector<int>> AssignClusterSlices(const std::vector<ClusterSpecies>& species, double c,
                                                  const ClusterSlicePlan& plan);
