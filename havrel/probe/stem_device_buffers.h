#pragma once
// The per-device buffers through which a STEM scan is split over several
// GPUs: on every usable device its own copies of the propagator, the
// transmission functions and absorptive potentials of every slice and the
// detector pixel list, a probe wave being propagated, a scratch array and the
// detector tables that its worker fills. One table entry per device plus one
// (the all-devices entry, never used); entry d holds device d's buffer.
//
// With n = N * N floats per plane, S slices and P scan points:
//   wave re/im, propagator re/im, scratch   n floats each
//   transmission re/im, absorptive          S x n floats each
//   TDS sum                                 P floats (zeroed unless frozen phonon)
//   TDS slices, ADF slices                  S x P floats (TDS zeroed unless frozen phonon; ADF zeroed)
//   detector pixels                         the pixel count of 32-bit entries
// Byte counts are formed in 64 bits; a size that does not fit the address
// space is refused like a failed allocation.
//
// What the simulator must supply (StemDeviceSources): its buffers of the run
// on the first device (d_propRe, d_propIm, d_transRe, d_transIm, d_absPot,
// d_detectorPixels with m_detectorPixelCount), the grid N and the slice
// count m_nSlices. The copies are device to device.
//
// Failures: an allocation or copy that fails releases everything made so far,
// shows the GPU failure message ("GPU memory over flow!!" when memory ran
// out) once and returns false: the run must stop. The buffers are released
// by Free_STEM_Device_Buffers and, on every other way out of a run, by the
// destructor. Used on the user-interface thread; the workers only read
// their own device's entry while the run waits for them.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "havrel/gpu/runtime/gpu_device_table.h"

struct StemDeviceSources {
    int sourceDevice = 0;  // the device that holds the buffers below
    int n = 0;             // probe grid N
    int nSlices = 0;       // S
    const float* propRe = nullptr;
    const float* propIm = nullptr;
    const float* transRe = nullptr;  // S x N^2
    const float* transIm = nullptr;
    const float* absPot = nullptr;   // S x N^2; may be null in frozen-phonon mode
    const int* detectorPixels = nullptr;
    int detectorPixelCount = 0;
    // The source device's own entry takes these read-only buffers
    // (propagator, stacks, detector list) as they are instead of copies;
    // they stay the caller's and must outlive the allocation.
    bool shareOnSource = false;
};

// The byte counts of one device's buffers.
struct StemDeviceBufferBytes {
    uint64_t plane = 0;      // N^2 floats
    uint64_t stack = 0;      // S x N^2 floats
    uint64_t points = 0;     // P floats
    uint64_t slicePoints = 0;  // S x P floats
    uint64_t detector = 0;   // detector pixel entries
    uint64_t Total() const { return 5 * plane + 3 * stack + points + 2 * slicePoints + detector; }
};
// False when a count is negative or a byte count would not fit in 64 bits
// or in the address space.
bool StemDeviceBufferSizes(int n, int nSlices, int points, int detectorPixelCount, StemDeviceBufferBytes& out);

class StemDeviceBuffers {
public:
    StemDeviceBuffers() = default;
    ~StemDeviceBuffers();
    StemDeviceBuffers(const StemDeviceBuffers&) = delete;
    StemDeviceBuffers& operator=(const StemDeviceBuffers&) = delete;

    // Empty tables of deviceCount + 1 entries (with the simulator).
    void Create_Gpu_Buffer_Tables(int deviceCount);
    // Releases any device buffers, then the tables themselves.
    void Free_Gpu_Buffer_Tables();

    // Allocates and fills the buffers of every device below the table's
    // device count that can be selected and is marked usable, for P =
    // `points` scan points; `frozen` is the run's frozen-phonon flag. The
    // caller's current device is selected again afterwards. Anything held
    // from before is released first. False (everything released, the
    // message shown) on a failure.
    bool Alloc_STEM_Device_Buffers(const GpuDeviceTable& table, const StemDeviceSources& sources, int points,
                                   int frozen);
    // Releases every buffer the allocation made, device by device; the
    // caller's current device is selected again afterwards. Safe to call
    // twice. `frozen` is accepted for the callers' symmetry.
    void Free_STEM_Device_Buffers(int frozen = 0);

    bool Allocated(int device) const;
    int TableSize() const { return static_cast<int>(m_gpuWaveRe.size()); }

    // The tables, one entry per device plus one.
    std::vector<float*> m_gpuWaveRe, m_gpuWaveIm;
    std::vector<float*> m_gpuPropRe, m_gpuPropIm;
    std::vector<float*> m_gpuAbsPot;
    std::vector<float*> m_gpuTransRe, m_gpuTransIm;
    std::vector<float*> m_gpuTdsSum;
    std::vector<float*> m_gpuTdsSlices;
    std::vector<float*> m_gpuAdfSlices;
    std::vector<int*> m_gpuDetectorPixels;
    std::vector<float*> m_gpuScratch;

    // Sizes of the last allocation.
    int nSlices = 0;
    int points = 0;
    int n = 0;
    int detectorPixelCount = 0;

private:
    int sharedDevice_ = -1;  // the entry whose read-only buffers are the caller's
    bool AllocOne(int device, const StemDeviceSources& sources, const StemDeviceBufferBytes& bytes, int frozen,
                  gpuError_t& error);
    void FreeOne(int device);
};
