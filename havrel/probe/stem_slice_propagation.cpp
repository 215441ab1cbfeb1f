#include "havrel/probe/stem_slice_propagation.h"

#include <algorithm>
#include <cmath>

#include "havrel/gpu/gpu_fft.h"
#include "havrel/gpu/runtime/block_pool.h"
#include "havrel/gpu/potential_wrappers.h"
#include "havrel/gpu/stem_probe_wrappers.h"
#include "havrel/imaging/stem_accumulation.h"

namespace {

constexpr double kPi = 3.1415926535;

std::size_t Plane(const SliceWave& w) { return static_cast<std::size_t>(w.n) * static_cast<std::size_t>(w.n); }

int FftRows(const SliceWave& w) { return w.columnPath ? kFftColumnPath : w.n; }

bool Forward(const SliceWave& w) { return Gpu_Fft_2D_Forward(w.re, w.im, w.n, FftRows(w), w.plan); }
bool Inverse(const SliceWave& w) { return Gpu_Fft_2D_Inverse(w.re, w.im, w.n, FftRows(w), w.plan); }

bool Transmit(const SliceWave& w, const float* tRe, const float* tIm)
{
    return Launch_Multiple_Ph_or_Pr(tRe, tIm, w.re, w.im, w.n, w.n);
}

// Propagate, then back to real space (one pass fewer over the wave where
// the transform takes the product in its first pass).
bool PropagateAndInverse(const SliceWave& w)
{
    if (Gpu_Fft_2D_ProductFused())
        return Gpu_Fft_2D_Inverse_Product(w.re, w.im, w.n, FftRows(w), w.plan, Fft2DInputProduct{w.propRe, w.propIm});
    return Launch_Multiple_Ph_or_Pr_Rev(w.re, w.im, w.propRe, w.propIm, w.n, w.n) && Inverse(w);
}

// The thermal-diffuse sum of the wave entering a slice (Launch_Calc_STEM_Intens_TDS).
struct TdsSum {
    float* acc;
    float* image;
    const float* weights;  // already offset to the slice
    float scale;
    int slot;
    int base;
};

// The transmission (after the thermal-diffuse sum, when given), then the
// forward transform: on the host fast path all in the transform's first pass,
// and, with columns (StemReciprocalColumnsRead), the column pass over only
// the columns read after it.
bool TransmitAndForward(const SliceWave& w, const float* tRe, const float* tIm, const TdsSum* tds,
                        const unsigned char* columns = nullptr, bool inverseRowsFirst = false)
{
    if (Gpu_Fft_2D_ProductFused()) {
        Fft2DInputProduct p{tRe, tIm};
        p.columns = columns;
        p.inverseRowsFirst = inverseRowsFirst;
        if (tds) {
            p.weights = tds->weights;
            p.scale = tds->scale;
            p.sum = tds->acc + tds->slot;
            p.total = tds->image + tds->base + tds->slot;
        }
        return Gpu_Fft_2D_Forward_Product(w.re, w.im, w.n, FftRows(w), w.plan, p);
    }
    const int npix = static_cast<int>(Plane(w));
    const bool transmitted = tds ? Launch_Calc_STEM_Intens_TDS_Transmit(tds->acc, tds->image, w.re, w.im, tds->weights,
                                                                        tds->scale, 0, tds->slot, tds->base, npix, tRe,
                                                                        tIm)
                                 : Transmit(w, tRe, tIm);
    return transmitted && Forward(w);
}

bool CopyWave(DiffractionRecord& d, const SliceWave& w)
{
    const std::size_t n = Plane(w);
    if (d.GridSize() != n || d.waveRe.size() < n || d.waveIm.size() < n)
        return false;
    return gpuMemcpy(d.waveRe.data(), w.re, n * sizeof(float), gpuMemcpyDeviceToHost) == gpuSuccess &&
           gpuMemcpy(d.waveIm.data(), w.im, n * sizeof(float), gpuMemcpyDeviceToHost) == gpuSuccess;
}

float Tau(double weight, double sigma, int n)
{
    return static_cast<float>(weight * 2.0 * sigma / (static_cast<double>(n) * static_cast<double>(n)));
}

} // namespace

