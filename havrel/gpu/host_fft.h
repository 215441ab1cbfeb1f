#pragma once
// The host fast path of the program's FFT and DFT. On the host backend
// (device arrays are host memory, kernels run on the block pool) the 2-D
// transforms of gpu_fft.h, the FFT front ends and the GPU DFT run through
// this path instead of emulating the line kernels thread by thread. The
// results are those of the kernel path within float rounding, with the same
// conventions: forward = exp(+2 pi i k x / N) carrying the whole
// 1/(nx*ny), inverse = exp(-2 pi i k x / N) unscaled, spectra in FFT order,
// split real and imaginary arrays, row-major with x fastest.
//
// Each pass (all rows, then all columns) is one launch on the calling
// thread's current device: it takes the device's launch lock like any
// kernel, runs its panels of 16 lines on the block pool's threads, is
// refused like a kernel (no usable device; in checked mode device pointers
// outside the device's allocations), and follows the launch layer's failure
// convention. The engine is compiled for AVX-512, AVX2+FMA and a generic
// vector width and chosen at run time from what the processor offers.
//
// ORVANE_HOST_FFT in the environment: "off" keeps the kernel path on the
// host backend; "generic", "avx2" or "avx512" chooses the engine (when the
// processor has it).

#include <vector>

#include "havrel/gpu/gpu_fft.h"

// True when transforms take the fast path: it is on and the host backend
// serves the calls.
bool HostFftSelected();
// The memory the fast path takes for transforms of nx x ny beside their
// arrays, for the memory rule of the commands: the scratch of a panel on
// each of the block pool's threads (each thread keeps its own for the next
// transform). 0 when the fast path does not serve the transforms.
unsigned long long HostFftScratchBytes(int nx, int ny);
// The fast path on or off (on unless ORVANE_HOST_FFT=off).
void SetHostFftEnabled(bool on);
bool HostFftEnabled();

enum class HostFftIsa { Generic, Avx2, Avx512 };
// The engines this processor can run, Generic first, the best last.
std::vector<HostFftIsa> HostFftSupportedIsas();
// Chooses the engine; false (nothing changes) when the processor lacks it.
bool SetHostFftIsa(HostFftIsa isa);
HostFftIsa HostFftActiveIsa();
const char* HostFftIsaName(HostFftIsa isa);

// How the column passes hold their columns: 0 transforms each panel of 16
// columns where it lies in the image; g >= 1 copies groups of up to g
// panels row by row into scratch, transforms them there and copies them
// back (at most 8). -1 (the default) chooses by the transform's size. For tests and
// benchmarks: every choice gives the same result.
void SetHostFftColumnGroup(int group);

// A transform request of gpu_fft.h on the fast path, `who` naming it in
// diagnostics (the request already fits its plan; the plan's tables and work
// buffers are not used).
bool RunFft2DHost(const char* who, const Fft2DRequest& request);

// A square Forward or Inverse request of gpu_fft.h whose input is first
// multiplied element by element by `product` (the element-wise product
// b := b a of potential_wrappers.h, b the wave, or the phase grating), and,
// when product.weights or product.list is given, whose input's weighted or
// listed intensity is summed first (the thermal-diffuse and the elastic
// detector sums of stem_probe_wrappers.h): all inside the transform's row
// pass, which reads the wave once for them. The transformed wave equals
// that of the separate product and transform bit for bit; the sums differ
// from the separate sums only by the order of their double additions
// (fixed: one partial sum per panel of 16 rows, merged in panel order by a
// launch of its own). Row panels that hold only zeros, in any row pass, are
// their own transform and are left as they are. With product.columns, the
// column pass runs only over the panels that hold a flagged column.
bool RunFft2DHostWithProduct(const char* who, const Fft2DRequest& request, const Fft2DInputProduct& product);

// A square Forward, Inverse or ForwardNN request of a wave that lies in the
// rows of frequency |f| <= reach (f = y for y < ny/2, else y - ny): the
// other rows are taken as zeros and never read (they may hold anything).
// The row pass transforms only the panels that hold band rows, the column
// pass reads only the band. The result equals that of the same request on
// the wave with those rows cleared, bit for bit. reach < 0, or a band that
// covers every row: the whole transform.
bool RunFft2DHostBand(const char* who, const Fft2DRequest& request, int reach);

// One propagation step of a square wave (a Forward request): the forward
// transform of the wave times `transmit` (as RunFft2DHostWithProduct), the
// propagator product (propagate.re, im) and the inverse transform, with the
// columns transformed there and back panel by panel in one pass (the
// reciprocal wave is never written out) and the rows back last. With
// propagate.list (listCount pixels ordered by column, then row: ascending
// keys column * ny + row): listSum += listScale sum |value|^2 over them in
// the reciprocal wave before the product. With propagate.columns (nx
// flags): columns without a flag are taken as the propagator's zero band.
// The reciprocal wave equals the forward transform's bit for bit; the
// result differs from the forward, product and inverse of
// RunFft2DHostWithProduct only by the order of the inverse transform's
// passes (columns first) and of the sum's double additions.
bool RunFft2DHostPropagation(const char* who, const Fft2DRequest& request, const Fft2DInputProduct& transmit,
                             const Fft2DInputProduct& propagate);

// The 2-D transform of the host arrays re, im (nx x ny, each axis 1 .. 4096)
// in place, for the front ends and the DFT. devRe and devIm are the device
// arrays of the current device that the caller allocated for the transform
// (so device memory is used as on the kernel path): the launches name them
// for their checks and leave them untouched. flag: nonzero forward (scaled by
// 1/(nx*ny)), 0 inverse. A refused first pass leaves re and im as they were;
// the second pass is refused only where the first one was.
bool HostFft2DInPlace(const char* who, float* re, float* im, float* devRe, float* devIm, int nx, int ny, int flag);
