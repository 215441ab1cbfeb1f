/*
 * Copies a structure-factor map into a PhaseGratingSource, inverse-transforms the copy in place
 * with the table's FFT, and keeps the real part as the first picture shown; out receives the
 * result only after every step has succeeded.
 */
#include "havrel/imaging/phase_grating_source.h"

#include <new>

#include "havrel/core/message_sink.h"
#include "havrel/gpu/fft_front_ends.h"
#include "havrel/gpu/structure_factors.h"

bool MakePhaseGratingSource(GpuDeviceTable& table, const StructureFactorMap& map, PhaseGratingSource& out)
{
    // Cleared first, so each false return leaves out empty.
    out = PhaseGratingSource{};
    if (map.nx < 1 || map.ny < 1)
        return false;
    // Computed in size_t: a 512 x 512 map must hold 262144 values in both reF and imF.
    const std::size_t n = static_cast<std::size_t>(map.nx) * static_cast<std::size_t>(map.ny);
    if (map.reF.size() != n || map.imF.size() != n) {
        LogLine("Phase.Grtng: the structure-factor map holds no complete grid; nothing made");
        return false;
    }
    PhaseGratingSource s;
    try {
        s.gratingRe = map.reF;
        s.gratingIm = map.imF;
    } catch (const std::bad_alloc&) {
        AfxMessageBox("32 bit OS cannot allocate enough Momory.");
        return false;
    }
    s.nx = map.nx;
    s.ny = map.ny;
    s.dz = map.repeatLength;
    s.cellVolume = map.cellVolume;
    // Unscaled inverse transform (flag 0).
    if (!Fft_2D_Float(table, s.gratingRe.data(), s.gratingIm.data(), s.nx, s.ny, 0))
        return false;
    try {
        s.potentialShown = s.gratingRe;
    } catch (const std::bad_alloc&) {
        AfxMessageBox("32 bit OS cannot allocate enough Momory.");
        return false;
    }
    out = std::move(s);
    return true;
}
