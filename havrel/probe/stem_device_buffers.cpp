/*
 * Sets up the STEM run's buffers on each GPU. Byte counts are first worked out in overflow-checked
 * 64-bit arithmetic. Each usable device is then selected in turn, and AllocOne allocates, copies
 * from the source device and zeroes its buffers, in that order. After the first error nothing more
 * is attempted, and everything made so far is freed. KeepDevice puts the caller's device back at
 * the end. In shared mode the source device's entry borrows the caller's pointers, and FreeOne
 * forgets those pointers instead of freeing them.
 */
#include "havrel/probe/stem_device_buffers.h"

#include <limits>

#include "havrel/core/message_sink.h"
#include "havrel/gpu/kernel_launch.h"

namespace {

// a * b in 64 bits; false when it would overflow.
bool Multiply(uint64_t a, uint64_t b, uint64_t& out)
{
    // The product overflows exactly when b exceeds max / a; when a is 0 the product is 0 and
    // always fits.
    if (a != 0 && b > std::numeric_limits<uint64_t>::max() / a)
        return false;
    out = a * b;
    return true;
}

// Matters where size_t is narrower than 64 bits; the allocations below cast these counts to
// size_t.
bool Fits(uint64_t bytes) { return bytes <= static_cast<uint64_t>(std::numeric_limits<std::size_t>::max()); }

template <class T>
void Resize(std::vector<T*>& table, int size)
{
    // A negative size gives an empty table, and every entry starts null.
    table.assign(static_cast<std::size_t>(size > 0 ? size : 0), nullptr);
}

// The caller's device, selected again when the guard ends.
class KeepDevice {
public:
    // If the current device cannot be read, nothing is selected again on exit.
    KeepDevice() : known_(gpuGetDevice(&device_) == gpuSuccess) {}
    ~KeepDevice()
    {
        if (known_)
            gpuSetDevice(device_);
    }

private:
    int device_ = 0;
    bool known_ = false;
};

} // namespace

bool StemDeviceBufferSizes(int n, int nSlices, int points, int detectorPixelCount, StemDeviceBufferBytes& out)
{
    if (n < 0 || nSlices < 0 || points < 0 || detectorPixelCount < 0)
        return false;
    const uint64_t f = sizeof(float);
    StemDeviceBufferBytes b;
    uint64_t plane = 0, values = 0;
    // For example, with N = 512, S = 100 and P = 4096: plane is 1048576 bytes, stack 104857600,
    // points 16384 and slicePoints 1638400.
    if (!Multiply(static_cast<uint64_t>(n), static_cast<uint64_t>(n), plane) || !Multiply(plane, f, b.plane) ||
        !Multiply(plane, static_cast<uint64_t>(nSlices), values) || !Multiply(values, f, b.stack) ||
        !Multiply(static_cast<uint64_t>(points), f, b.points) ||
        !Multiply(static_cast<uint64_t>(points), static_cast<uint64_t>(nSlices), values) ||
        !Multiply(values, f, b.slicePoints) ||
        !Multiply(static_cast<uint64_t>(detectorPixelCount), sizeof(int32_t), b.detector))
        return false;
    // The total must be representable too (the memory check adds them up).
    const uint64_t max = std::numeric_limits<uint64_t>::max();
    uint64_t total = 0;
    // The weights match Total() and AllocOne: five plane buffers, three stacks, one TDS sum, two
    // slice tables and the detector list. For the example above with no detector this gives
    // 323108864 bytes.
    for (const auto& [count, size] : {std::pair<uint64_t, uint64_t>{5, b.plane}, {3, b.stack}, {1, b.points},
                                      {2, b.slicePoints}, {1, b.detector}}) {
        uint64_t part = 0;
        if (!Multiply(count, size, part) || part > max - total)
            return false;
        total += part;
    }
    // Each weighted part is at most the total, so when the total fits size_t every single buffer
    // size fits as well.
    if (!Fits(b.stack) || !Fits(b.slicePoints) || !Fits(total))
        return false;
    // `out` is written only when every check has passed.
    out = b;
    return true;
}

StemDeviceBuffers::~StemDeviceBuffers() { Free_STEM_Device_Buffers(); }

void StemDeviceBuffers::Create_Gpu_Buffer_Tables(int deviceCount)
{
    Free_STEM_Device_Buffers();
    // One entry per device plus one; for example, two devices give three entries.
    const int size = deviceCount + 1;
    for (auto* t : {&m_gpuWaveRe, &m_gpuWaveIm, &m_gpuPropRe, &m_gpuPropIm, &m_gpuAbsPot, &m_gpuTransRe,
                    &m_gpuTransIm, &m_gpuTdsSum, &m_gpuTdsSlices, &m_gpuAdfSlices, &m_gpuScratch})
        Resize(*t, size);
    // The detector table holds int pointers, so it cannot go in the float-pointer list above.
    Resize(m_gpuDetectorPixels, size);
}

