#pragma once
// Emulated devices for one test: the host backend with the given devices,
// checked mode on; afterwards one default device, checked and shuffled
// modes off.

#include <vector>

#include "havrel/gpu/runtime/gpu_runtime.h"

namespace orvane_test {

class EmulatedDevices {
public:
    explicit EmulatedDevices(const std::vector<gpuhost::EmulatedDevice>& devices)
    {
        gpuhost::ConfigureDevices(devices);
        gpuhost::SetCheckedMode(true);
        gpuhost::TakeCheckReports();
    }
    explicit EmulatedDevices(int n) : EmulatedDevices(std::vector<gpuhost::EmulatedDevice>(static_cast<size_t>(n))) {}
    ~EmulatedDevices()
    {
        gpuhost::SetShuffledThreads(false);
        gpuhost::SetCheckedMode(false);
        gpuhost::SetDeviceCountFails(false);
        gpuhost::SetHostThreads(0);
        gpuhost::SetDeviceCount(1);
    }
    EmulatedDevices(const EmulatedDevices&) = delete;
    EmulatedDevices& operator=(const EmulatedDevices&) = delete;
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