namespace {

struct PropagatorRows {
    float* re;
    float* im;
    int nx, ny;
    double dkx, dky, cosGammaStar, phaseFactor, kmax2;
};

// Row j of the propagator: cos and sin of pi lambda dz k^2 inside the band
// limit (the rest stays 0).
void PropagatorRow(void* context, unsigned row)
{
    const PropagatorRows& r = *static_cast<const PropagatorRows*>(context);
    const int j = static_cast<int>(row);
    const double ky = (j < r.ny / 2 ? j : j - r.ny) * r.dky;
    for (int i = 0; i < r.nx; ++i) {
        const double kx = (i < r.nx / 2 ? i : i - r.nx) * r.dkx;
        const double k2 = kx * kx + ky * ky + 2.0 * r.cosGammaStar * kx * ky;
        if (!(k2 < r.kmax2))
            continue;
        const float phase = static_cast<float>(r.phaseFactor * k2);
        const std::size_t p = static_cast<std::size_t>(j) * static_cast<std::size_t>(r.nx) + static_cast<std::size_t>(i);
        r.re[p] = std::cos(phase);
        r.im[p] = std::sin(phase);
    }
}

} // namespace

double BuildClusterPropagator(std::vector<float>& re, std::vector<float>& im, int nx, int ny, double dkx, double dky,
                              double cosGammaStar, double dz, double lambda, double factor)
{
    const std::size_t size = static_cast<std::size_t>(std::max(nx, 0)) * static_cast<std::size_t>(std::max(ny, 0));
    re.assign(size, 0.0f);
    im.assign(size, 0.0f);
    const double kxLim = nx * dkx * 0.5 * factor, kyLim = ny * dky * 0.5 * factor;
    const double kmax = std::min(kxLim, kyLim);
    PropagatorRows rows{re.data(), im.data(), nx, ny, dkx, dky, cosGammaStar, kPi * lambda * dz, kmax * kmax};
    // One row per block of the block pool (a million cos and sin for 1024^2,
    // some 0.15 s on one thread).
    if (nx > 0 && ny > 0)
        gpuhost::BlockPool::Instance().Run(static_cast<unsigned>(ny), &PropagatorRow, &rows);
    return kxLim * lambda * 1000.0;
}

void StemReciprocalColumnsRead(const SliceWave& wave, const int* detectorPixels, int detectorPixelCount,
                               std::vector<unsigned char>& columns)
{
    columns.clear();
    const int n = wave.n;
    if (!Gpu_Fft_2D_ProductFused() || n <= 0 || !wave.propRe || !wave.propIm ||
        (detectorPixelCount > 0 && !detectorPixels))
        return;
    std::vector<unsigned char> read(static_cast<std::size_t>(n), 0);
    const std::size_t npix = Plane(wave);
    for (std::size_t p = 0; p < npix; ++p)
        if (wave.propRe[p] != 0.0f || wave.propIm[p] != 0.0f)
            read[p % static_cast<std::size_t>(n)] = 1;
    for (int t = 0; t < detectorPixelCount; ++t) {
        const int k = detectorPixels[t];
        if (k < 0 || static_cast<std::size_t>(k) >= npix)
            return;  // a list the detector sum refuses: no pruning on a guess
        read[static_cast<std::size_t>(k) % static_cast<std::size_t>(n)] = 1;
    }
    if (std::find(read.begin(), read.end(), 0) != read.end())
        columns = std::move(read);
}

