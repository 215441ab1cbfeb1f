#pragma once
// Absorptive (thermal-diffuse) scattering-factor maps for an annular
// detector: per species, over the reciprocal grid of a STEM or CBED cluster
// window, the thermal-diffuse form factor in which one of the two factors of
// the convolution is restricted to the detector's range of scattering
// arguments s = |k|/2:
//
//   f'(s) = C [exp(-B s^2) (f * f_D)(s) - ((f M)_D * (f M))(s)],
//   C = 2 h / (m0 v) 1e10 (A), M = exp(-B s^2),
//
// with the convolutions as sums over the reciprocal pixels times the area
// element w = dkx dky sin(gamma*) / 4 of the (possibly oblique) reciprocal
// cell in s. The subscript D marks the factor set to zero outside
// sMin <= s <= sMax (both bounds included). The maps are made on the current
// GPU with the program's square FFT (four inverse, two forward transforms);
// the slice builders (stem_specimen_potential.h) add them with the phase
// factor of every atom like the elastic maps.
//
// What the caller supplies: the cluster window's grid (nx = ny = N, the
// reciprocal steps |g1|, |g2| and cos gamma*), its accelerating voltage, the
// scattering-factor setting and the detector range; the element record with
// its coefficients refreshed from the element tables. Only square grids are
// taken (every STEM and CBED cluster window is square).

#include <cstdint>
#include <functional>

#include "havrel/gpu/kernels/kernel_records.h"
#include "havrel/gpu/runtime/gpu_device_table.h"
#include "havrel/multislice/cluster_potential.h"

struct ElementLookup;

// Projected-potential factor of the STEM and CBED builders and of the
// absorptive scales (V * A^2, single precision).
inline constexpr float kStemPotentialFactor = 47.87767f;
// A grid whose two sides differ.
inline constexpr const char* kAbsorptiveSquareGridMessage = "The absorptive potential needs a square grid (nx = ny).";

// C = 2 h / (m0 v) 1e10 (A) at `voltage` volts, formed in the single-precision
// steps the STEM builders use (h = 6.6260757e-34, m0 = 9.10939e-31,
// c = 299792448): 0.0594 A at 200 kV.
float AbsorptivePrefactor(double voltage);
// w = dkx dky sin(gamma*) / 4: the area of one reciprocal pixel in s.
double AbsorptiveAreaElement(const ClusterGrid& grid);
// The scattering argument of a detector radius: (mrad 0.001 / 2) / lambda
// (1/A), in double, rounded to float.
float DetectorScatteringS(double radiusMrad, double lambda);

// The steps of a map, of about equal cost: the work arrays made and
// cleared, the four factor arrays, their four inverse transforms, the two
// convolutions taken back, the map written.
inline constexpr int kAbsorptiveMapSteps = 5;

struct AbsorptiveMapJob {
    ClusterGrid grid;                // nx must equal ny
    int32_t scatteringFactors = 1;   // 1 Doyle-Turner, else Weickenmeier-Kohl
    float sMin = 0.0f;               // detector range (1/A)
    float sMax = 0.0f;
    double voltage = 200000.0;       // accelerating voltage (V)
    // Told the steps done (1..kAbsorptiveMapSteps) after each (optional).
    std::function<void(int)> stepDone;
};

// Builds the absorptive map of one element record (occupancy, B and the
// coefficient sets as the kernels read them) into `dest`, a device array of
// N = nx * ny floats of the calling thread's current device, written
// completely. Brings the FFT plans of `table` to the grid size and uses the
// current device's plan. Refusals on the user-interface thread, before
// anything is allocated: a non-square grid shows
// kAbsorptiveSquareGridMessage, a size the FFT does not take its size
// message. A device failure returns false with `error` set (the run that
// called it reports it once). Work arrays are released on every path.
bool BuildAbsorptivePotentialGpu(float* dest, const Element_cu& record, const AbsorptiveMapJob& job,
                                 GpuDeviceTable& table, gpuError_t* error = nullptr);
// The same for a species of the cluster window (its own B, occupancy and
// coefficients).
bool BuildAbsorptivePotentialGpu(float* dest, const Element& species, const AbsorptiveMapJob& job,
                                 GpuDeviceTable& table, gpuError_t* error = nullptr);
// The map of a named element (the amorphous element of the STEM runs):
// occupancy 1, Debye-Waller `debyeB`, coefficients looked up in `tables`.
// An unknown symbol shows the lookup's "Undefined atomic element!!" and
// returns false before anything is built.
bool BuildElementAbsorptiveMapGpu(const char* symbol, float* dest, float debyeB, const AbsorptiveMapJob& job,
                                  ElementLookup& tables, GpuDeviceTable& table, gpuError_t* error = nullptr);
