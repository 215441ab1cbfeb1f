// Zone-axis geometry: the base reflections g1, g2 of the zone axis and the
// metric values derived from the cell. Not available yet: these leave the
// fields as they are. The zone-axis work replaces both functions.

#include "havrel/core/havrel_app.h"

void CHavrelApp::SetUpZoneAxisOrientation() { ComputeZoneAxisMetric(); }

void CHavrelApp::ComputeZoneAxisMetric() {}
