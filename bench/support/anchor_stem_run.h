#pragma once
// The STEM run on the anchor specimen as the STEM speed measurements make
// it: 300 kV, a 20 mrad probe, the ADF at 60-150 mrad, a scan of one cell
// in the middle of the box.

#include "bench/cluster/srtio3_anchor.h"
#include "havrel/core/app_settings.h"
#include "havrel/core/element_tables.h"
#include "havrel/probe/probe_optics.h"
#include "havrel/probe/stem_runs.h"

namespace orvane_bench {

// The run over `anchor` with side x side points over one cell, its tables
// `tables` (kept alive by the caller), and the program's default scattering
// factors, as the anchor's species were filled with.
inline StemRunSettings AnchorStemSettings(const AnchorSpecimen& anchor, ElementLookup& tables, int side)
{
    StemRunSettings s;
    s.species = anchor.species;
    s.box = anchor.box;
    s.fileName = "SrTiO3 anchor";
    s.tables = &tables;
    s.scatteringFactors = AppSettings{}.scatteringFactors;
    s.sigma = 6.5262e-4;  // 300 kV
    s.sliceDz = static_cast<float>(anchor.dz);
    s.detInner = 60.0f;
    s.detOuter = 150.0f;
    s.reciprocalAp = 0;
    s.pointsX = s.pointsY = side;
    s.stepX = s.stepY = static_cast<float>(3.905 / side);
    s.originX = s.originY = 4 * 3.905;  // one cell in the middle of the box
    return s;
}

// The anchor's probe on an n x n grid: 300 kV, 20 mrad, no aberrations.
inline ProbeParameters AnchorProbe(int n)
{
    ProbeParameters p;
    p.m_n = n;
    p.m_voltage = 300000.0f;
    p.m_lambda = Calc_Electron_Wavelength(p);
    p.m_alpha = 20.0f;
    p.m_brightness = 7e8f;
    p.m_sourceFwhm = 0.5f;
    Reduce_Aberration_Coefficients(p);
    Update_Aberration_Flags(p);
    return p;
}

} // namespace orvane_bench