bool StemDetectorByColumn(const int* detectorPixels, int detectorPixelCount, int n, std::vector<int>& keys)
{
    keys.clear();
    if (!Gpu_Fft_2D_ProductFused() || n <= 0 || (detectorPixelCount > 0 && !detectorPixels))
        return false;
    const long long npix = static_cast<long long>(n) * n;
    const std::size_t count = static_cast<std::size_t>(std::max(detectorPixelCount, 0));
    // Counted into their columns: an ascending list keeps its rows in order
    // within each column; any other order is sorted afterwards.
    std::vector<int> start(static_cast<std::size_t>(n) + 1, 0);
    bool ascending = true;
    for (std::size_t t = 0; t < count; ++t) {
        const int k = detectorPixels[t];
        if (k < 0 || k >= npix)
            return false;
        ascending = ascending && (t == 0 || detectorPixels[t - 1] < k);
        ++start[static_cast<std::size_t>(k % n) + 1];
    }
    for (int c = 0; c < n; ++c)
        start[static_cast<std::size_t>(c) + 1] += start[static_cast<std::size_t>(c)];
    keys.resize(count);
    for (std::size_t t = 0; t < count; ++t) {
        const int k = detectorPixels[t];
        keys[static_cast<std::size_t>(start[static_cast<std::size_t>(k % n)]++)] = k % n * n + k / n;
    }
    if (!ascending)
        std::sort(keys.begin(), keys.end());
    return true;
}

bool RecordPooledIntensity(DiffractionRecord& d, const SliceWave& wave, int s, double weight)
{
    return CopyWave(d, wave) && Accumulate_Intensity(d, s, weight);
}

bool RecordCentredPattern(DiffractionRecord& d, const SliceWave& wave, int s, double weight)
{
    return CopyWave(d, wave) && Accumulate_Centred(d, s, weight);
}

CbedSlicePropagation::CbedSlicePropagation(DiffractionRecord& result, const SliceWave& wave, CbedRecordOptions options,
                                           double sigma, SliceHostTables* store, int configurations,
                                           const float* incidentRe, const float* incidentIm)
    : result_(result), wave_(wave), options_(options), sigma_(static_cast<float>(sigma)), store_(store),
      configurations_(std::max(configurations, 1)), incidentRe_(incidentRe), incidentIm_(incidentIm)
{
}

bool CbedSlicePropagation::BeginConfiguration(int configuration)
{
    slices_ = 0;
    if (configuration == 0 || !incidentRe_ || !incidentIm_)
        return true;
    const std::size_t n = Plane(wave_);
    return gpuMemcpy(wave_.re, incidentRe_, n * sizeof(float), gpuMemcpyHostToDevice) == gpuSuccess &&
           gpuMemcpy(wave_.im, incidentIm_, n * sizeof(float), gpuMemcpyHostToDevice) == gpuSuccess;
}

bool CbedSlicePropagation::TakeSlice(const StemSliceData& d)
{
    const int s = d.slice;
    const std::size_t n = Plane(wave_);
    // The pooled intensity of the wave entering slice s (configuration 0
    // only; it stands for the whole run, so it takes the run's weight).
    if (d.configuration == 0 && options_.poolIntensity &&
        !RecordPooledIntensity(result_, wave_, s, d.weight * configurations_))
        return false;
    if (!Launch_Calc_PhaseGrating_STEM(d.potential, d.potentialIm, wave_.re, wave_.im, sigma_, wave_.n, wave_.n))
        return false;
    if (store_ && configurations_ == 1) {
        float* a = store_->A(s);
        float* b = store_->B(s);
        if (!a || !b || store_->GridSize() != wave_.n)
            return false;
        if (gpuMemcpy(a, d.potential, n * sizeof(float), gpuMemcpyDeviceToHost) != gpuSuccess ||
            gpuMemcpy(b, d.potentialIm, n * sizeof(float), gpuMemcpyDeviceToHost) != gpuSuccess)
            return false;
        if (float* c = store_->C(s); c && d.absorptive &&
            gpuMemcpy(c, d.absorptive, n * sizeof(float), gpuMemcpyDeviceToHost) != gpuSuccess)
            return false;
    }
    if (!Forward(wave_))
        return false;
    slices_ = s + 1;
    if (d.done)
        return RecordCentredPattern(result_, wave_, s, d.weight);
    if (options_.recordEachSlice && !RecordCentredPattern(result_, wave_, s, d.weight))
        return false;
    return PropagateAndInverse(wave_);
}

