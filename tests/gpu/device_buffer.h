#pragma once
// A device buffer of the current device filled from a host vector and read
// back as one, for kernel tests.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "havrel/gpu/device_array.h"

namespace orvane_test {

template <class T>
class DeviceBuffer {
public:
    explicit DeviceBuffer(const std::vector<T>& host) { Write(host); }
    explicit DeviceBuffer(std::size_t count, T fill = T{}) { Write(std::vector<T>(count, fill)); }

    T* get() const { return array_.get(); }
    std::size_t size() const { return count_; }

    // (Re)allocates and fills; an empty vector still gets one element.
    void Write(const std::vector<T>& host)
    {
        count_ = host.size();
        EXPECT_EQ(array_.Allocate(std::max<std::size_t>(count_, 1)), gpuSuccess);
        if (count_) {
            EXPECT_EQ(array_.Upload(host.data(), count_), gpuSuccess);
        }
    }
    std::vector<T> Read() const
    {
        std::vector<T> host(count_);
        if (count_) {
            EXPECT_EQ(array_.Download(host.data(), count_), gpuSuccess);
        }
        return host;
    }

private:
    DeviceArray<T> array_;
    std::size_t count_ = 0;
};

} // namespace orvane_test
