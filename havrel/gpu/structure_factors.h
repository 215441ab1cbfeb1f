#pragma once
// Structure factors F(hkl) of the crystal model for every reflection of the
// zone-axis grid, computed on the calling thread's current GPU, and the
// record a structure-factor window holds: the three maps and its own copies
// of the site records, the zone-axis geometry and the conditions taken when
// it was made (later changes of the settings do not alter it).
//
// Zone-axis grid: nx x ny points (the application object's array size),
// point (i, j) at j * nx + i is the reflection kx g1 + ky g2 with kx, ky in
// FFT order (0, 1, ..., n/2 - 1, -n/2, ..., -1). F(hkl) = sum over sites of
// occ f(s) exp(-B s^2) sum over the site's positions of
// exp(+2 pi i (h x + k y + l z)), s = |g|/2; f is the Doyle-Turner factor
// when the `scatteringFactors` setting is 1, else the Weickenmeier-Kohl one.

#include "havrel/core/run_control.h"
#include <cstdint>
#include <string>
#include <vector>

#include "havrel/core/crystal_model.h"
#include "havrel/core/tem_condition.h"
#include "havrel/gpu/runtime/gpu_runtime.h"

class CHavrelApp;

// Site records whose positions are arrays of their own: each record's
// `sites` points into this object (null for a record without positions).
class SiteRecordCopy {
public:
    SiteRecordCopy() = default;
    SiteRecordCopy(const Element* records, int count);
    SiteRecordCopy(const SiteRecordCopy& other);
    SiteRecordCopy& operator=(const SiteRecordCopy& other);
    SiteRecordCopy(SiteRecordCopy&&) noexcept = default;
    SiteRecordCopy& operator=(SiteRecordCopy&&) noexcept = default;

    int Count() const { return static_cast<int>(records_.size()); }
    const Element* Records() const { return records_.data(); }
    const Element& operator[](int i) const { return records_[static_cast<std::size_t>(i)]; }

private:
    void Relink();
    std::vector<Element> records_;
    std::vector<std::vector<Atmcoordi>> positions_;
};

struct FhklZoneAxis {
    int32_t u = 0, v = 0, w = 0;
    double length = 0.0;        // length of the lattice vector [u v w] (A)
    double imageMag = 0.0;      // the display settings' image magnification
    int32_t displayType = 0;    // 0 linear, 1 log
};

struct FhklReflection {
    int32_t h = 0, k = 0, l = 0;
    double length = 0.0;  // 1/A
};

// What a structure-factor window holds.
struct StructureFactorMap {
    int32_t clusterFlag = 0;
    // nx * ny values each: Re F, Im F, |F|^2.
    std::vector<float> reF, imF, intensity;
    // The largest |F|^2 (-1e10 before a calculation).
    double maxIntensity = -1e10;
    double repeatLength = 0.0;   // slice thickness of the crystal: one repeat along the zone axis (A)
    double cellVolume = 0.0;     // V (A^3)
    double cosG1G2 = 0.0, sinG1G2 = 0.0;
    double recipMetric[6] = {};  // g11, g22, g33, g12, g23, g31 times V^2
    FhklZoneAxis zoneAxis;
    FhklReflection g1, g2;
    SiteRecordCopy sites;
    TemCondition tem{};
    int32_t nx = 0, ny = 0;
    int32_t displaySize = 0;     // the diffraction-window size of the display settings (pixels)
    std::string structureFile;   // the current structure file's name
    std::string title;           // "Fhkl: <file> [uvw]"
    int32_t nxQuarter = 0;       // nx/4 - 1
    int32_t nyQuarter = 0;       // ny/4 - 1
    int32_t slot = -1;           // the window's slot in its owner
};

// "Fhkl: " + file + " [" + u v w written one after the other + "]".
std::string FhklTitle(const std::string& structureFile, const FhklZoneAxis& zone);

// Refreshes every site record of the model from the element tables (the
// parametrisation in use sets `atomicNumber`; a name in no table is reported
// by the lookup and the calculation goes on).
void RefreshSiteRecords(CHavrelApp& app);

// Everything but the maps: the zone-axis geometry, the grid, the display
// values, the TEM condition, a copy of the site records, the file name and
// the title.
void TakeFhklConditions(const CHavrelApp& app, StructureFactorMap& map);

// F(hkl) of the model's site records as they stand, on the current device,
// into map.reF, imF, intensity and maxIntensity (maps sized app.nx *
// app.ny): Doyle-Turner or Weickenmeier-Kohl factors. gpuSuccess, or the
// first failed allocation, copy or launch (logged; the maps are then left
// empty and maxIntensity untouched).
// With a `control` (may be null) the sum on the host has its check points
// between bands of reflections; stopped there, gpuSuccess with *stopped set
// and the maps left empty.
gpuError_t CalcFhklDoyleTurnerGpu(const CHavrelApp& app, StructureFactorMap& map, RunControl* control = nullptr,
                                  bool* stopped = nullptr);
gpuError_t CalcFhklWeickenmeierKohlGpu(const CHavrelApp& app, StructureFactorMap& map,
                                       RunControl* control = nullptr, bool* stopped = nullptr);

// The Fhkl command's calculation: the zone-axis geometry recomputed, the
// site records refreshed, the conditions taken and F(hkl) computed by the
// `scatteringFactors` setting. gpuSuccess or the GPU failure to report;
// `control` and `stopped` as above.
gpuError_t ComputeStructureFactors(CHavrelApp& app, StructureFactorMap& map, RunControl* control = nullptr,
                                   bool* stopped = nullptr);
