/*
 * Forwards each of the STEM panel's six run requests to the matching DialogBeamDia::Run_* entry
 * point of the simulator's beam panel, and returns that entry point's 1 or 0. When the panel is
 * gone, the view's QPointer gives null and the request returns 0 without running. The float
 * arguments widen to the panel's double parameters, which the panel narrows back to float for the
 * view's runs.
 */
#include "havrel/probe/ui/beampanelrunner.h"

#include "havrel/probe/ui/beamdiaview.h"
#include "havrel/probe/ui/dialogbeamdia.h"

int CBeamPanelRunner::Run_CBD()
{
    DialogBeamDia* panel = m_beamView->Panel();
    return panel ? panel->Run_CBD() : 0;
}

int CBeamPanelRunner::Run_CBD_Cc()
{
    DialogBeamDia* panel = m_beamView->Panel();
    return panel ? panel->Run_CBD_Cc() : 0;
}

int CBeamPanelRunner::Run_CBD_Frozen_Phonon()
{
    DialogBeamDia* panel = m_beamView->Panel();
    return panel ? panel->Run_CBD_FrozenPhonon() : 0;
}

int CBeamPanelRunner::Run_STEM(int pointsX, int pointsY, float stepX, float stepY, float inner, float outer)
{
    DialogBeamDia* panel = m_beamView->Panel();
    return panel ? panel->Run_STEM(pointsX, pointsY, stepX, stepY, inner, outer) : 0;
}

int CBeamPanelRunner::Run_STEM_Cc(int pointsX, int pointsY, float stepX, float stepY, float inner, float outer)
{
    DialogBeamDia* panel = m_beamView->Panel();
    return panel ? panel->Run_STEM_Cc(pointsX, pointsY, stepX, stepY, inner, outer) : 0;
}

int CBeamPanelRunner::Run_STEM_Frozen_Phonon(int pointsX, int pointsY, float stepX, float stepY, float inner,
                                             float outer)
{
    DialogBeamDia* panel = m_beamView->Panel();
    return panel ? panel->Run_STEM_FrozenPhonon(pointsX, pointsY, stepX, stepY, inner, outer) : 0;
}

// Reads the slot that the last run made current, so the caller learns which result window belongs
// to the run.
int CBeamPanelRunner::CurrentClusterWindow() const { return m_beamView->m_clusterWnd.Current(); }
