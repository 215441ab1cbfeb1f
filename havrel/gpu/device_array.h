#pragma once
// A device array owned by host code: allocated on the current device,
// freed when it goes out of scope.

#include <cstddef>

#include "havrel/gpu/runtime/gpu_runtime.h"

template <class T>
class DeviceArray {
public:
    DeviceArray() = default;
    explicit DeviceArray(std::size_t count) { Allocate(count); }
    ~DeviceArray() { Release(); }
    DeviceArray(const DeviceArray&) = delete;
    DeviceArray& operator=(const DeviceArray&) = delete;

    // Allocates `count` values on the current device (what was held is freed).
    gpuError_t Allocate(std::size_t count)
    {
        Release();
        error_ = gpuMalloc(&ptr_, count * sizeof(T));
        count_ = error_ == gpuSuccess ? count : 0;
        return error_;
    }
    void Release()
    {
        if (ptr_)
            gpuFree(ptr_);
        ptr_ = nullptr;
        count_ = 0;
    }

    T* get() const { return ptr_; }
    std::size_t size() const { return count_; }
    // The result of the last allocation.
    gpuError_t error() const { return error_; }

    gpuError_t Upload(const T* host, std::size_t count, std::size_t offset = 0)
    {
        return gpuMemcpy(ptr_ + offset, host, count * sizeof(T), gpuMemcpyHostToDevice);
    }
    gpuError_t Download(T* host, std::size_t count, std::size_t offset = 0) const
    {
        return gpuMemcpy(host, ptr_ + offset, count * sizeof(T), gpuMemcpyDeviceToHost);
    }

private:
    T* ptr_ = nullptr;
    std::size_t count_ = 0;
    gpuError_t error_ = gpuSuccess;
};
