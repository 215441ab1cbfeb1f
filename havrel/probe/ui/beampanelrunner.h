#pragma once
// The STEM panel's runner: its six run buttons start the beam parameter
// panel's run entry points (DialogBeamDia::Run_*), which apply the panel's
// values to the simulator and run on it; the current cluster window after a
// run is the simulator's current run slot.
#include "havrel/probe/stem_runner.h"

class CBeamDiaView;

class CBeamPanelRunner final : public StemRunner {
public:
    explicit CBeamPanelRunner(CBeamDiaView* beamView) : m_beamView(beamView) {}

    int Run_CBD() override;
    int Run_CBD_Cc() override;
    int Run_CBD_Frozen_Phonon() override;
    int Run_STEM(int pointsX, int pointsY, float stepX, float stepY, float inner, float outer) override;
    int Run_STEM_Cc(int pointsX, int pointsY, float stepX, float stepY, float inner, float outer) override;
    int Run_STEM_Frozen_Phonon(int pointsX, int pointsY, float stepX, float stepY, float inner, float outer) override;
    int CurrentClusterWindow() const override;

private:
    CBeamDiaView* m_beamView;
};
