#pragma once
// The slice potentials of a cluster window's record: the record supplies
// its species (its own copy of the site records), the box, the grid (nx,
// ny, |g1|, |g2|, cos gamma*), the slice thickness dz and the view point;
// the species are tilted, sorted in walk order and cut into slices, every
// slice's potential is built on the device table's device (or split over
// its usable devices in multi-GPU mode), and the host copies are kept in the
// record: the slices, their total as the potential the window shows, and
// the atoms placed per slice. The record's own site records are not
// rewritten.

#include <cstdint>

#include "havrel/multislice/cluster_potential.h"
#include "havrel/multislice/cluster_specimen.h"

struct ElementLookup;

struct SpecimenPotentialSettings {
    int32_t scatteringFactors = 1;  // 1 Doyle-Turner, else Weickenmeier-Kohl
    float bFactor = 1.0f;           // factor on every species' B
    double tiltDeg = 0.0;           // specimen tilt amplitude (degrees)
    double tiltAzDeg = 0.0;         // and its direction (degrees)
    ClusterSliceEmbedding* embedding = nullptr;  // optional ice layers
};

// The grid of the record: nx, ny, |g1|, |g2| and cos gamma*.
ClusterGrid SpecimenClusterGrid(const ClusterSpecimen& specimen);

// The record's species as the slicing takes them (copies with positions).
std::vector<ClusterSpecies> SpecimenClusterSpecies(const ClusterSpecimen& specimen);

// Builds and downloads the slice potentials of `specimen` into
// specimen.slicePotentials and placedAfterSlice; potentialShown becomes
// their total, potentialMax its largest value and potentialShownVolts the
// factor 47.87774 / (a b) / (nslices dz) that turns it into the potential
// averaged over the sliced depth (volts). Each failure is told once (an
// unknown element by the lookup, an empty cluster, a device failure) and
// leaves the record's potentials as they were. `deviceBuffers`, when given,
// keeps the device arrays for a run that goes on with them.
ClusterPotentialStatus BuildSpecimenSlicePotentials(ClusterSpecimen& specimen, const SpecimenPotentialSettings& settings,
                                                    ElementLookup& tables, GpuDeviceTable& table,
                                                    ClusterSliceBuffers* deviceBuffers = nullptr);
