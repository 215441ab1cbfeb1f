#pragma once
// Emulated devices for one test: the host backend with the given devices,
// checked mode on; afterwards one default device, and the checked and
// shuffled modes and the block threads as they were before (so a shuffle seed from
// ORVANE_GPU_SHUFFLE holds for every test of the run).

#include <cstdint>
#include <vector>

#include "havrel/gpu/runtime/gpu_runtime.h"

namespace orvane_test {

class EmulatedDevices {
public:
    explicit EmulatedDevices(const std::vector<gpuhost::EmulatedDevice>& devices)
        : checked_(gpuhost::CheckedMode()),
          shuffled_(gpuhost::ShuffledThreads()),
          shuffleSeed_(gpuhost::ShuffleSeed()),
          hostThreads_(gpuhost::HostThreads())
    {
        gpuhost::ConfigureDevices(devices);
        gpuhost::SetCheckedMode(true);
        gpuhost::TakeCheckReports();
    }
    explicit EmulatedDevices(int n) : EmulatedDevices(std::vector<gpuhost::EmulatedDevice>(static_cast<size_t>(n))) {}
    ~EmulatedDevices()
    {
        gpuhost::SetShuffledThreads(shuffled_, shuffleSeed_);
        gpuhost::SetCheckedMode(checked_);
        gpuhost::SetDeviceCountFails(false);
        gpuhost::SetHostThreads(hostThreads_);
        gpuhost::SetDeviceCount(1);
    }
    EmulatedDevices(const EmulatedDevices&) = delete;
    EmulatedDevices& operator=(const EmulatedDevices&) = delete;

private:
    bool checked_;
    bool shuffled_;
    uint32_t shuffleSeed_;
    int hostThreads_;
};

inline gpuhost::EmulatedDevice Device(const char* name, bool selectable = true, bool propertiesReadable = true)
{
    gpuhost::EmulatedDevice d;
    d.name = name;
    d.selectable = selectable;
    d.propertiesReadable = propertiesReadable;
    return d;
}

} // namespace orvane_test