void StemDeviceBuffers::Free_Gpu_Buffer_Tables()
{
    Free_STEM_Device_Buffers();
    for (auto* t : {&m_gpuWaveRe, &m_gpuWaveIm, &m_gpuPropRe, &m_gpuPropIm, &m_gpuAbsPot, &m_gpuTransRe,
                    &m_gpuTransIm, &m_gpuTdsSum, &m_gpuTdsSlices, &m_gpuAdfSlices, &m_gpuScratch})
        t->clear();
    m_gpuDetectorPixels.clear();
}

bool StemDeviceBuffers::Allocated(int d) const
{
    // TableSize reads the wave table, which is safe because every table is resized and cleared
    // together.
    if (d < 0 || d >= TableSize())
        return false;
    const std::size_t i = static_cast<std::size_t>(d);
    return m_gpuWaveRe[i] || m_gpuWaveIm[i] || m_gpuPropRe[i] || m_gpuPropIm[i] || m_gpuAbsPot[i] ||
           m_gpuTransRe[i] || m_gpuTransIm[i] || m_gpuTdsSum[i] || m_gpuTdsSlices[i] || m_gpuAdfSlices[i] ||
           m_gpuDetectorPixels[i] || m_gpuScratch[i];
}

bool StemDeviceBuffers::AllocOne(int d, const StemDeviceSources& src, const StemDeviceBufferBytes& bytes, int frozen,
                                 gpuError_t& error)
{
    const std::size_t i = static_cast<std::size_t>(d);
    auto alloc = [&](auto& table, uint64_t size) {
        // Once an error is set, the remaining buffers are not attempted and their entries stay
        // null.
        if (error != gpuSuccess)
            return;
        // A zero-sized buffer still gets a valid pointer (4 bytes).
        error = gpuMalloc(&table[i], static_cast<std::size_t>(size > 0 ? size : 4));
        // A failed entry is set back to null so that Allocated and FreeOne see only buffers that
        // exist.
        if (error != gpuSuccess)
            table[i] = nullptr;
    };
    const bool shared = src.shareOnSource && d == src.sourceDevice;
    alloc(m_gpuWaveRe, bytes.plane);
    alloc(m_gpuWaveIm, bytes.plane);
    alloc(m_gpuScratch, bytes.plane);
    if (shared) {
        // The source's own read-only buffers, not copies.
        sharedDevice_ = d;
        m_gpuPropRe[i] = const_cast<float*>(src.propRe);
        m_gpuPropIm[i] = const_cast<float*>(src.propIm);
        m_gpuTransRe[i] = const_cast<float*>(src.transRe);
        m_gpuTransIm[i] = const_cast<float*>(src.transIm);
        m_gpuAbsPot[i] = const_cast<float*>(src.absPot);
        m_gpuDetectorPixels[i] = const_cast<int*>(src.detectorPixels);
    } else {
        alloc(m_gpuPropRe, bytes.plane);
        alloc(m_gpuPropIm, bytes.plane);
        alloc(m_gpuTransRe, bytes.stack);
        alloc(m_gpuTransIm, bytes.stack);
        // Frozen phonons: no absorptive stack.
        alloc(m_gpuAbsPot, frozen ? 0 : bytes.stack);
        alloc(m_gpuDetectorPixels, bytes.detector);
    }
    // Frozen phonons: no thermal-diffuse tables.
    alloc(m_gpuTdsSum, frozen ? 0 : bytes.points);
    alloc(m_gpuTdsSlices, frozen ? 0 : bytes.slicePoints);
    alloc(m_gpuAdfSlices, bytes.slicePoints);
    // On this error the caller's loop stops and Alloc_STEM_Device_Buffers frees every device.
    if (error != gpuSuccess) {
        CheckGpuCall("Alloc_STEM_Device_Buffers", "gpuMalloc", error);
        return false;
    }
    auto copy = [&](void* dst, const void* from, uint64_t size) {
        // Skipped for borrowed buffers, a null source (such as absPot in frozen mode) or a zero
        // size. When `d` is the source device but sharing is off, the copy stays on that one
        // device.
        if (error != gpuSuccess || size == 0 || !from || shared)
            return;
        error = gpuMemcpyPeer(dst, d, from, src.sourceDevice, static_cast<std::size_t>(size));
    };
    copy(m_gpuPropRe[i], src.propRe, bytes.plane);
    copy(m_gpuPropIm[i], src.propIm, bytes.plane);
    copy(m_gpuTransRe[i], src.transRe, bytes.stack);
    copy(m_gpuTransIm[i], src.transIm, bytes.stack);
    // In frozen mode absPot is only 4 bytes, so copying a whole stack into it must not happen.
    if (!frozen)
        copy(m_gpuAbsPot[i], src.absPot, bytes.stack);
    copy(m_gpuDetectorPixels[i], src.detectorPixels, bytes.detector);
    if (error != gpuSuccess) {
        CheckGpuCall("Alloc_STEM_Device_Buffers", "gpuMemcpyPeer", error);
        return false;
    }
    auto zero = [&](void* p, uint64_t size) {
        if (error == gpuSuccess && size > 0)
            error = gpuMemset(p, 0, static_cast<std::size_t>(size));
    };
    // ADF slices are always zeroed; the TDS tables are zeroed only when their full size was
    // allocated.
    zero(m_gpuAdfSlices[i], bytes.slicePoints);
    if (!frozen) {
        zero(m_gpuTdsSum[i], bytes.points);
        zero(m_gpuTdsSlices[i], bytes.slicePoints);
    }
    if (error != gpuSuccess) {
        CheckGpuCall("Alloc_STEM_Device_Buffers", "gpuMemset", error);
        return false;
    }
    return true;
}

