/*
 * Builds one element's absorptive scattering-factor map on the current GPU in the five reported
 * steps. A kernel fills four factor arrays, each array is inverse-transformed, and
 * Launch_Cuda_Calc_AR_BR combines them pixel by pixel, with the area element, into two arrays.
 * Those two are transformed forward, and a last kernel writes the map scaled by
 * AbsorptivePrefactor. The two wrappers reach the same builder: one from a cluster species, one
 * from an element symbol looked up in the tables. Every device failure is collected in one
 * gpuError_t, which is copied to the caller's errorOut at a single exit.
 */
#include "havrel/multislice/absorptive_potential.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "havrel/core/element_tables.h"
#include "havrel/core/message_sink.h"
#include "havrel/gpu/device_array.h"
#include "havrel/gpu/fft_front_ends.h"
#include "havrel/gpu/fft_plans.h"
#include "havrel/gpu/gpu_fft.h"
#include "havrel/gpu/kernel_launch.h"
#include "havrel/gpu/potential_wrappers.h"
#include "havrel/multislice/gpu_checks.h"

namespace {

// Passes each call name and result to gpu_checks::Check under this builder's name, so a failure is
// reported against BuildAbsorptivePotentialGpu and its code lands in `error`.
bool Check(const char* call, gpuError_t e, gpuError_t& error)
{
    return gpu_checks::Check("BuildAbsorptivePotentialGpu", call, e, error);
}

using gpu_checks::Launched;

} // namespace

float AbsorptivePrefactor(double voltage)
{
    const float m0 = 9.10939e-31f;
    const float c = 299792448.0f;
    const double h = 6.6260757e-34;
    const float energy = static_cast<float>(voltage * 1.60217733e-19);
    const float restEnergy = m0 * c * c;
    // Lorentz factor: gamma = 1 + kinetic energy / rest energy m0 c^2.
    const float gamma = static_cast<float>(static_cast<double>(energy / restEnergy) + 1.0);
    const float gamma2 = gamma * gamma;
    // Electron speed v = c sqrt(1 - 1/gamma^2), taken in double before rounding to float.
    const float v = static_cast<float>(static_cast<double>(c) * std::sqrt(1.0 - 1.0 / static_cast<double>(gamma2)));
    const float m0v = m0 * v;
    // The 1e10 turns 2h/(m0 v) from metres into angstrom.
    return static_cast<float>(2.0 * h / static_cast<double>(m0v) * 1e10);
}

double AbsorptiveAreaElement(const ClusterGrid& grid)
{
    // The pixel of the oblique reciprocal cell spans dkx dky sin(gamma*) in k,
    // a quarter of that in s = k/2.
    const double c = grid.cosGammaStar;
    // The clamp keeps a |cos gamma*| that rounds just above 1 from giving sqrt of a negative; a
    // rectangular grid (cos 0) gives w = dkx dky / 4, e.g. 0.02 * 0.02 / 4 = 1e-4.
    const double sinGammaStar = std::sqrt(std::max(0.0, 1.0 - c * c));
    return grid.dkx * grid.dky * sinGammaStar / 4.0;
}

float DetectorScatteringS(double radiusMrad, double lambda)
{
    // s = theta / (2 lambda) with theta in rad, e.g. 50 mrad at lambda = 0.0251 A gives 0.05 / 2 /
    // 0.0251 = 0.996 1/A.
    return static_cast<float>(radiusMrad * 0.001 / 2.0 / lambda);
}

