#pragma once
// The slice propagation of the STEM and CBED runs and the per-slice records
// it leaves in the run's result record (a DiffractionRecord of kind 2 or 3).
// The wave is two device arrays of N = n x n floats on the current device:
// in real space between slices, in reciprocal space (FFT order) after a
// slice's forward transform. To transmit is to multiply by the slice's
// transmission function (cos sigma V, -sin sigma V); to propagate, by the
// propagator exp(+i pi lambda dz k^2) (zero beyond the band limit).
//
// CBED records (weight w, added):
//   pooled intensity  table A[s]: w |psi|^2 of the real-space wave entering
//                     slice s ("Pool beam Intensity at each slice");
//   pattern per slice table B[s], centred: w |Psi|^2 after slice s before
//                     the propagator ("Record CBD at each slice"), and
//                     always after the last slice.
// STEM records, for scan point p of P (slice s at s P):
//   adfSlices[sP + p] += w sum over the detector pixels of |Psi|^2 after
//                     slice s (the wave after that slice only);
//   tdsSum[p]         += tau sum over all points of |psi|^2 W of the wave
//                     entering each slice and that slice's absorptive
//                     potential W, tau = (float)(w 2 sigma / N) (not in
//                     frozen-phonon runs);
//   tdsSlices[sP + p] += tdsSum[p] after slice s (cumulative over slices).
//
// A record is one device-to-host copy of the wave into the record's waveRe,
// waveIm and a call of Accumulate_Intensity or Accumulate_Centred
// (stem_accumulation.h). Every copy, launch and transform is checked: a
// failure stops the propagation and comes back as false (the caller reports
// it once with ReportGpuFailure and does not show the result).
#include <functional>
#include <vector>

#include "havrel/gpu/runtime/gpu_fft_plan.h"
#include "havrel/imaging/diffraction_record.h"
#include "havrel/multislice/stem_specimen_potential.h"
#include "havrel/probe/slice_host_tables.h"

// The two options of the STEM dialog that switch the CBED records.
struct CbedRecordOptions {
    int poolIntensity = 0;    // "Pool beam Intensity at each slice"
    int recordEachSlice = 0;  // "Record CBD at each slice"
};

// The wave and the propagator of a run on the current device.
struct SliceWave {
    float* re = nullptr;
    float* im = nullptr;
    const float* propRe = nullptr;
    const float* propIm = nullptr;
    int n = 0;
    GpuFftPlan plan{};
    // Square transforms: the column kernels (the application's FFT mode
    // setting, STEM steps) or the transposing path.
    bool columnPath = false;
};

// The band-limited propagator of a result window over dz, with the
// reciprocal-aperture factor f (1, 1/2, 2/3): kmax = the smaller of
// nx dkx f/2 and ny dky f/2; exp(+i pi lambda dz k^2) strictly inside
// |k| < kmax on the oblique grid (cos gamma*), 0 outside. Returns the
// band-limit angle kx,lim lambda 1000 (mrad) that the result records.
double BuildClusterPropagator(std::vector<float>& re, std::vector<float>& im, int nx, int ny, double dkx, double dky,
                              double cosGammaStar, double dz, double lambda, double factor);

// The elastic and the frozen-phonon CBED step: the sink a potential builder
// hands every slice to in a CBED run. It turns the slice potential into
// the transmission function, transmits, records and propagates. With
// `store` it keeps every slice's transmission function (and absorptive
// potential) in the host tables for later runs (elastic builds; frozen
// phonons keep none). For frozen phonons (`configurations` > 1) it puts
// the incident wave (`incidentRe/Im`, host, real space) back at the start of
// every configuration, pools the intensity of configuration 0 only, with
// the run's weight, and every configuration adds its patterns with its own
// weight (w / nConf).
class CbedSlicePropagation final : public StemSliceSink {
public:
    CbedSlicePropagation(DiffractionRecord& result, const SliceWave& wave, CbedRecordOptions options, double sigma,
                         SliceHostTables* store, int configurations = 1, const float* incidentRe = nullptr,
                         const float* incidentIm = nullptr);
    bool BeginConfiguration(int configuration) override;
    bool TakeSlice(const StemSliceData& slice) override;
    // The number of slices that came through (of the last configuration).
    int Slices() const { return slices_; }

private:
    DiffractionRecord& result_;
    SliceWave wave_;
    CbedRecordOptions options_;
    float sigma_;
    SliceHostTables* store_;
    int configurations_;
    const float* incidentRe_;
    const float* incidentIm_;
    int slices_ = 0;
};

// Copies the device wave into the record and adds it into table A (B) slot s.
bool RecordPooledIntensity(DiffractionRecord& d, const SliceWave& wave, int s, double weight);
bool RecordCentredPattern(DiffractionRecord& d, const SliceWave& wave, int s, double weight);

