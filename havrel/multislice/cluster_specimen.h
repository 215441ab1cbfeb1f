#pragma once
// The specimen record of a cluster window (the data a CPrptView holds, with
// no window): one specimen's grids (projected potential, phase grating,
// Fresnel propagator, the cluster engines' real and absorptive potentials),
// its own copies of the species and of the conditions taken when it was made
// (TEM condition, sigma, lambda, the voltage, the zone-axis geometry, the
// slice thickness dz) and its tilts. Later changes of the settings never
// reach a record that has been made. Grids are nx * ny floats, row-major
// with x (along g1) fastest, in FFT order; an empty vector is a grid not
// allocated.
//
// Makers: the main view (MakeMainViewSpecimen), a structure-factor map
// (MakeSpecimenFromStructureFactors + TakeStructureFactorPotential) and the
// electron-beam simulator (MakeBeamSimulatorSpecimen). Each refuses with
// kMemoryMessage when a grid cannot be allocated and then holds no grid.

#include <cstdint>
#include <string>
#include <vector>

#include "havrel/core/tem_condition.h"
#include "havrel/gpu/structure_factors.h"
#include "havrel/multislice/cluster_potential.h"
#include "havrel/multislice/cluster_slicing.h"

class CHavrelApp;
struct GpuDeviceTable;

// The zone-axis record as a cluster window keeps it: the indices and the
// rotation of the displayed images (degrees; set by the Image Control panel).
struct ZoneAxisRecord {
    int32_t u = 0, v = 0, w = 0;
    double rotation = 0.0;
};

class ClusterSpecimen {
public:
    // 1: made in cluster mode (the whole specimen is one projected
    // potential: Diff(MSS) propagates nothing).
    int32_t isCluster = 0;
    // 0: the main view or a structure-factor map; 1: the beam simulator.
    int32_t ownerKind = 0;
    // Index in the owner's slot table; -1 for a map's window.
    int32_t slot = -1;

    double cellArea = 0.0;  // a b sin(gamma) (A^2)
    // Crystal road: the potential (Re, Im) until the first Diff(MSS), then
    // the phase grating t. Cluster and STEM roads: the engines' slice work.
    std::vector<float> gratingRe, gratingIm;
    std::vector<float> potentialShown;  // the real potential the window draws
    std::vector<float> propRe, propIm;  // the propagator P of the last run
    double potentialMax = 0.0;
    // potentialShown times this is in volts (the potential averaged along
    // the unit it was projected over); 0 while the factor is not known, and
    // then the exports label the values as sums of scattering factors.
    double potentialShownVolts = 0.0;
    std::vector<float> potRe, potIm;  // cluster and STEM engines' potentials
    double potReMax = 0.0, potReMin = 0.0, potImMax = 0.0, potImMin = 0.0, potReMean = 0.0, potImMean = 0.0;

    double sigma = 0.0;        // interaction constant at creation (rad/(V A))
    double dz = 0.0;           // slice thickness (A)
    double cellVolume = 0.0;   // Omega (A^3)
    double cosGammaStar = 0.0, sinGammaStar = 0.0;
    double voltage = 0.0;      // V, at creation
    double lambda = 0.0;       // A, at creation
    double recipMetric[6] = {};
    double dispMag = 0.0;      // display pixels per A of the potential image

    std::string name;       // structure file name
    std::string zoneLabel;  // " [uvw]"
    std::string title;

    int32_t nx = 0, ny = 0;
    int32_t dispSize = 0;   // side of the square potential image (pixels)
    int32_t shiftX = 0, shiftY = 0;

    FhklReflection g1, g2;  // base reflections, lengths in 1/A
    ZoneAxisRecord zone;
    SiteRecordCopy species;
    TemCondition tem{};

    double beamTiltMrad = 0.0, beamTiltAzDeg = 0.0;
    double crystalTiltDeg = 0.0, crystalTiltAzDeg = 0.0;

    // 1 until the first Diff(MSS) or n-Diff(MSS) has turned the potential
    // into the grating.
    int32_t rebuildGrating = 1;

    // ---- Cluster road ----
    // The box of the cluster (the application's cell edges at creation) and
    // the view point (0 top down, 1 bottom up) its slices are walked in.
    ClusterBox box;
    int32_t viewPoint = 0;
    // The slice potentials built for this specimen (cluster_specimen_potentials.h):
    // real-space sums of scattering factors per slice and their total;
    // times ClusterPotentialScale(box) they are projected potentials in V A.
    // Empty until built.
    ClusterSlicePotentialsHost slicePotentials;
    // Atoms placed in slices 0..s, at entry s.
    std::vector<int> placedAfterSlice;

    std::size_t GridSize() const;
    // The five grids of the crystal road (grating Re/Im, potential shown,
    // propagator Re/Im), zeroed; on failure none is kept and kMemoryMessage
    // is shown.
    bool AllocateCrystalGrids(bool withPotentialShown = true);
    // potRe and potIm zeroed (allocated when missing); kMemoryMessage and
    // false on failure.
    bool AllocPotentialArrays();
    // Deep copy of the application's site records.
    void CopyClusterAtoms(const CHavrelApp& app);
    // potRe, potIm /= t; t = 0 means the cell edge c of `app`.
    void NormalisePotentialByThickness(double t, const CHavrelApp& app);
    // a *= 47.87767 / cellArea, in single precision.
    void ScaleToProjectedPotential(std::vector<float>& a) const;
    // potentialMax = largest value of gratingRe (from 0).
    void ResultMax();
    // potentialMax = largest value of `a` (from 0).
    void UpdateArrayMax(const std::vector<float>& a);
};

// " [" + u, v, w as decimal integers one after the other + "]".
std::string ZoneLabel(int u, int v, int w);

// The main view's cluster window record (its slot set by the caller): grid
// and conditions from the application, dz as given. False (message shown)
// when a grid cannot be allocated.
bool MakeMainViewSpecimen(const CHavrelApp& app, double dz, ClusterSpecimen& out);

// A structure-factor map's cluster window record: grid, geometry, species
// and names from the map, dz = the map's repeat distance, voltage, lambda,
// TEM condition and sigma from the application; gratingRe/Im receive the
// map's Re F, Im F. False (message shown) on a failed allocation.
bool MakeSpecimenFromStructureFactors(const StructureFactorMap& map, const CHavrelApp& app, ClusterSpecimen& out);

// Phase.Grtng's transform: the unscaled inverse 2-D FFT of (gratingRe,
// gratingIm) on the current device (the projected potential of one period
// up to 47.87774 / Omega), potentialShown = its real part, ResultMax. False
// when the transform failed (the front end has told the user).
bool TakeStructureFactorPotential(ClusterSpecimen& specimen, GpuDeviceTable& table);

// A beam-simulator record (no window): square nx x nx grid, dz as given,
// crystal values and species from the application, no TEM copy.
bool MakeBeamSimulatorSpecimen(const CHavrelApp& app, double dz, int dispSize, ClusterSpecimen& out);