bool PropagateCbdSlices(DiffractionRecord& d, const SliceWave& wave, const float* transRe, const float* transIm,
                        int nslices, double weight, int record, CbedRecordOptions options,
                        const std::function<void(int)>& afterSlice)
{
    const std::size_t n = Plane(wave);
    for (int s = 0; s < nslices; ++s) {
        if (record && options.poolIntensity && !RecordPooledIntensity(d, wave, s, weight))
            return false;
        const std::size_t off = static_cast<std::size_t>(s) * n;
        if (!TransmitAndForward(wave, transRe + off, transIm + off, nullptr))
            return false;
        if (s == nslices - 1) {
            if (!RecordCentredPattern(d, wave, s, weight))
                return false;
            if (afterSlice)
                afterSlice(s);
            return true;
        }
        if (record && options.recordEachSlice && !RecordCentredPattern(d, wave, s, weight))
            return false;
        if (!PropagateAndInverse(wave))
            return false;
        if (afterSlice)
            afterSlice(s);
    }
    return true;
}

bool PropagateStemProbeOnDevice(const SliceWave& wave, const StemProbeBuffers& b, const StemScanPoint& point,
                                double weight, int nslices, const std::function<bool()>& afterSlice, bool* cut)
{
    if (cut)
        *cut = false;
    const std::size_t n = Plane(wave);
    const float tau = Tau(weight, point.sigma, wave.n);
    const bool ascending =
        Gpu_Fft_2D_ProductFused() &&
        (b.detectorAscending >= 0 ? b.detectorAscending == 1
                                  : StemDetectorListAscending(b.detectorPixels, b.detectorPixelCount,
                                                              static_cast<int>(n)));
    // Propagation steps: each leaves the inverse transform of its rows to the
    // next slice's row pass, which takes them before the transmission.
    const bool steps = b.propagationStep && Gpu_Fft_2D_ProductFused();
    for (int s = 0; s < nslices; ++s) {
        if (s > 0 && afterSlice && !afterSlice()) {
            // The point is left unfinished.
            if (cut)
                *cut = true;
            return true;
        }
        const std::size_t off = static_cast<std::size_t>(s) * n;
        const int base = s * point.points;
        const bool rowsPending = steps && s > 0;  // the previous step left its rows
        // The thermal-diffuse sum of the wave entering the slice, then the transmission.
        const TdsSum tds{b.tdsSum, b.tdsSlices, point.frozenPhonon ? nullptr : b.absPot + off, tau, point.p, base};
        // The last slice: its forward transform in full (the wave ends in
        // reciprocal space) and the detector sum.
        if (s == nslices - 1) {
            if (!TransmitAndForward(wave, b.transRe + off, b.transIm + off, point.frozenPhonon ? nullptr : &tds,
                                    nullptr, rowsPending))
                return false;
            return Launch_Calc_STEM_Intens(b.adfSlices, b.scratch, wave.re, wave.im, static_cast<float>(weight),
                                           b.detectorPixels, b.detectorPixelCount, base + point.p);
        }
        if (steps) {
            // Transmission, forward transform, detector sum, propagator and
            // inverse transform of the columns in one step.
            Fft2DInputProduct t{b.transRe + off, b.transIm + off};
            t.inverseRowsFirst = rowsPending;
            if (!point.frozenPhonon) {
                t.weights = tds.weights;
                t.scale = tds.scale;
                t.sum = tds.acc + tds.slot;
                t.total = tds.image + tds.base + tds.slot;
            }
            Fft2DInputProduct prop{wave.propRe, wave.propIm};
            prop.list = b.detectorByColumn;
            prop.listCount = b.detectorPixelCount;
            prop.listScale = static_cast<float>(weight);
            prop.listSum = b.adfSlices + base + point.p;
            prop.columns = b.columnsRead;
            prop.rowsLeft = true;
            if (!Gpu_Fft_2D_Forward_Propagate_Inverse(wave.re, wave.im, wave.n, FftRows(wave), wave.plan, t, prop))
                return false;
            continue;
        }
        // The other slices are propagated further: their forward transforms
        // need not produce the columns that nothing reads.
        if (!TransmitAndForward(wave, b.transRe + off, b.transIm + off, point.frozenPhonon ? nullptr : &tds,
                                b.columnsRead))
            return false;
        // The detector sum, then propagate and back to real space (on the
        // host fast path all in the inverse transform's first pass).
        if (!Launch_Calc_STEM_Intens_Propagate_Inverse(b.adfSlices, b.scratch, wave.re, wave.im,
                                                       static_cast<float>(weight), b.detectorPixels,
                                                       b.detectorPixelCount, ascending, base + point.p, wave.propRe,
                                                       wave.propIm, wave.n, FftRows(wave), wave.plan))
            return false;
    }
    return true;
}

