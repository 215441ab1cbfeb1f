/*
 * Loads an anchor specimen into the application as its cluster model: existing atoms and elements
 * are freed, one element per species is copied in with its positions, then the cell, [001]
 * orientation, grid, voltage and imaging mode are set.
 */
#pragma once
// The anchor specimen (bench/cluster/srtio3_anchor.h) as the application's
// cluster model, as Cluster Image Calc reads it.

#include <algorithm>

#include "bench/cluster/srtio3_anchor.h"
#include "havrel/core/havrel_app.h"

namespace orvane_bench {

// The anchor as the application's cluster model.
inline void InstallAnchor(CHavrelApp& app, const orvane_bench::AnchorSpecimen& s)
{
    app.FreeAtomSites();
    app.FreeElements();
    app.NewElm(static_cast<int>(s.species.size()));
    app.elementCount = static_cast<int>(s.species.size());
    for (std::size_t i = 0; i < s.species.size(); ++i) {
        Element& e = app.elements[i];
        e = s.species[i].record;
        // Cleared so the record copied from the specimen brings no pointer of its own; the copy
        // below relies on NewAtmCd having given sites room for every position.
        e.sites = nullptr;
        app.NewAtmCd(static_cast<int>(i) + 1, static_cast<int>(s.species[i].positions.size()));
        e.siteCount = static_cast<int32_t>(s.species[i].positions.size());
        std::copy(s.species[i].positions.begin(), s.species[i].positions.end(), e.sites);
    }
    app.a = s.box.a;
    app.b = s.box.b;
    app.c = s.box.c;
    // Right angles in radians.
    app.alpha = app.beta = app.gamma = 3.1415926535 / 2.0;
    app.zoneAxis[0] = 0;
    app.zoneAxis[1] = 0;
    app.zoneAxis[2] = 1;
    app.clusterFlag = 1;
    app.SetUpZoneAxisOrientation();
    app.defaultArraySize = 0;
    app.nx = s.nx;
    app.ny = s.ny;
    app.tem.accVoltage = s.voltage;
    // Reads the voltage set just above, so it must follow it.
    app.CalcElectronWavelength();
    app.scatteringFactors = s.scatteringFactors;
    app.imagingMode = 0;  // TCC: partial coherence
    app.currentFile = "SrTiO3_anchor";
}

} // namespace orvane_bench