// The stored CBED propagation: the wave through nslices transmission
// functions (device, slice s at s N); record 0 records only the final
// pattern (B of the last slice). The wave ends in reciprocal space.
// `afterSlice` (may be empty) is called after every slice with its index:
// the run's check point.
bool PropagateCbdSlices(DiffractionRecord& d, const SliceWave& wave, const float* transRe, const float* transIm,
                        int nslices, double weight, int record, CbedRecordOptions options,
                        const std::function<void(int)>& afterSlice = {});

// The device buffers of a STEM scan (the simulator's, or one device's own
// copies in the multi-GPU scan).
struct StemProbeBuffers {
    float* tdsSum = nullptr;        // P
    float* tdsSlices = nullptr;     // S x P
    float* adfSlices = nullptr;     // S x P
    const float* absPot = nullptr;  // S x N
    const float* transRe = nullptr; // S x N
    const float* transIm = nullptr;
    float* scratch = nullptr;       // partial sums of the detector reduction
    const int* detectorPixels = nullptr;
    int detectorPixelCount = 0;
    // StemDetectorListAscending of the list when known (1 or 0), else -1:
    // each point checks it.
    int detectorAscending = -1;
    // StemReciprocalColumnsRead of the wave's propagator and this detector
    // (n flags, host memory), or null: the forward transforms of the slices
    // that are propagated further then transform only these columns.
    const unsigned char* columnsRead = nullptr;
    // StemDetectorByColumn of the detector list (detectorPixelCount entries,
    // host memory), set by runs on the fused host path: each slice that is
    // propagated further then takes one propagation step
    // (Gpu_Fft_2D_Forward_Propagate_Inverse) with the detector sum in it.
    const int* detectorByColumn = nullptr;
    bool propagationStep = false;
};

// The detector pixels (n x n, row-major indices) as keys column * n + row,
// ascending, into `keys`; false (keys empty) for a pixel outside the wave or
// where the fused host path does not serve the transforms.
bool StemDetectorByColumn(const int* detectorPixels, int detectorPixelCount, int n, std::vector<int>& keys);

// The columns of the reciprocal wave that a slice's steps after its forward
// transform read: those where the propagator is nonzero or a detector pixel
// lies (the propagator zeroes every other column before the inverse
// transform). Read from the device arrays, so only where the fused host
// path serves the transforms (Gpu_Fft_2D_ProductFused()); otherwise, or
// when every column is read, `columns` is left empty.
void StemReciprocalColumnsRead(const SliceWave& wave, const int* detectorPixels, int detectorPixelCount,
                               std::vector<unsigned char>& columns);
// The scan and the run: point p of P, sigma of the result window, the
// frozen-phonon flag (no thermal-diffuse sums).
struct StemScanPoint {
    int p = 0;
    int points = 0;
    double sigma = 0.0;
    int frozenPhonon = 0;
};

// One probe (real space on entry) through nslices stored slices; it ends
// in reciprocal space. Does not touch the result record: the run sets its
// sliceImageIndex to nslices - 1 (once, after the workers of a multi-GPU
// scan have joined), so this form serves every device's worker.
// `afterSlice` (may be empty) is asked after every slice but the last (a
// check point of the run inside a slow point): false leaves the point
// unfinished, the wave and the point's entries partly made, and returns
// true with `*cut` set.
bool PropagateStemProbeOnDevice(const SliceWave& wave, const StemProbeBuffers& b, const StemScanPoint& point,
                                double weight, int nslices, const std::function<bool()>& afterSlice = {},
                                bool* cut = nullptr);
// The single-GPU form: the same, then sliceImageIndex = nslices - 1.
bool PropagateStemProbe(DiffractionRecord& d, const SliceWave& wave, const StemProbeBuffers& b,
                        const StemScanPoint& point, double weight, int nslices);

// An amorphous layer's device arrays: absorptive potential and transmission
// function of every layer slice (N each, one after the other).
struct StemLayerSlices {
    const float* absPot = nullptr;
    const float* transRe = nullptr;
    const float* transIm = nullptr;
};
// The amorphous layer above (layer 0, before PropagateStemProbe) or below
// (layer 1, after it) the specimen, nL layer slices; accumCount is the
// specimen's slice count S (its last entry at (S - 1) P). The upper layer
// adds its own thermal-diffuse signal into the last per-thickness entry and
// then clears the point sum, so the specimen's sums start from zero. The
// lower layer replaces this pass's annular-detector value at the last entry
// by the value after the layer (earlier passes' contributions stay) and adds
// its thermal-diffuse signal there.
bool PropagateStemProbeRecorded(const SliceWave& wave, const StemProbeBuffers& b, const StemLayerSlices& layer,
                                const StemScanPoint& point, double weight, int nL, int accumCount, int layerIndex);
