#pragma once
// The first step of the crystal road after the structure-factor map: the
// map's F(hkl) turned into the projected potential of one crystal period,
// which a new cluster window makes into its phase grating (Phase.Grtng).
//
// The unscaled inverse transform (exp(-2 pi i g.r), no 1/(nx ny)) of
// F(hkl) over the zone-axis grid gives
//     V'(r) = sum_g F(g) exp(-2 pi i g.r),
// the projected potential up to the factor 47.87774 / Omega that the phase
// grating applies. With F(g) = sum f exp(+2 pi i g.x) an atom at fractional
// position x stands at pixel (nx (g1.x), ny (g2.x)) (modulo the cell). For a
// crystal V' is real; the imaginary part holds only the rounding and the
// unpaired Nyquist row and column.

#include <cstdint>
#include <vector>

#include "havrel/gpu/runtime/gpu_device_table.h"

struct StructureFactorMap;

// What the cluster window made by Phase.Grtng receives from the map.
struct PhaseGratingSource {
    int32_t nx = 0, ny = 0;
    // nx * ny each, FFT layout: the transform of F(hkl).
    std::vector<float> gratingRe, gratingIm;
    // A copy of the real part: the picture the cluster window shows first.
    std::vector<float> potentialShown;
    double dz = 0.0;          // slice thickness: the repeat distance along the zone axis (A)
    double cellVolume = 0.0;  // Omega (A^3)
};

// Fills `out` from `map` with the FFT plans of `table` on its current
// device. False when the map holds no complete grid or the transform failed
// (the failure is reported by the FFT front end); `out` is then left empty.
bool MakePhaseGratingSource(GpuDeviceTable& table, const StructureFactorMap& map, PhaseGratingSource& out);
