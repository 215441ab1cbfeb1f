#pragma once
// Support of the kernel tests: fixtures on one emulated device, moving test
// data between host vectors and device arrays of the current device, and
// the FFT-order frequency the kernels use.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "havrel/gpu/device_array.h"
#include "havrel/gpu/runtime/gpu_device_table.h"
#include "tests/gpu/runtime/emulated_devices.h"

namespace orvane_test {

// `d` (re)allocated to hold `v`, and filled with it.
template <class T>
void Put(DeviceArray<T>& d, const std::vector<T>& v)
{
    ASSERT_EQ(d.Allocate(v.size()), gpuSuccess);
    ASSERT_EQ(d.Upload(v.data(), v.size()), gpuSuccess);
}

template <class T>
std::vector<T> Get(const DeviceArray<T>& d)
{
    std::vector<T> v(d.size());
    EXPECT_EQ(d.Download(v.data(), v.size()), gpuSuccess);
    return v;
}

// One record uploaded (a parameter record passed by pointer).
template <class T>
void PutRecord(DeviceArray<T>& d, const T& record)
{
    Put(d, std::vector<T>{record});
}

// A device array of the current device filled from a host vector and read
// back as one.
template <class T>
class DeviceBuffer {
public:
    explicit DeviceBuffer(const std::vector<T>& host) { Write(host); }
    explicit DeviceBuffer(std::size_t count, T fill = T{}) { Write(std::vector<T>(count, fill)); }

    T* get() const { return array_.get(); }
    std::size_t size() const { return count_; }

    // (Re)allocates and fills; an empty vector still gets one element, so
    // that get() names device memory.
    void Write(const std::vector<T>& host)
    {
        count_ = host.size();
        Put(array_, host.empty() ? std::vector<T>(1) : host);
    }
    std::vector<T> Read() const
    {
        std::vector<T> host = Get(array_);
        host.resize(std::min(host.size(), count_));
        return host;
    }

private:
    DeviceArray<T> array_;
    std::size_t count_ = 0;
};

// Index i of an axis of length n in FFT order.
inline int Frequency(int i, int n) { return i < n / 2 ? i : i - n; }

// A test on one emulated device in checked mode; it must leave no check report.
class OneDeviceTest : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_TRUE(gpuhost::TakeCheckReports().empty()); }
    EmulatedDevices devices{1};
};

// The same with a device table, for the FFT plans. Releasing the table
// resets the device, so it goes after every array of the test.
class OneDeviceFftTest : public OneDeviceTest {
protected:
    OneDeviceFftTest() { BuildGpuDeviceTable(table, 1); }
    ~OneDeviceFftTest() override { ReleaseGpuDeviceTable(table); }
    GpuDeviceTable table;
};

} // namespace orvane_test
