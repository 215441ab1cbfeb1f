/*
 * Allocates the probe arrays for an N x N grid; the reallocating wrapper allocates again only when
 * the grid size in the parameters has changed, and records the new size.
 */
#include "havrel/probe/beam_arrays.h"

#include <new>

bool Alloc_Beam_Arrays(BeamArrays& arrays, int n)
{
    arrays.m_waveRe.clear();
    arrays.m_waveIm.clear();
    arrays.m_lineProfile.clear();
    arrays.m_radialProfile.clear();
    arrays.m_phaseProfile.clear();
    arrays.m_ampProfile.clear();
    // Every array has already been cleared, so n < 1 returns false with them empty.
    if (n < 1)
        return false;
    // The product is taken in size_t, so n = 50000 gives 2.5e9 elements without int overflow.
    const size_t nn = static_cast<size_t>(n) * static_cast<size_t>(n);
    try {
        arrays.m_waveRe.resize(nn);
        arrays.m_waveIm.resize(nn);
        arrays.m_lineProfile.assign(static_cast<size_t>(n), 0.0f);
        arrays.m_radialProfile.assign(static_cast<size_t>(n), 0.0f);
        arrays.m_phaseProfile.assign(static_cast<size_t>(n), 0.0f);
        arrays.m_ampProfile.assign(static_cast<size_t>(n), 0.0f);
    } catch (const std::bad_alloc&) {
        arrays = BeamArrays{};
        return false;
    }
    return arrays.m_dibAperture.Create(n, n) && arrays.m_dibProbe.Create(n, n) && arrays.m_dibSlice.Create(n, n);
}

bool Realloc_Beam_Arrays(BeamArrays& arrays, ProbeParameters& p)
{
    if (p.m_nAllocated == p.m_n)
        return true;
    if (!Alloc_Beam_Arrays(arrays, p.m_n))
        return false;
    // m_nAllocated changes only on success, so a failed allocation is tried again on the next
    // call.
    p.m_nAllocated = p.m_n;
    return true;
}
