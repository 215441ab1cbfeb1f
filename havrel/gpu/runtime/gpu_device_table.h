#pragma once
// The table of GPU devices held by the application object: one entry per
// device plus a last entry (" Multi GPU ") that stands for all usable
// devices together. It records which devices can be used, the selected
// device, whether work is split over all usable devices, a stream per
// device and one FFT plan record per device.
//
// The table is written on the user-interface thread only (start-up, the
// Display dialog, exit); worker threads read it while that thread waits.

#include <cstdint>
#include <string>
#include <vector>

#include "havrel/gpu/runtime/gpu_fft_plan.h"
#include "havrel/gpu/runtime/gpu_runtime.h"

struct GpuDeviceTable {
    // One record per device index, n+1 in all (the last is never used).
    std::vector<GpuFftPlan> fftPlans;
    // n, the device count at start-up; never changes afterwards.
    int32_t deviceCount = 0;
    // Index of the selected device; always a usable device once the table is built.
    int32_t currentGpu = 0;
    // Number of set usable flags.
    int32_t usableCount = 0;
    // 1: the all-GPUs entry is chosen; calculations that can split their
    // work over the usable devices do so.
    int32_t multiGpu = 0;
    // Display names, n+1 (entry n is " Multi GPU ").
    std::vector<std::string> gpuNames;
    // 1: the device can be used, n+1 (entry n is always 0).
    std::vector<int32_t> gpuUsable;
    // A stream per device that could be selected at start-up, n+1.
    std::vector<gpuStream_t> gpuStreams;
    // One line per runtime call of the table that failed (a placeholder
    // allocation, a stream creation), for the caller to log; the caller
    // clears it. The runtime sits below the message sink.
    std::vector<std::string> problems;
    // The lines of `problems`, which is then empty.
    std::vector<std::string> TakeProblems()
    {
        std::vector<std::string> out;
        out.swap(problems);
        return out;
    }

    // Selects `currentGpu` on the calling thread when it is usable, else device 0.
    void SelectCudaDevice();
    // Takes device k out of use ("Remove"): refused when only one device is
    // usable or there is only one device. When k is the selected device the
    // selection moves to the lowest usable device.
    void DisableGpu(int k);
    // Resets every device's plan record to sizes 0 with tiny placeholder
    // allocations, so that the next transform rebuilds its tables. False
    // when a placeholder allocation of a selectable device failed (its
    // pointer stays null; a line goes to `problems`).
    bool CreateGpuWorkBuffers();
    // Frees the device memory of every plan record and clears the records.
    void FreeGpuWorkBuffers();
    // The Display dialog's OK with entry s chosen (s = deviceCount: all GPUs).
    void ChooseGpu(int s);

    // The usable device indices in ascending order.
    std::vector<int> UsableDevices() const;
    // The plan record of the calling thread's current device, or null.
    GpuFftPlan* CurrentFftPlan();
};

// Builds the table for n >= 1 devices (names, numbering of equal names, the
// all-GPUs entry, streams, usable flags, plan records) and selects the
// current device. False when a placeholder allocation or a stream creation
// failed (the lines are in table.problems; the table is still complete and
// usability is decided by selection alone).
bool BuildGpuDeviceTable(GpuDeviceTable& table, int n);
// Releases everything the table holds, destroys the streams and resets every
// device that can be selected; a second call releases nothing twice.
void ReleaseGpuDeviceTable(GpuDeviceTable& table);

// One usable device's share of `total` work items (slices, scan lines).
struct GpuWorkShare {
    int device = 0;  // device index
    int first = 0;   // first item
    int count = 0;   // number of items
};
// Splits `total` items over the usable devices in ascending order: equal
// blocks of total / k items, the last device also taking the remainder.
// Devices taken out of use (a gap anywhere) get no share.
std::vector<GpuWorkShare> SplitOverUsableDevices(const GpuDeviceTable& table, int total);
