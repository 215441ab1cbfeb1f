/*
 * Creates the electron-beam simulator window as a CBeamDiaView on the given main view and hands it
 * back through the BeamSimulatorWindow interface.
 */
#include "havrel/probe/ui/probeservice.h"

#include "havrel/core/ui/havrelview.h"
#include "havrel/probe/ui/beamdiaview.h"

BeamSimulatorWindow* CProbeService::NewElectronBeamSimulator(CHavrelView& view) { return new CBeamDiaView(&view); }
