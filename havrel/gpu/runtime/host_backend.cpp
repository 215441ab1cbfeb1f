#include "havrel/gpu/runtime/gpu_runtime.h"

#include <cstdlib>
#include <mutex>

namespace {

std::mutex g_mutex;
bool g_initialised = false;
std::vector<gpuhost::EmulatedDevice> g_devices;

void InitFromEnvironment()
{
    if (g_initialised)
        return;
    g_initialised = true;
    int n = 1;
    if (const char* env = std::getenv("ORVANE_GPU_DEVICES"))
        n = std::atoi(env);
    g_devices.assign(n > 0 ? static_cast<std::size_t>(n) : 0u, gpuhost::EmulatedDevice{});
}

} // namespace

namespace gpuhost {

void ConfigureDevices(const std::vector<EmulatedDevice>& devices)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_initialised = true;
    g_devices = devices;
}

void SetDeviceCount(int n) { ConfigureDevices(std::vector<EmulatedDevice>(n > 0 ? n : 0)); }

} // namespace gpuhost

gpuError_t gpuGetDeviceCount(int* count)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    InitFromEnvironment();
    if (!count)
        return gpuErrorInvalidValue;
    *count = static_cast<int>(g_devices.size());
    return g_devices.empty() ? gpuErrorNoDevice : gpuSuccess;
}

#include "havrel/gpu/runtime/gpu_device_table.h"

void BuildGpuDeviceTable(GpuDeviceTable& table, int n)
{
    table.deviceCount = n;
    table.usableCount = n;
    table.currentGpu = 0;
}

void ReleaseGpuDeviceTable(GpuDeviceTable&) {}
