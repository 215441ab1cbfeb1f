#pragma once
// Internal: the plans of the general-size FFT (general_fft.cpp builds them)
// and the line engine that runs them, compiled once per instruction set
// (general_fft_isa_*.cpp, from general_fft_engine.inc) and chosen at run
// time.
//
// The engine transforms kLanes lines at once. A buffer of lines holds cap
// elements per line: the real parts first (element t of lane l at
// t*lanes + l), then the imaginary parts alike. The stages are mixed-radix
// Stockham (self-sorting: natural order in and out).

#include <cstddef>
#include <vector>

namespace genfft {

struct Stage {
    int radix = 0;
    int span = 0;  // product of the radices of the stages before
    // span * (radix - 1) pairs (cos, sin) of 2 pi r k / (span radix), for
    // k = 0 .. span-1 (major), r = 1 .. radix-1.
    std::vector<double> twiddles;
    // Radices above 5 other than 8: radix pairs (cos, sin) of 2 pi j / radix.
    std::vector<double> roots;
    // The tables as the engine reads them (set when the plan is complete).
    const double* tw = nullptr;
    const double* rt = nullptr;
};

struct Plan {
    int n = 0;
    std::vector<Stage> stages;
    // Bluestein: the length m of the convolution (factors 2, 3, 5), its
    // plan, the chirp exp(+pi i t^2 / n) for t < n and the spectra of the
    // chirp filter of each direction (m pairs, times 1/m).
    int m = 0;
    const Plan* sub = nullptr;
    std::vector<double> chirp, filterForward, filterInverse;
    // The stages and tables as the engine reads them (set when the plan is
    // complete).
    const Stage* stageData = nullptr;
    int stageCount = 0;
    const double* chirpData = nullptr;
    const double* forwardFilter = nullptr;
    const double* inverseFilter = nullptr;
    void Publish()
    {
        for (Stage& s : stages) {
            s.tw = s.twiddles.data();
            s.rt = s.roots.data();
        }
        stageData = stages.data();
        stageCount = static_cast<int>(stages.size());
        chirpData = chirp.data();
        forwardFilter = filterForward.data();
        inverseFilter = filterInverse.data();
    }
    int Capacity() const { return n > m ? n : m; }
};

// One pass of a 2-D transform over an nx x ny picture (row-major, x
// fastest): its rows (length nx) or its columns (length ny).
struct PassJob {
    void* re = nullptr;
    void* im = nullptr;
    bool isFloat = false;
    int nx = 0, ny = 0;
    bool rows = true;
    bool forward = true;
    double scale = 1.0;
    const Plan* plan = nullptr;
    int cap = 0;  // elements per line of the workspace buffers
};

struct Engine {
    const char* name = nullptr;
    int lanes = 0;
    // Transforms the lines of panel `panel` (lanes lines) of the job, with a
    // workspace of WorkspaceDoubles(cap, lanes) doubles.
    void (*panel)(const PassJob& job, int panel, double* workspace) = nullptr;
    // One line of n elements at stride `step`, unscaled, in place.
    void (*line)(const Plan& plan, double* re, double* im, std::size_t step, bool forward, int cap,
                 double* workspace) = nullptr;
};

inline std::size_t WorkspaceDoubles(int cap, int lanes)
{
    return 3 * 2 * static_cast<std::size_t>(cap) * static_cast<std::size_t>(lanes);
}

// The engine per instruction set; name == nullptr when it is not built for
// this compiler (the caller also checks the processor).
Engine EngineGeneric();
Engine EngineAvx2();

} // namespace genfft
