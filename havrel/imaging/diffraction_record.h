#pragma once
// The result record of a diffraction window (the data a CDiffView holds,
// with no window): the grid, the exit wave in reciprocal space and its
// intensity, the per-slice copies of the wave (thickness series), the two
// accumulation tables of 10000 slots (CBED), the STEM images and per-slice
// image tables, the beam list chosen by the objective aperture, copies of
// the site records and of the TEM condition, the geometry of the grid axes
// and the display values. Arrays are nx * ny floats, row-major, FFT order.
// Every buffer operation sizes in 64 bits and checks the memory first
// (havrel/multislice/grid_memory.h).

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "havrel/core/tem_condition.h"
#include "havrel/gpu/structure_factors.h"

class CHavrelApp;

inline constexpr int kAccumulationSlots = 10000;
inline constexpr int kImageWindowSlots = 90;
inline constexpr const char* kWaveCopyMessage = "Not enough Momory to store Diffs of thickness variation.";

// One axis of the grid: the base reflection's indices, its length, and the
// reciprocal step per grid index (1/A).
struct DiffractionAxis {
    int32_t h = 0, k = 0, l = 0;
    double length = 0.0;
    double step = 0.0;
};

// Five doubles copied from the cluster window; the fourth is the rotation of
// pattern and images (degrees).
struct ImageGeometry {
    double values[5] = {};
    double& rotation() { return values[3]; }
    double rotation() const { return values[3]; }
};

// The conditions of a STEM or CBED run.
struct StemRunRecord {
    double detectorInner = 0.0, detectorOuter = 0.0;  // mrad
    double sliceThickness = 0.0;                      // A
    double scanAreaX = 0.0, scanAreaY = 0.0;          // A
    double beamX = 0.0, beamY = 0.0;                  // A
    double detectorShiftX = 0.0, detectorShiftY = 0.0; // mrad
    double gridSize = 0.0;
    double realScale = 0.0;
    double recipScale = 0.0;
    double mag = 0.0;
    double bright = 0.0;
    double tiltAmp = 0.0, tiltAz = 0.0;
    double bandLimitMrad = 0.0;
    int32_t runKind = 0;
    // A run the user stopped: what its result holds, as the windows show it
    // ("" for a run that went to its end).
    std::string stopNote;
    // A stopped scan: 1 for every scan line that is whole (empty: all are).
    std::vector<uint8_t> wholeRows;
};

class DiffractionRecord {
public:
    DiffractionRecord();

    uint32_t isCluster = 0;
    uint32_t resultKind = 0;  // 0 pattern, 2 CBED, 3 STEM

    std::vector<float> waveRe, waveIm, intensity;
    std::vector<std::vector<float>> sliceWaveRe, sliceWaveIm;
    int32_t sliceWaveCount = -1;
    int32_t sliceIndex = -1;
    std::vector<int32_t> sliceIndexA, sliceIndexB, sliceIndexC;

    // kAccumulationSlots slots each; an empty vector is an absent buffer.
    std::vector<std::vector<float>> accumA, accumB;
    int32_t accumIndex = 0;
    int32_t accumCount = 0;

    std::vector<float> stemImage1, stemImage2;
    std::vector<int32_t> detectorPixels;
    int32_t detectorPixelCount = 0;
    std::vector<std::vector<float>> sliceImages1, sliceImages2;
    int32_t sliceImageCount = 0;
    int32_t sliceImageIndex = 0;

    double patternMean = 0.0, patternMax = 0.0, patternMin = 0.0;
    double stemMax[3] = {}, stemMin[3] = {}, stemMean[3] = {};
    double cosGammaStar = 0.0, sinGammaStar = 0.0;
    double sigma = 0.0;
    double sliceThickness = 0.0;  // dz (A)
    double thickness = 0.0;       // T (A)
    // Propagations behind the wave (N); -1 before a run. The wave belongs to
    // (N + 1) dz.
    int32_t propagations = -1;

    std::vector<int32_t> beamH, beamK;
    std::vector<float> beamG2;
    float apertureIntensity = 0.0f;
    int32_t beamCount = 0;

