// Where a STEM scan point's time goes, on the anchor grid (1024 x 1024, 20
// slices, ADF 60-150 mrad at 300 kV over the anchor box, the propagator of
// the reciprocal aperture "  1") on the host
// backend, each part as a ratio to the 1024^2 forward plus inverse FFT pair
// measured in the same run:
//   probe       the probe of one point: the rows of its aperture built in
//               reciprocal space, uploaded and transformed to real space
//               (once per point)
//   tds_trans   the thermal-diffuse sum with the transmission (per slice)
//   detector    the annular-detector sum over the detector pixels (per slice)
//   propagate   the propagator product (per slice)
//   det_prop    both in one pass, as the scan runs them (per slice)
//   fwd, inv    the forward and the inverse transform of a slice
//   exit_slice_* a slice of the exit wave (grating, forward, propagator,
//               inverse) with the products as passes of their own or in the
//               transforms' first passes
//   point       a whole point: probe and 20 slices, as the scan runs it
//               (point_vs_adjacent_pairs: each point against the pairs just
//               before and after it; point_separate_products_...: the same
//               with the transmission and the propagator as passes of their
//               own instead of in the transforms' first passes)
//   in_point_*  the same steps timed one by one inside whole points (the
//               slices streaming from memory as in a scan); in_point_fused_*
//               the steps of the host fast path: the thermal-diffuse sum and
//               the transmission in the forward transform's row pass, the
//               detector sum and the propagator in the inverse transform's
//               row pass (the last slice: the detector sum alone);
//               in_point_step_* the propagation steps the scan takes: the
//               previous step's inverse rows, the thermal-diffuse sum, the
//               transmission and the forward rows in one pass, the columns
//               forward and back with the detector sum and the propagator in
//               another (in_point_step_last_slice: the last slice's forward
//               transform and detector sum), each over the 20 slices
//               (point_no_steps_vs_adjacent_pairs: a point with the products
//               in the transforms' first passes but without the steps)
//
//   stem_point_parts_bench [--benchmark_repetitions=5]
//
// Argument: the host threads (0: all cores). Every figure is the median of
// its repeats; the table after the run gives the medians over the
// repetitions, in FFT pairs.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "bench/common/median_table.h"
#include "bench/support/anchor_stem_run.h"
#include "bench/support/bench_support.h"
#include "havrel/gpu/device_array.h"
#include "havrel/gpu/fft_plans.h"
#include "havrel/gpu/gpu_fft.h"
#include "havrel/gpu/potential_wrappers.h"
#include "havrel/gpu/stem_probe_wrappers.h"
#include "havrel/imaging/stem_accumulation.h"
#include "havrel/probe/probe_optics.h"
#include "havrel/probe/stem_probe_wave.h"
#include "havrel/probe/stem_runs.h"
#include "havrel/probe/stem_slice_propagation.h"