bool StemDeviceBuffers::Alloc_STEM_Device_Buffers(const GpuDeviceTable& table, const StemDeviceSources& sources,
                                                  int pointCount, int frozen)
{
    Free_STEM_Device_Buffers();
    // Tables only grow here; larger tables from before are kept.
    if (TableSize() < table.deviceCount + 1)
        Create_Gpu_Buffer_Tables(table.deviceCount);
    StemDeviceBufferBytes bytes;
    if (!StemDeviceBufferSizes(sources.n, sources.nSlices, pointCount, sources.detectorPixelCount, bytes)) {
        LogLine("Alloc_STEM_Device_Buffers: the buffer sizes do not fit the address space");
        ReportGpuFailure(gpuErrorMemoryAllocation);
        return false;
    }
    // The sizes are recorded before allocation, so they stay set even when the allocation below
    // fails.
    n = sources.n;
    nSlices = sources.nSlices;
    points = pointCount;
    detectorPixelCount = sources.detectorPixelCount;
    gpuError_t error = gpuSuccess;
    {
        KeepDevice keep;
        for (int d = 0; d < table.deviceCount && d < TableSize(); ++d) {
            // Devices with no usable flag, or one marked unusable, are skipped without error.
            if (static_cast<std::size_t>(d) >= table.gpuUsable.size() || !table.gpuUsable[static_cast<std::size_t>(d)])
                continue;
            if (gpuSetDevice(d) != gpuSuccess)
                continue;  // a device that cannot be selected takes no part
            // On failure AllocOne leaves `error` set, which ends the loop and triggers the cleanup
            // below.
            if (!AllocOne(d, sources, bytes, frozen, error))
                break;
        }
    }
    // By now `keep` has selected the caller's device again; the free call below saves and restores
    // it once more.
    if (error != gpuSuccess) {
        Free_STEM_Device_Buffers();
        ReportGpuFailure(error);
        return false;
    }
    return true;
}

void StemDeviceBuffers::FreeOne(int d)
{
    const std::size_t i = static_cast<std::size_t>(d);
    // The borrowed pointers are set to null first, so the release steps below never free the
    // caller's buffers.
    if (d == sharedDevice_) {
        // The caller's buffers: only forgotten.
        for (auto* t : {&m_gpuPropRe, &m_gpuPropIm, &m_gpuTransRe, &m_gpuTransIm, &m_gpuAbsPot})
            (*t)[i] = nullptr;
        m_gpuDetectorPixels[i] = nullptr;
        sharedDevice_ = -1;
    }
    auto release = [i](auto& table) {
        if (table[i])
            gpuFree(table[i]);
        table[i] = nullptr;
    };
    release(m_gpuWaveRe);
    release(m_gpuWaveIm);
    release(m_gpuPropRe);
    release(m_gpuPropIm);
    release(m_gpuAbsPot);
    release(m_gpuTransRe);
    release(m_gpuTransIm);
    release(m_gpuTdsSum);
    release(m_gpuTdsSlices);
    release(m_gpuAdfSlices);
    release(m_gpuDetectorPixels);
    release(m_gpuScratch);
}

void StemDeviceBuffers::Free_STEM_Device_Buffers(int)
{
    // The parameter is ignored; each allocated entry is freed on its own device.
    KeepDevice keep;
    for (int d = 0; d < TableSize(); ++d) {
        if (!Allocated(d))
            continue;
        // Every buffer of entry d lives on device d.
        gpuSetDevice(d);
        FreeOne(d);
    }
}
