#pragma once
// Internal: what the host fast path's driver (host_fft.cpp) hands to the
// transform engine (host_fft_engine.inc), which is compiled once per
// instruction set (host_fft_isa_*.cpp) and chosen at run time.
//
// The engine transforms panels of kLanes lines at once. A panel is held as
// n elements of kLanes lines each (real parts of the lanes, then their
// imaginary parts), so every butterfly works on whole vectors of lines and
// shares one twiddle. The stages are mixed-radix Stockham (self-sorting:
// natural order in and out); lengths with a prime factor above
// kMaxGenericRadix use Bluestein's chirp transform over a power of two.
//
// Direction: forward multiplies by exp(+2 pi i k x / n), inverse by
// exp(-2 pi i k x / n); the scale is applied when the panel is written.

#include <cstddef>

namespace hostfast {
// c[i], s[i] = cos and sin of arg[i] rounded to float (host_fast.cpp).
void SinCosRun(const double* arg, int count, float* c, float* s);
} // namespace hostfast

namespace hostfft {

inline constexpr int kLanes = 16;            // lines per panel
inline constexpr int kMaxStages = 16;
inline constexpr int kMaxGenericRadix = 31;  // larger prime factors go through Bluestein
inline constexpr int kPanelBuffers = 4;      // scratch buffers a panel needs

// One Stockham stage: radix R after stages whose radices multiply to span.
struct Stage {
    int radix = 0;
    int span = 0;
    // span * (radix - 1) pairs (cos, sin) of exp(+2 pi i r k / (span * radix)),
    // for k = 0 .. span-1, r = 1 .. radix-1 (k major).
    const float* twiddles = nullptr;
    // Radices other than 2, 3, 4, 5, 8: radix pairs of exp(+2 pi i j / radix).
    const float* roots = nullptr;
};

// The transform of one line length.
struct LinePlan {
    int n = 0;
    int stageCount = 0;  // 0 for n = 1
    Stage stages[kMaxStages];
    // Bluestein: m > 0 is the power of two of the convolution.
    int m = 0;
    const LinePlan* sub = nullptr;        // plan of length m
    const float* chirp = nullptr;         // n pairs of exp(+pi i t^2 / n)
    const float* filterForward = nullptr;  // m pairs: spectrum of the chirp filter, times 1/m
    const float* filterInverse = nullptr;
};

// Floats of scratch one panel of `plan` needs, with `group` panel buffers
// (a column group, see PanelJob::group).
inline std::size_t PanelScratchFloats(const LinePlan& plan, int group = 1)
{
    const int rows = plan.m > plan.n ? plan.m : plan.n;
    return static_cast<std::size_t>(kPanelBuffers - 1 + (group > 1 ? group : 1)) * static_cast<std::size_t>(rows) * 2 * kLanes;
}

enum class Store {
    Complex,         // both parts, times scale
    RealAccumulate,  // the real part times scale into dst and added into acc; dstIm untouched
};

// One pass over an nx x ny image (row-major, x fastest): the lines are its
// rows (length nx) or its columns (length ny). src and dst may be the same
// arrays (in place).
struct PanelJob {
    bool rows = true;
    const float* srcRe = nullptr;
    const float* srcIm = nullptr;
    float* dstRe = nullptr;
    float* dstIm = nullptr;
    float* acc = nullptr;  // Store::RealAccumulate
    int nx = 0;
    int ny = 0;
    const LinePlan* plan = nullptr;
    bool forward = true;
    float scale = 1.0f;
    Store store = Store::Complex;
    // Elements of each row before the first 64-byte line of the image (all
    // rows start alike): the row pass moves them apart from the whole vector
    // blocks after them, the column pass gives them a panel of their own.
    int lead = 0;
    // The column pass: 0 transforms each panel of kLanes columns where it
    // lies (the first stage reads the image, the last one writes it); g >= 1
    // takes groups of up to g panels, copied row by row into panel buffers
    // (g * kLanes neighbouring columns: whole 64-byte lines of each row, few
    // pages, no cache sets shared by the strided elements of a power-of-two
    // row length), transformed there and copied back row by row.
    int group = 0;
    // The row pass only: each input value times (mulRe + i mulIm) at its
    // index before the transform, the product formed as the element-wise
    // product forms it (b a with b the input). With weights, also the sum of
    // weightScale |input|^2 weights over the panel's values, taken before
    // the product, into partials[panel].
    const float* mulRe = nullptr;
    const float* mulIm = nullptr;
    const float* weights = nullptr;
    float weightScale = 0.0f;
    double* partials = nullptr;
    // With a list (strictly ascending pixels of the image): also the sum of
    // listScale |input|^2 over the listed pixels of the panel's rows, taken
    // before the product, into listPartials[panel].
    const int* list = nullptr;
    int listCount = 0;
    float listScale = 0.0f;
    double* listPartials = nullptr;
    // Instead of mulRe, mulIm: the phase grating exp(-i sigma V), V =
    // gratingV, its cos and sin as the host fast path's grating forms them.
    const float* gratingV = nullptr;
    float sigma = 0.0f;
    // The row pass in place only: each panel's rows are first transformed
    // inverse (unscaled; rows of zeros left as they are), then the product
    // and the sums above are taken and the rows transformed as the job says.
    bool inverseFirst = false;
    // The column pass only, when >= 0: the rows of frequency |f| > bandReach
    // (f = t for t < ny/2, else t - ny) are taken as zeros and not read.
    int bandReach = -1;
    // The column pass only, with roundMulRe and roundMulIm: each panel of
    // columns is transformed forward (times scale), multiplied by (roundMulRe
    // + i roundMulIm) at each value's index as the row pass forms its product,
    // and transformed back (unscaled) before it is written, so the image
    // comes back with its columns inverse-transformed. With columnList (the
    // listed pixels ordered by column, then row: ascending keys column * ny +
    // row), also the sum of listScale |value|^2 over the panel's listed
    // pixels of the forward transform, before the product, into
    // listPartials[panel]. With roundColumns (nx flags): a panel without a
    // flagged column is the product's zero band and is written as zeros.
    const float* roundMulRe = nullptr;
    const float* roundMulIm = nullptr;
    const int* columnList = nullptr;
    const unsigned char* roundColumns = nullptr;
};

// Lines a panel of the job holds at most.
inline int PanelWidth(const PanelJob& job) { return job.rows || job.group <= 1 ? kLanes : job.group * kLanes; }

inline int PanelCount(const PanelJob& job)
{
    const int lead = job.rows ? 0 : job.lead;
    const int lines = (job.rows ? job.ny : job.nx) - lead;
    const int width = PanelWidth(job);
    return (lead > 0 ? 1 : 0) + (lines + width - 1) / width;
}

// The lines of panel `panel`: first .. first+count-1.
inline void PanelLines(const PanelJob& job, int panel, int& first, int& count)
{
    const int lead = job.rows ? 0 : job.lead;
    const int lines = job.rows ? job.ny : job.nx;
    if (lead > 0 && panel == 0) {
        first = 0;
        count = lead;
        return;
    }
    const int width = PanelWidth(job);
    first = lead + (panel - (lead > 0 ? 1 : 0)) * width;
    count = lines - first < width ? lines - first : width;
}

// Transforms panel `panel` of the job, with PanelScratchFloats(*job.plan,
// job.group) floats of 64-byte aligned scratch.
using PanelFn = void (*)(const PanelJob& job, int panel, float* scratch);

// The engine per instruction set; null when it is not built for this
// compiler or processor family (the caller also checks the processor).
PanelFn PanelFunctionGeneric();
PanelFn PanelFunctionAvx2();
PanelFn PanelFunctionAvx512();

} // namespace hostfft
