#pragma once
// The main view's service of the probe and STEM simulation: the
// electron-beam simulator of "Probe Forming and STEM".

#include "havrel/core/ui/main_view_services.h"

class CProbeService : public ProbeService {
public:
    BeamSimulatorWindow* NewElectronBeamSimulator(CHavrelView& view) override;
};