bool PropagateStemProbe(DiffractionRecord& d, const SliceWave& wave, const StemProbeBuffers& b,
                        const StemScanPoint& point, double weight, int nslices)
{
    if (!PropagateStemProbeOnDevice(wave, b, point, weight, nslices))
        return false;
    d.sliceImageIndex = nslices - 1;
    return true;
}

bool PropagateStemProbeRecorded(const SliceWave& wave, const StemProbeBuffers& b, const StemLayerSlices& layer,
                                const StemScanPoint& point, double weight, int nL, int accumCount, int layerIndex)
{
    if (nL < 1 || accumCount < 1)
        return true;  // no layer: nothing to pass
    const std::size_t n = Plane(wave);
    const int last = (accumCount - 1) * point.points;
    const float tau = Tau(weight, point.sigma, wave.n);
    const float w = static_cast<float>(weight);
    if (layerIndex == 1) {
        // The wave is still the specimen's exit wave in reciprocal space:
        // take this pass's own last-slice detector value back out, so the
        // value after the layer replaces it and earlier passes keep theirs.
        if (!Launch_Calc_STEM_Intens(b.adfSlices, b.scratch, wave.re, wave.im, -w, b.detectorPixels,
                                     b.detectorPixelCount, last + point.p) ||
            !PropagateAndInverse(wave))
            return false;
    }
    for (int l = 0; l < nL; ++l) {
        const std::size_t off = static_cast<std::size_t>(l) * n;
        // The point sum becomes this layer slice's own signal.
        const TdsSum tds{b.tdsSum, b.tdsSlices, point.frozenPhonon ? nullptr : layer.absPot + off, tau, point.p, last};
        if (!point.frozenPhonon && gpuMemset(b.tdsSum + point.p, 0, sizeof(float)) != gpuSuccess)
            return false;
        if (!TransmitAndForward(wave, layer.transRe + off, layer.transIm + off, point.frozenPhonon ? nullptr : &tds,
                                l < nL - 1 ? b.columnsRead : nullptr))
            return false;
        if (l == nL - 1) {
            if (layerIndex == 1) {
                if (!Launch_Calc_STEM_Intens(b.adfSlices, b.scratch, wave.re, wave.im, w, b.detectorPixels,
                                             b.detectorPixelCount, last + point.p))
                    return false;
            } else if (!Inverse(wave)) {
                return false;
            }
        } else if (!PropagateAndInverse(wave)) {
            return false;
        }
    }
    // The specimen's thermal-diffuse sums start from zero after the upper layer.
    if (layerIndex == 0 && !point.frozenPhonon && gpuMemset(b.tdsSum + point.p, 0, sizeof(float)) != gpuSuccess)
        return false;
    return true;
}
