#pragma once
// The anchor specimen of the speed measurements: SrTiO3 (cubic perovskite,
// a = 3.905 A) seen along [0 0 1], an 8 x 8 x 10 supercell of 3200 atoms in
// a box of 31.24 x 31.24 x 39.05 A with no vacuum margin. Sites
// (fractional): Sr (0, 0, 0); Ti (1/2, 1/2, 1/2); O (1/2, 1/2, 0),
// (1/2, 0, 1/2), (0, 1/2, 1/2). Debye-Waller B (A^2): Sr 0.62, Ti 0.41,
// O 0.68. Conditions: 300 kV, a 1024 x 1024 grid over the box, 20 slices of
// 1.9525 A (two per cell).

#include <vector>

#include "havrel/core/app_settings.h"
#include "havrel/core/element_tables.h"
#include "havrel/multislice/cluster_potential.h"
#include "havrel/multislice/cluster_slicing.h"

namespace orvane_bench {

struct AnchorSpecimen {
    ClusterBox box;
    std::vector<ClusterSpecies> species;  // Sr, Ti, O; coefficients filled
    int nx = 1024;
    int ny = 1024;
    double voltage = 300e3;  // V (the slice potentials do not depend on it)
    double dz = 1.9525;      // A
    int nslices = 20;
    int scatteringFactors = 0;  // the set the coefficients come from; runs use the same
};

// The scattering factors are the program's default (Weickenmeier-Kohl, valid
// to high angles; Doyle-Turner's Gaussians are fitted only to s = 2 1/A and
// fall far too low at the anchor's 60-150 mrad detector).
inline AnchorSpecimen MakeSrTiO3Anchor(int cellsX = 8, int cellsY = 8, int cellsZ = 10,
                                       int scatteringFactors = AppSettings{}.scatteringFactors)
{
    const double a = 3.905;
    AnchorSpecimen s;
    s.box = ClusterBox{cellsX * a, cellsY * a, cellsZ * a};
    struct Site {
        int species;
        double x, y, z;
    };
    const Site sites[] = {{0, 0.0, 0.0, 0.0}, {1, 0.5, 0.5, 0.5}, {2, 0.5, 0.5, 0.0}, {2, 0.5, 0.0, 0.5},
                          {2, 0.0, 0.5, 0.5}};
    const char* names[3] = {"Sr", "Ti", "O"};
    const float b[3] = {0.62f, 0.41f, 0.68f};
    s.species.resize(3);
    for (int e = 0; e < 3; ++e) {
        SetElementName(s.species[static_cast<std::size_t>(e)].record, names[e]);
        s.species[static_cast<std::size_t>(e)].record.occupancy = 1.0f;
        s.species[static_cast<std::size_t>(e)].record.debyeB = b[e];
    }
    for (int k = 0; k < cellsZ; ++k)
        for (int j = 0; j < cellsY; ++j)
            for (int i = 0; i < cellsX; ++i)
                for (const Site& t : sites)
                    s.species[static_cast<std::size_t>(t.species)].positions.push_back(
                        {static_cast<float>((i + t.x) / cellsX), static_cast<float>((j + t.y) / cellsY),
                         static_cast<float>((k + t.z) / cellsZ)});
    ElementLookup tables;
    FillClusterSpeciesCoefficients(s.species, tables, scatteringFactors);
    s.scatteringFactors = scatteringFactors;
    s.nslices = 2 * cellsZ;
    return s;
}

// The plan of the anchor: the atomic layers lie at m dz (m = 0 .. 2 cellsZ - 1);
// each slice holds one layer, half a slice above its lower boundary (top down).
inline ClusterSlicePlan AnchorSlicePlan(const AnchorSpecimen& s)
{
    ClusterSlicePlan p;
    p.direction = SliceWalkDirection::TopDown;
    p.dz = s.dz;
    p.nslices = s.nslices;
    p.atomCount = ClusterAtomCount(s.species);
    p.firstBoundary = (s.nslices - 1) * s.dz - 0.5 * s.dz;
    return p;
}

} // namespace orvane_bench
