#pragma once
// The table of GPU devices held by the application object. (Filled in with
// the GPU runtime work.)

#include <cstdint>

struct GpuDeviceTable {
    int32_t deviceCount = 0;
    int32_t currentGpu = 0;
    int32_t usableCount = 0;
    int32_t multiGpu = 0;
};

// Builds the table for n >= 1 devices (names, streams, usable flags, FFT plan
// placeholders) and selects the current device.
void BuildGpuDeviceTable(GpuDeviceTable& table, int n);
// Releases everything the table holds and resets every selectable device;
// a second call releases nothing.
void ReleaseGpuDeviceTable(GpuDeviceTable& table);