bool BuildAbsorptivePotentialGpu(float* dest, const Element_cu& record, const AbsorptiveMapJob& job,
                                 GpuDeviceTable& table, gpuError_t* errorOut)
{
    gpuError_t error = gpuSuccess;
    // Cleared first, so a refusal below returns false with errorOut still gpuSuccess; only device
    // failures set it.
    if (errorOut)
        *errorOut = gpuSuccess;
    const int n = job.grid.nx;
    // The plan and every kernel below take n for both sides.
    if (job.grid.nx != job.grid.ny) {
        AfxMessageBox(kAbsorptiveSquareGridMessage);
        return false;
    }
    if (!IsFftSizeSupported(n)) {
        AfxMessageBox(kFftSizeMessage);
        return false;
    }
    // Pixels per work array, in size_t so that 12 * count cannot overflow int.
    const std::size_t count = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);

    bool ok = true;
    // A plan failure is recorded, not returned, so the run still reaches the common exit that
    // drains the device and sets errorOut.
    if (!Init_Gpu_Fft_Plans(n, n, table)) {
        error = gpuErrorMemoryAllocation;
        ok = false;
    }
    const GpuFftPlan* current = ok ? table.CurrentFftPlan() : nullptr;
    // The table may hold no plan for the current device even after the init; that is reported as
    // an invalid device.
    if (ok && !current) {
        error = gpuErrorInvalidDevice;
        ok = false;
    }
    // Twelve arrays of N: P1..P4 with their imaginary companions, Q1, Q2 with theirs.
    DeviceArray<float> work;
    DeviceArray<Element_cu> rec;
    // Short-circuit chain: the first failed allocation, clear or upload skips the rest and leaves
    // its code in `error`. The zero fill matters because the factor kernel and Calc_AR_BR are
    // handed only the real arrays, so the imaginary companions given to the transforms start from
    // these zeros.
    ok = ok && Check("gpuMalloc", work.Allocate(12 * count), error) &&
         Check("gpuMemset", gpuMemset(work.get(), 0, 12 * count * sizeof(float)), error) &&
         Check("gpuMalloc", rec.Allocate(1), error) && Check("gpuMemcpy", rec.Upload(&record, 1), error);
    // stepDone is optional; the lambda hides the null test at every report.
    const auto stepDone = [&job](int step) {
        if (job.stepDone)
            job.stepDone(step);
    };
    if (ok) {
        stepDone(1);
        const GpuFftPlan plan = *current;
        float* base = work.get();
        // arr(k) is the k-th N^2 block of the single allocation: 0..3 the P factors, 4..7 their
        // imaginary parts, 8 and 9 Q1 and Q2, 10 and 11 theirs.
        auto arr = [base, count](int k) { return base + static_cast<std::size_t>(k) * count; };
        float *p1 = arr(0), *p2 = arr(1), *p3 = arr(2), *p4 = arr(3);
        float *q1 = arr(8), *q2 = arr(9);
        AbPt_CalcFctr g = MakeScatteringGridRecord(job.grid, 0);
        // Only the absorptive maps set the detector range; MakeScatteringGridRecord leaves both
        // bounds 0.
        g.sMin = job.sMin;
        g.sMax = job.sMax;
        // scatteringFactors 1 selects the kernel of the four-term coefficient set, any other value
        // the six-term set.
        ok = Launched(job.scatteringFactors == 1
                          ? Launch_Cuda_Prepare_Ab_Potential_DandT(p1, p2, p3, p4, rec.get(), g, n, n)
                          : Launch_Cuda_Prepare_Ab_Potential_WandK(p1, p2, p3, p4, rec.get(), g, n, n),
                      error);
        stepDone(2);
        // Stops at the first failed transform; ok also skips the loop after an earlier failure.
        for (int k = 0; ok && k < 4; ++k)
            ok = Launched(Gpu_Fft_2D_Inverse(arr(k), arr(k + 4), n, 0, plan), error);
        stepDone(3);
        // w turns sums over reciprocal pixels into integrals over s in the convolutions.
        const float w = static_cast<float>(AbsorptiveAreaElement(job.grid));
        ok = ok && Launched(Launch_Cuda_Calc_AR_BR(q1, q2, p1, p2, p3, p4, w, static_cast<int>(count)), error);
        ok = ok && Launched(Gpu_Fft_2D_Forward(q1, arr(10), n, 0, plan), error) &&
             Launched(Gpu_Fft_2D_Forward(q2, arr(11), n, 0, plan), error);
        stepDone(4);
        ok = ok && Launched(Launch_Cuda_Calc_ImgPt(dest, q1, q2, g, record.dwExponent,
                                                   AbsorptivePrefactor(job.voltage), n, n),
                            error);
        // The work arrays are freed only after the map is written.
        ok = ok && Check("gpuDeviceSynchronize", gpuDeviceSynchronize(), error);
        stepDone(kAbsorptiveMapSteps);
    }
    if (!ok)
        gpuDeviceSynchronize();
    if (errorOut)
        *errorOut = ok ? gpuSuccess : (error == gpuSuccess ? gpuErrorUnknown : error);
    return ok;
}

bool BuildAbsorptivePotentialGpu(float* dest, const Element& species, const AbsorptiveMapJob& job,
                                 GpuDeviceTable& table, gpuError_t* error)
{
    // bFactor 1 keeps the species' own Debye-Waller B in the kernel record.
    return BuildAbsorptivePotentialGpu(dest, MakeElementCu(species, 1.0f), job, table, error);
}

bool BuildElementAbsorptiveMapGpu(const char* symbol, float* dest, float debyeB, const AbsorptiveMapJob& job,
                                  ElementLookup& tables, GpuDeviceTable& table, gpuError_t* error)
{
    if (error)
        *error = gpuSuccess;
    Element record{};
    // A null symbol is passed as an empty name instead of being dereferenced.
    SetElementName(record, symbol ? symbol : "");
    record.occupancy = 1.0f;
    record.debyeB = debyeB;
    // A lookup result below 1 ends the call with false and `error` still gpuSuccess, before any
    // device work.
    if (tables.RefreshSiteRecord(record, job.scatteringFactors) < 1)
        return false;
    return BuildAbsorptivePotentialGpu(dest, record, job, table, error);
}
