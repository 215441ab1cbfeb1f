#pragma once
// The probe arrays of the electron-beam simulator, sized by its grid N: the
// N x N probe wave (real and imaginary parts), four profiles of N values
// (line, radial, phase, amplitude) and the three N x N display planes
// (illumination aperture, probe, CBED slice).
#include <vector>

#include "havrel/core/dib.h"
#include "havrel/probe/probe_parameters.h"

struct BeamArrays {
    std::vector<float> m_waveRe, m_waveIm;
    std::vector<float> m_lineProfile, m_radialProfile, m_phaseProfile, m_ampProfile;
    CDIB m_dibAperture, m_dibProbe, m_dibSlice;
};

// Frees what exists, allocates the wave for n x n (contents undefined: every
// probe routine writes it before reading), the four profiles zeroed, and
// re-creates the three planes at n x n. False when the memory cannot be had
// (the arrays are then empty).
bool Alloc_Beam_Arrays(BeamArrays& arrays, int n);
// Nothing while m_nAllocated equals m_n; otherwise allocates anew for m_n
// and sets m_nAllocated.
bool Realloc_Beam_Arrays(BeamArrays& arrays, ProbeParameters& p);
