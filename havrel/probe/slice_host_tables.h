#pragma once
// The per-slice host tables of the STEM and CBED runs: for every slice the
// real and imaginary part of its transmission function (A, B) and its
// absorptive potential (C), N x N floats each, at most 10000 slices.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

inline constexpr int kMaxSlices = 10000;
inline constexpr const char* kTooManySlicesMessage = "Too many slices: at most 10000 slices can be calculated.";

class SliceHostTables {
public:
    // Where the free memory comes from (bytes); default MemAvailable of
    // /proc/meminfo. Tests install their own.
    using AvailableMemory = std::function<uint64_t()>;
    void SetAvailableMemorySource(AvailableMemory source) { available_ = std::move(source); }

    // Releases every table, then gives each of `slices` slices its three
    // n x n arrays: A all 1 (a unit transmission), B and C all 0. 1 when
    // ready; 0 with kTooManySlicesMessage for more than 10000 slices, or
    // with the memory message when the 3 S n^2 floats exceed the free memory
    // or an allocation fails (nothing then stays allocated). `afterSlice`
    // (may be empty) is called after each slice's tables are made and
    // filled: a check point of the run that allocates (filling 3 n^2 floats
    // of every slice is a slow stretch for a thick specimen).
    int Alloc_Slice_Buffers(int slices, int n, const std::function<void()>& afterSlice = {});
    void Release();

    int Slices() const { return static_cast<int>(a_.size()); }
    int GridSize() const { return n_; }
    float* A(int s) const { return Get(a_, s); }
    float* B(int s) const { return Get(b_, s); }
    float* C(int s) const { return Get(c_, s); }

private:
    static float* Get(const std::vector<std::unique_ptr<float[]>>& t, int s)
    {
        return s >= 0 && s < static_cast<int>(t.size()) ? t[static_cast<size_t>(s)].get() : nullptr;
    }
    std::vector<std::unique_ptr<float[]>> a_, b_, c_;
    int n_ = 0;
    AvailableMemory available_;
};

// The memory a run may take, in bytes: MemAvailable of /proc/meminfo less
// what is kept free for the rest of the machine (ReadMemoryForRuns); 0 when
// it cannot be read.
uint64_t AvailableHostMemory();