    std::string name, name2, caption;
    int32_t slot = -1;
    int32_t nx = 0, ny = 0;
    int32_t dispSize = 0;
    int32_t maxH = 0, maxK = 0;
    double diffMag = 80.0;
    double minIntensity = 1.0;
    DiffractionAxis axisX, axisY;
    SiteRecordCopy elements;
    int ElementCount() const { return elements.Count(); }
    ImageGeometry imageGeom;
    TemCondition tem{};
    int32_t stemWidth = 0, stemHeight = 0;
    double scanStep = 0.0, scanPixel = 0.0;
    StemRunRecord stemRun;
    double probeAberr[24] = {};
    float clusterInfo[7] = {0, 0, 0, 0, 0, 0, 0.95f};
    std::string amorphousElement = "O";
    uint32_t amorphousFill = 0;
    int32_t lastImageSlot = -1;
    uint32_t batch = 0;

    std::size_t GridSize() const;

    // Construction values that come from the application: Max Index,
    // DiffMag, Mini.Intens. and the TEM condition.
    void TakeApplicationDefaults(const CHavrelApp& app);

    // waveRe, waveIm, intensity of nx * ny zeros. False (kMemoryMessage
    // shown, none kept) when they cannot be allocated.
    bool AllocWaveArrays();
    // Table A (B): accumCount = n and slots 0..n-1 refilled with zeroed
    // buffers; slots from n on keep what they hold. A failure releases the
    // whole table (no slot keeps a buffer of an earlier grid), sets the count
    // to 0, shows kMemoryMessage and returns false. n outside 0..10000 fails.
    // `afterSlot` (may be empty) is called after every slot is made: a
    // check point of the run that allocates.
    bool AllocAccumA(int n, const std::function<void()>& afterSlot = {});
    bool AllocAccumB(int n, const std::function<void()>& afterSlot = {});
    // n per-slice copies of the wave (Re and Im). A failure empties both
    // tables, sets sliceWaveCount to -1 and shows kWaveCopyMessage once.
    // The copies are made in parts; `afterPart` (may be empty) is called
    // after each with the grids made of the 2n (a check point of the run:
    // gigabytes take seconds to clear). When it returns false the copies
    // are dropped as on a failure, but nothing is shown.
    bool AllocWaveCopies(int n, const std::function<bool(long long made, long long total)>& afterPart = {});
    // Whether n per-slice copies would pass AllocWaveCopies' memory check
    // while the run holds `otherBytes` besides them (nothing is allocated,
    // nothing shown).
    bool WaveCopiesFit(int n, std::size_t otherBytes = 0) const;
    // No per-slice copies: both tables empty, sliceWaveCount -1.
    void DropWaveCopies();
    // sliceIndexA, B of n + 1 entries and C of m + 1 (contents zero).
    bool AllocIndexArrays(int n, int m);
    // STEM image 1 (2) of w * h zeros; stemWidth, stemHeight = w, h.
    bool SetStemImage1Size(int w, int h);
    bool SetStemImage2Size(int w, int h);
    // Two tables of n zeroed images of w * h floats.
    bool AllocSliceImages(int w, int h, int n);

    // intensity = Re^2 + Im^2 of the wave; patternMax = the largest value
    // (0 when all are 0).
    void CalcIntensity();
    // The thickness the wave belongs to: (N + 1) dz after a run, else T.
    double EffectiveThickness() const;
    // caption: cluster "Cluster: " + name + " T=" + T + " Slice Thickness = "
    // + dz ("%.1lf") + " kv=" + kV; otherwise name + name2 + " T=" + T +
    // " kv=" + kV. T is followed by the effective thickness " (eff. " +
    // (N + 1) dz + ")" once a run has set N; both as CaptionThicknessText,
    // kV with 6 significant digits in the same style.
    void MakeCaption();

    // Copy i of the per-slice waves for the slice loop's records (null when
    // there is none).
    float* SliceCopyRe(int i);
    float* SliceCopyIm(int i);
    // The wave (nx x ny floats each) into copy i (0-based). False, with
    // nothing copied, when there is no copy i or the wave is not of the grid.
    bool Store_Wave_Copy(int i);
    // Copy sliceIndex - 1 back into the wave (sliceIndex is 1-based: slice 1
    // is the wave after the first slice). False, with the wave unchanged,
    // when there is no such copy.
    bool Restore_Wave_Copy();

private:
    bool AllocAccum(std::vector<std::vector<float>>& table, int n, const std::function<void()>& afterSlot);
};

// The general style of the C runtime with `digits` significant digits; a
// whole number keeps a trailing decimal point ("100.", "2e+02").
std::string FormatGeneral(double value, int digits);

// A thickness as a pattern's caption prints it: 3 significant digits in the
// general style ("50.", "53.8", "108.", "1.23e+03", "2e+04").
std::string CaptionThicknessText(double thickness);
