#pragma once
// What the STEM and CBED run tests share: the probe optics they run with,
// the element tables, a species record and the small crystal they scan.

#include "havrel/core/element_tables.h"
#include "havrel/probe/probe_optics.h"
#include "havrel/probe/stem_runs.h"

namespace orvane_test {

// A probe of n x n pixels, the aperture `alpha` (mrad), 7e8 brightness and a
// 0.5 A source, its aberration coefficients reduced and flags set.
inline ProbeParameters StemOptics(int n, float alpha, float voltage = 200000.0f, float cs = 0.0f, float df = 0.0f)
{
    ProbeParameters p;
    p.m_n = n;
    p.m_voltage = voltage;
    p.m_lambda = Calc_Electron_Wavelength(p);
    p.m_alpha = alpha;
    p.m_Cs = cs;
    p.m_df = df;
    p.m_brightness = 7e8f;
    p.m_sourceFwhm = 0.5f;
    Reduce_Aberration_Coefficients(p);
    Update_Aberration_Flags(p);
    return p;
}

inline ElementLookup& StemTables()
{
    static ElementLookup tables;
    return tables;
}

// One species of full occupancy.
inline ClusterSpecies StemSpecies(const char* element, float debyeB)
{
    ClusterSpecies s;
    SetElementName(s.record, element);
    s.record.occupancy = 1.0f;
    s.record.debyeB = debyeB;
    return s;
}

// A STEM run over `box` in slices of dz, the ADF annulus inner..outer
// (mrad), one scan point with a 0.1 A step.
inline StemRunSettings StemBase(const ClusterBox& box, float dz, float inner, float outer)
{
    StemRunSettings s;
    s.box = box;
    s.fileName = "test";
    s.tables = &StemTables();
    s.sigma = 7.2884e-4;
    s.sliceDz = dz;
    s.detInner = inner;
    s.detOuter = outer;
    s.reciprocalAp = 0;
    s.pointsX = s.pointsY = 1;
    s.stepX = s.stepY = 0.1f;
    return s;
}

// A perovskite-like crystal: Sr columns at the cell corners and Ti columns
// at the centres, cubic cell 3.905 A, 2 x 2 cells, 3 cells deep, one slice
// per cell; ADF 40-100 mrad.
inline StemRunSettings StemSrTiCrystal()
{
    constexpr double a = 3.905;
    StemRunSettings s = StemBase({2 * a, 2 * a, 3 * a}, static_cast<float>(a), 40.0f, 100.0f);
    ClusterSpecies sr = StemSpecies("Sr", 0.6f), ti = StemSpecies("Ti", 0.5f);
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            for (int k = 0; k < 3; ++k) {
                const float z = static_cast<float>((k + 0.5) / 3.0);
                sr.positions.push_back({i * 0.5f, j * 0.5f, z});
                ti.positions.push_back({i * 0.5f + 0.25f, j * 0.5f + 0.25f, z});
            }
    s.species = {sr, ti};
    return s;
}

// Amorphous carbon above (6 A, embedding the crystal) and below (3 A) the
// specimen, from the random seed `seed`.
inline void AddCarbonLayers(StemRunSettings& s, unsigned seed)
{
    s.layers.upperThickness = 6.0f;
    s.layers.lowerThickness = 3.0f;
    s.layers.embedded = 1;
    s.layers.element = "C";
    s.layers.density = 2.0f;
    s.layers.seed = seed;
}

} // namespace orvane_test
