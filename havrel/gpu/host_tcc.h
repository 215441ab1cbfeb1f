#pragma once
// The host fast path of the TCC imaging wrappers (tcc_wrappers.h). On the
// host backend (device arrays are host memory, kernels run on the block
// pool) the three wrappers add the same terms as their kernels, within
// float rounding, without one emulated thread and one atomic addition per
// beam pair:
// - the values of each beam (aberration phase, gradient or envelope
//   factors, tilted squared length) are formed once, in double, and the
//   phase is folded into the amplitude: 2 E exp(i (chi_a - chi_b)) psi_a
//   conj(psi_b) = 2 E W_a conj(W_b) with W = psi exp(i chi);
// - beams whose amplitude is zero add nothing (as in the kernels) and are
//   left out;
// - the pair triangle a < b is cut into chunks of equal pair counts, each
//   summed in double into its own partial spectrum that covers only the
//   frequencies the pairs reach; the partial spectra are merged along a
//   fixed binary tree, level by level, and the sum is added into the
//   caller's output (+=), the pairs a = b (2 |psi|^2) at element 0. The
//   chunking depends on the beams alone and every cell gets the same
//   additions in the same order in every run, so the image depends neither
//   on the number of threads, nor on their timing, nor on the steps below;
// - a list whose pairs are fewer than the frequencies they reach (few beams
//   spread wide) has one chunk that adds each term into the output in
//   float, as the kernels do.
//
// Each step is one launch on the calling thread's current device (the beam
// values; a piece of the pair chunks; a band of one level of the merge; a
// band of rows of the sum into the output): it takes the
// device's launch lock like any kernel, is refused like a kernel (no usable
// device; in checked mode a device pointer outside the device's
// allocations) and follows the launch layer's failure convention. The caller has already
// refused beam lists with a beam outside the spectrum.
//
// The pairs are summed in launches of at most TccPairsPerStep() pairs (a
// piece of every chunk each), whatever the number of threads; the clearing
// of the partial spectra before them, their merge and the sum into the
// output go in launches of an eighth as many cells: before each launch the
// request's run control is asked to go on, after each its bar moves to the
// fraction of the work done (a pair and a cell cleared, merged or stored
// counting alike), so that the bar moves evenly with the work. A stopped
// call returns false; its output is then no image.
//
// ORVANE_HOST_TCC=off in the environment keeps the kernels on the host
// backend.

#include <array>

#include "havrel/core/run_control.h"

// True when the TCC wrappers take the fast path: it is on and the host
// backend serves the calls.
bool HostTccSelected();
// The fast path on or off (on unless ORVANE_HOST_TCC=off).
void SetHostTccEnabled(bool on);
bool HostTccEnabled();

enum class TccFamily { Plain, Tilt, Azimuthal };

// One wrapper call: the device arrays and the coefficients as the kernels
// read them.
struct HostTccRequest {
    TccFamily family = TccFamily::Plain;
    float* outRe = nullptr;
    float* outIm = nullptr;
    // Plain: the nx x ny wave spectrum; Tilt, Azimuthal: the amplitude lists.
    const float* re = nullptr;
    const float* im = nullptr;
    const float* g2 = nullptr;
    const int* h = nullptr;
    const int* k = nullptr;
    int nb = 0, nx = 0, ny = 0;
    // Plain, Tilt: ConstMem_a as uploaded and the metric of the indices.
    std::array<float, 8> iso{};
    float M11 = 0.0f, M22 = 0.0f, M12 = 0.0f;
    // Tilt: the beam's azimuth is atan2(h Ay + k By, h Ax).
    float Ay = 0.0f, Ax = 0.0f, By = 0.0f;
    // Azimuthal: ConstMem_b and the switches of ConstMem_c.
    std::array<float, 41> lens{};
    std::array<int, 10> switches{};
    // Tilt, Azimuthal: beam-tilt length (1/A) and azimuth (radians).
    float t = 0.0f, tau = 0.0f;
    // The run's check points and bar (null: unwatched).
    RunControl* control = nullptr;
};

// Pairs summed (or cells cleared, merged or stored) between two check
// points: about 30 ms of one core's work, so that the program answers that
// often even when the launch runs on one core (two-core machines, cores
// taken by other programs, lists of few chunks).
inline constexpr long long kTccPairsPerStep = 1LL << 22;
// The pairs of a block (kTccPairsPerStep unless set; a value below 1 sets
// the default again).
void SetTccPairsPerStep(long long pairs);
long long TccPairsPerStep();
// The launches of a list of `pairs` pairs cut into `chunks` chunks (a
// launch sums a piece of every chunk): one at least, and enough that no
// launch sums more than TccPairsPerStep() pairs (while that is more than
// twice the chunks).
int TccPairSteps(long long pairs, int chunks);
// The pairs the fast path has summed since the program started, counted by
// the blocks as they finish their pieces.
long long TccPairsSummed();

// Adds the request's terms into its output; `who` names the wrapper in
// diagnostics. nb <= 0 adds nothing. False when a launch was refused or the
// run was stopped at a check point.
bool RunTccHost(const char* who, const HostTccRequest& request);
