#pragma once
// A device table over the emulated devices of a test, released when the
// object dies.

#include "havrel/gpu/runtime/gpu_device_table.h"

namespace orvane_test {

struct ScopedDeviceTable {
    explicit ScopedDeviceTable(int n) { BuildGpuDeviceTable(t, n); }
    ~ScopedDeviceTable() { ReleaseGpuDeviceTable(t); }
    ScopedDeviceTable(const ScopedDeviceTable&) = delete;
    ScopedDeviceTable& operator=(const ScopedDeviceTable&) = delete;
    GpuDeviceTable t;
};

} // namespace orvane_test