namespace {

using orvane_bench::Clock;
using orvane_bench::Median;
using orvane_bench::Ms;

constexpr int kGrid = 1024;
constexpr int kSlices = 20;
constexpr double kBox = 8 * 3.905;  // A
constexpr double kDz = 1.9525;

std::map<std::string, std::vector<double>>& Ratios()
{
    static std::map<std::string, std::vector<double>> r;
    return r;
}

void BM_StemPointParts(benchmark::State& state)
{
    GpuDeviceTable table;
    orvane_bench::UseOneHostDevice(table, static_cast<int>(state.range(0)));
    const int n = kGrid;
    const std::size_t N = static_cast<std::size_t>(n) * n;
    Init_Gpu_Fft_Plans(n, n, table);
    table.SelectCudaDevice();
    const GpuFftPlan plan = table.fftPlans[0];

    const ProbeParameters p = orvane_bench::AnchorProbe(n);
    const float dk = static_cast<float>(1.0 / kBox);

    // Stored slices of unit modulus and a small absorptive potential.
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::vector<float> hRe(N), hIm(N), hAbs(N);
    const std::size_t stack = static_cast<std::size_t>(kSlices) * N;
    DeviceArray<float> transRe(stack), transIm(stack), absPot(stack);
    for (int s = 0; s < kSlices; ++s) {
        for (std::size_t i = 0; i < N; ++i) {
            const float ph = 0.5f * u(rng);
            hRe[i] = std::cos(ph);
            hIm[i] = -std::sin(ph);
            hAbs[i] = 0.01f * u(rng);
        }
        transRe.Upload(hRe.data(), N, static_cast<std::size_t>(s) * N);
        transIm.Upload(hIm.data(), N, static_cast<std::size_t>(s) * N);
        absPot.Upload(hAbs.data(), N, static_cast<std::size_t>(s) * N);
    }
    std::vector<float> propRe, propIm;
    // The anchor run's reciprocal aperture ("  1").
    BuildClusterPropagator(propRe, propIm, n, n, 1.0 / kBox, 1.0 / kBox, 0.0, kDz, p.m_lambda, Stem_Aperture_Factor(0));
    DeviceArray<float> dPropRe(N), dPropIm(N), waveRe(N), waveIm(N), scratch(N);
    dPropRe.Upload(propRe.data(), N);
    dPropIm.Upload(propIm.data(), N);
    constexpr int kPoints = 4;
    DeviceArray<float> tdsSum(kPoints), tdsSlices(kSlices * kPoints), adfSlices(kSlices * kPoints);
    gpuMemset(tdsSum.get(), 0, kPoints * sizeof(float));
    DiffractionRecord d;
    d.nx = d.ny = n;
    d.axisX.step = d.axisY.step = 1.0 / kBox;
    d.cosGammaStar = 0.0;
    d.sinGammaStar = 1.0;
    d.AllocWaveArrays();
    DetectorAnnulus det;
    det.inner = 60.0;
    det.outer = 150.0;
    DeviceArray<int> detector;
    Upload_Detector_Mask(d, det, p.m_lambda, detector);

    SliceWave wave;
    wave.re = waveRe.get();
    wave.im = waveIm.get();
    wave.propRe = dPropRe.get();
    wave.propIm = dPropIm.get();
    wave.n = n;
    wave.plan = plan;
    StemProbeBuffers b;
    b.tdsSum = tdsSum.get();
    b.tdsSlices = tdsSlices.get();
    b.adfSlices = adfSlices.get();
    b.absPot = absPot.get();
    b.transRe = transRe.get();
    b.transIm = transIm.get();
    b.scratch = scratch.get();
    b.detectorPixels = detector.get();
    b.detectorPixelCount = static_cast<int>(detector.size());
    b.detectorAscending = StemDetectorListAscending(b.detectorPixels, b.detectorPixelCount, n * n) ? 1 : 0;
    // As the run sets them: the columns read after a forward transform and
    // the detector list by column for the propagation steps.
    std::vector<unsigned char> columnsRead;
    std::vector<int> detectorByColumn;
    StemReciprocalColumnsRead(wave, b.detectorPixels, b.detectorPixelCount, columnsRead);
    b.columnsRead = columnsRead.empty() ? nullptr : columnsRead.data();
    b.propagationStep = StemDetectorByColumn(b.detectorPixels, b.detectorPixelCount, n, detectorByColumn);
    b.detectorByColumn = detectorByColumn.data();
    StemProbeBuffers noSteps = b;
    noSteps.propagationStep = false;
    noSteps.columnsRead = nullptr;
    StemScanPoint point;
    point.points = kPoints;
    point.sigma = 6.5262e-4;

    // The probe as the scan forms it: the rows of the aperture disc built
    // and copied, the rows between them taken as zeros by the transform.
    std::vector<float> pr(N), pi(N);
    const int reach = StemProbeRowReach(p, dk);
    const std::size_t head = static_cast<std::size_t>(reach + 1) * n, tail = static_cast<std::size_t>(reach) * n;
    const auto upload = [&](DeviceArray<float>& d, const std::vector<float>& h) {
        d.Upload(h.data(), head);
        d.Upload(h.data() + (N - tail), tail, N - tail);
    };
    const auto probe = [&](int k) {
        const float x = 4 * 3.905f + 0.2f * static_cast<float>(k % kPoints);
        Build_Probe_Wave_Rows(p, pr.data(), pi.data(), dk, dk, x, x, 1, reach);
        upload(waveRe, pr);
        upload(waveIm, pi);
        Gpu_Fft_2D_Forward_NN_Band(wave.re, wave.im, n, plan, reach);
    };
    const float tau = static_cast<float>(2.0 * point.sigma / static_cast<double>(N));
    // ms of one call of f (median of `reps` timed calls, each synchronised).
    const auto time = [&](int reps, auto&& f) {
        std::vector<double> t;
        for (int k = 0; k < reps; ++k) {
            const auto a = Clock::now();
            f(k);
            gpuDeviceSynchronize();
            t.push_back(Ms(a, Clock::now()));
        }
        return Median(t);
    };
    std::map<std::string, double> ms;
    for (auto _ : state) {
        probe(0);
        ms["pair"] = time(7, [&](int) {
            Gpu_Fft_2D_Forward(wave.re, wave.im, n, n, plan);
            Gpu_Fft_2D_Inverse(wave.re, wave.im, n, n, plan);
        });
        ms["fwd"] = time(7, [&](int) { Gpu_Fft_2D_Forward(wave.re, wave.im, n, n, plan); });
        ms["inv"] = time(7, [&](int) { Gpu_Fft_2D_Inverse(wave.re, wave.im, n, n, plan); });
        probe(0);
        ms["tds_trans"] = time(kSlices, [&](int s) {
            const std::size_t off = static_cast<std::size_t>(s) * N;
            Launch_Calc_STEM_Intens_TDS_Transmit(b.tdsSum, b.tdsSlices, wave.re, wave.im, b.absPot, tau,
                                                 static_cast<int>(off), 0, s * kPoints, static_cast<int>(N),
                                                 b.transRe + off, b.transIm + off);
        });
        ms["detector"] = time(kSlices, [&](int s) {
            Launch_Calc_STEM_Intens(b.adfSlices, b.scratch, wave.re, wave.im, 1.0f, b.detectorPixels,
                                    b.detectorPixelCount, s * kPoints);
        });
        ms["det_prop"] = time(kSlices, [&](int s) {
            Launch_Calc_STEM_Intens_Propagate(b.adfSlices, b.scratch, wave.re, wave.im, 1.0f, b.detectorPixels,
                                              b.detectorPixelCount, s * kPoints, wave.propRe, wave.propIm,
                                              static_cast<int>(N));
        });
        ms["propagate"] = time(kSlices, [&](int) {
            Launch_Multiple_Ph_or_Pr_Rev(wave.re, wave.im, wave.propRe, wave.propIm, n, n);
        });
        ms["probe"] = time(5, probe);
        // The exit wave's slice steps (Cluster Image Calc): the phase grating
        // and the forward transform, the propagator and the inverse, as
        // separate passes and in the transforms' first passes.
        for (int k = 0; k < 2; ++k) {
            Gpu_Fft_2D_SetProductFusion(k == 0);
            const bool fused = Gpu_Fft_2D_ProductFused();
            ms[fused ? "exit_slice_fused" : "exit_slice_separate"] = time(kSlices, [&](int s) {
                const float* V = b.absPot + static_cast<std::size_t>(s) * N;
                if (fused) {
                    Fft2DInputProduct g;
                    g.grating = V;
                    g.sigma = 40.0f;
                    Gpu_Fft_2D_Forward_Product(wave.re, wave.im, n, n, plan, g);
                    Gpu_Fft_2D_Inverse_Product(wave.re, wave.im, n, n, plan,
                                               Fft2DInputProduct{wave.propRe, wave.propIm});
                } else {
                    Launch_Calc_PhaseGrating(V, wave.re, wave.im, 40.0f, n, n);
                    Gpu_Fft_2D_Forward(wave.re, wave.im, n, n, plan);
                    Launch_Multiple_Ph_or_Pr_Rev(wave.re, wave.im, wave.propRe, wave.propIm, n, n);
                    Gpu_Fft_2D_Inverse(wave.re, wave.im, n, n, plan);
                }
            });
        }
        Gpu_Fft_2D_SetProductFusion(true);
        // A point as the scan runs it, each step timed where it runs (the
        // stacks stream from memory as in a scan).
        std::map<std::string, std::vector<double>> steps;
        for (int k = 0; k < 15; ++k) {
            Gpu_Fft_2D_SetProductFusion(k % 3 != 1);
            const bool stepped = k % 3 == 2;
            std::map<std::string, double> acc;
            auto a = Clock::now();
            const auto lap = [&](const char* what) {
                const auto t = Clock::now();
                acc[what] += Ms(a, t);
                a = t;
            };
            probe(k);
            lap("in_point_probe");
            for (int s = 0; s < kSlices; ++s) {
                const std::size_t off = static_cast<std::size_t>(s) * N;
                if (stepped) {
                    // As the scan runs them with propagation steps: the rows
                    // of the previous step's inverse, the thermal-diffuse sum,
                    // the transmission and the forward rows in one pass, the
                    // columns there and back with the detector sum and the
                    // propagator in another (the last slice: the columns
                    // forward and the detector sum).
                    Fft2DInputProduct t{b.transRe + off, b.transIm + off, b.absPot + off, tau, b.tdsSum,
                                        b.tdsSlices + s * kPoints};
                    t.inverseRowsFirst = s > 0;
                    if (s < kSlices - 1) {
                        Fft2DInputProduct prop{wave.propRe, wave.propIm};
                        prop.list = b.detectorByColumn;
                        prop.listCount = b.detectorPixelCount;
                        prop.listScale = 1.0f;
                        prop.listSum = b.adfSlices + s * kPoints;
                        prop.columns = b.columnsRead;
                        prop.rowsLeft = true;
                        Gpu_Fft_2D_Forward_Propagate_Inverse(wave.re, wave.im, n, n, plan, t, prop);
                        lap("in_point_step_slice");
                    } else {
                        Gpu_Fft_2D_Forward_Product(wave.re, wave.im, n, n, plan, t);
                        Launch_Calc_STEM_Intens(b.adfSlices, b.scratch, wave.re, wave.im, 1.0f, b.detectorPixels,
                                                b.detectorPixelCount, s * kPoints);
                        lap("in_point_step_last_slice");
                    }
                    continue;
                }
                if (Gpu_Fft_2D_ProductFused()) {
                    // As the scan runs them: the products in the transforms.
                    Fft2DInputProduct t{b.transRe + off, b.transIm + off, b.absPot + off, tau, b.tdsSum,
                                        b.tdsSlices + s * kPoints};
                    Gpu_Fft_2D_Forward_Product(wave.re, wave.im, n, n, plan, t);
                    lap("in_point_fused_tds_trans_fwd");
                    if (s < kSlices - 1) {
                        Launch_Calc_STEM_Intens_Propagate_Inverse(b.adfSlices, b.scratch, wave.re, wave.im, 1.0f,
                                                                  b.detectorPixels, b.detectorPixelCount, true,
                                                                  s * kPoints, wave.propRe, wave.propIm, n, n, plan);
                        lap("in_point_fused_det_prop_inv");
                    } else {
                        Launch_Calc_STEM_Intens(b.adfSlices, b.scratch, wave.re, wave.im, 1.0f, b.detectorPixels,
                                                b.detectorPixelCount, s * kPoints);
                        lap("in_point_fused_last_detector");
                    }
                    continue;
                }
                Launch_Calc_STEM_Intens_TDS_Transmit(b.tdsSum, b.tdsSlices, wave.re, wave.im, b.absPot, tau,
                                                     static_cast<int>(off), 0, s * kPoints, static_cast<int>(N),
                                                     b.transRe + off, b.transIm + off);
                lap("in_point_tds_trans");
                Gpu_Fft_2D_Forward(wave.re, wave.im, n, n, plan);
                lap("in_point_fwd");
                if (s < kSlices - 1) {
                    Launch_Calc_STEM_Intens_Propagate(b.adfSlices, b.scratch, wave.re, wave.im, 1.0f,
                                                      b.detectorPixels, b.detectorPixelCount, s * kPoints,
                                                      wave.propRe, wave.propIm, static_cast<int>(N));
                    lap("in_point_det_prop");
                    Gpu_Fft_2D_Inverse(wave.re, wave.im, n, n, plan);
                    lap("in_point_inv");
                } else {
                    Launch_Calc_STEM_Intens(b.adfSlices, b.scratch, wave.re, wave.im, 1.0f, b.detectorPixels,
                                            b.detectorPixelCount, s * kPoints);
                    lap("in_point_det_prop");
                }
            }
            for (const auto& [what, v] : acc) {
                const std::string name = what == "in_point_probe" && stepped ? "in_point_step_probe" : what;
                steps[name].push_back(v / (what == std::string("in_point_probe") ? 1 : kSlices));
            }
        }
        Gpu_Fft_2D_SetProductFusion(true);
        for (const auto& [what, v] : steps)
            ms[what] = Median(v);
        ms["point"] = time(5, [&](int k) {
            probe(k);
            point.p = k % kPoints;
            PropagateStemProbeOnDevice(wave, b, point, 1.0, kSlices);
        });
        // Each point against the FFT pairs just before and just after it,
        // so that a load that changes during the run weighs on both sides:
        // as the scan runs it (propagation steps), with the products in the
        // transforms' first passes but no steps, and with the products as
        // separate passes, in turn.
        std::vector<double> pointRatios, noStepRatios, separateRatios;
        for (int k = 0; k < 45; ++k) {
            const int mode = k % 3;
            const bool fused = mode != 2;
            Gpu_Fft_2D_SetProductFusion(fused);
            const double before = time(1, [&](int) {
                Gpu_Fft_2D_Forward(wave.re, wave.im, n, n, plan);
                Gpu_Fft_2D_Inverse(wave.re, wave.im, n, n, plan);
            });
            const double pt = time(1, [&](int) {
                probe(k);
                point.p = k % kPoints;
                PropagateStemProbeOnDevice(wave, mode == 0 ? b : noSteps, point, 1.0, kSlices);
            });
            const double after = time(1, [&](int) {
                Gpu_Fft_2D_Forward(wave.re, wave.im, n, n, plan);
                Gpu_Fft_2D_Inverse(wave.re, wave.im, n, n, plan);
            });
            (mode == 0 ? pointRatios : mode == 1 ? noStepRatios : separateRatios)
                .push_back(pt / (0.5 * (before + after)));
        }
        Gpu_Fft_2D_SetProductFusion(true);
        Ratios()["point_vs_adjacent_pairs"].push_back(Median(pointRatios));
        Ratios()["point_no_steps_vs_adjacent_pairs"].push_back(Median(noStepRatios));
        Ratios()["point_separate_products_vs_adjacent_pairs"].push_back(Median(separateRatios));
    }
    const double pair = ms["pair"];
    for (const auto& [name, v] : ms) {
        state.counters[name + "_ms"] = v;
        if (name != "pair")
            Ratios()[name].push_back(v / pair);
    }
    state.counters["detector_pixels"] = b.detectorPixelCount;
    ReleaseGpuDeviceTable(table);
}

} // namespace

BENCHMARK(BM_StemPointParts)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    bench_support::MedianTable reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf("\nIn 1024^2 FFT pairs (median over the repetitions):\n");
    double perSlice = 0.0;
    for (const auto& [name, v] : Ratios()) {
        const double m = Median(v);
        std::printf("  %-10s %7.3f%s\n", name.c_str(), m,
                    name.find("point") == 0 || name.find("probe") != std::string::npos ? "  per point" : "  per slice");
        if (name == "tds_trans" || name == "det_prop" || name == "fwd" || name == "inv")
            perSlice += m;
    }
    std::printf("  slice sum  %7.3f  per slice; x %d slices + probe = %.2f per point\n", perSlice, kSlices,
                perSlice * kSlices + Median(Ratios()["probe"]));
    double fused = 0.0;
    for (const char* step : {"in_point_fused_tds_trans_fwd", "in_point_fused_det_prop_inv",
                             "in_point_fused_last_detector"})
        fused += Median(Ratios()[step]);
    std::printf("  fused steps in points  %7.3f  per slice\n", fused);
    std::printf("  propagation steps in points  %7.3f  per slice\n",
                Median(Ratios()["in_point_step_slice"]) + Median(Ratios()["in_point_step_last_slice"]));
    return 0;
}
