#pragma once
// CUDA-shaped runtime of our own. (Start-up stand-in: only the device count
// and the emulated-device configuration; the full runtime grows here.)

#include <cstddef>
#include <string>
#include <vector>

enum gpuError_t : int {
    gpuSuccess = 0,
    gpuErrorInvalidValue = 1,
    gpuErrorMemoryAllocation = 2,
    gpuErrorNoDevice = 100,
    gpuErrorInvalidDevice = 101,
};

gpuError_t gpuGetDeviceCount(int* count);

namespace gpuhost {

// One emulated device of the host backend.
struct EmulatedDevice {
    std::string name = "Orvane Host Device";
    std::size_t memoryBytes = std::size_t(4) << 30;
    bool selectable = true;          // false: selecting it fails
    bool propertiesReadable = true;  // false: reading its properties fails
    bool allocationFails = false;    // true: every allocation on it fails
};

// Replaces the emulated devices (tests). The environment variable
// ORVANE_GPU_DEVICES gives the initial configuration for people.
void ConfigureDevices(const std::vector<EmulatedDevice>& devices);
// Shorthand: n default devices.
void SetDeviceCount(int n);

} // namespace gpuhost
