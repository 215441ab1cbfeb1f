#pragma once
// The focused probe in the object plane and its measures: the aperture
// function with the illumination aberrations, the chromatic focal spread
// (a weighted focal series on the GPU, or an envelope on the CPU), the
// Gaussian source image, and the statistics (FWHM, diameters enclosing
// given fractions of the current, total current), the profiles and the
// three display planes of the electron-beam simulator. Also the mapping of
// a CBED slice buffer into the third plane and the Gaussian source blur of
// STEM images. No Qt.
//
// Probe arrays are N x N in FFT order with the probe centre at element 0;
// the aperture amplitude is chosen so that the probe intensity sums to the
// current (nA).
#include <vector>

#include "havrel/gpu/runtime/gpu_device_table.h"
#include "havrel/probe/beam_arrays.h"
#include "havrel/probe/probe_parameters.h"

// The measures of the last probe.
struct BeamStatistics {
    float m_fwhm = 0.0f;  // A
    float m_d50 = 0.0f, m_d75 = 0.0f, m_d90 = 0.0f, m_d95 = 0.0f;  // A
    float m_totalCurrent = 0.0f;  // current inside r < N/2 (nA)
    float m_d59 = 0.0f;
};

// The grey scale of the probe and slice displays: the beam panel's
// "linear", "I(1/2)" and "I(1/4)".
enum BeamScaling : int { kScalingLinear = 0, kScalingSqrt = 1, kScalingFourthRoot = 2 };

// What the probe routines read of the beam panel.
struct BeamPanelChoices {
    int scaling = kScalingLinear;
    // "(1+2gU)/(1+gU)": the focal spread is scaled by (1 + V/511000)/(1 + V/1.022e6).
    int relativisticSpread = 0;
};

// Aperture amplitude A: A^2 N^2 is the share of the current falling on one
// aperture pixel's solid angle (1 when that would be 0).
float Beam_Amplitude(const ProbeParameters& p);

// The aperture function into m_waveRe, m_waveIm (the disc shifted by the
// tilt, the phase about the axis) and the aperture plane. The first form
// refreshes the aberration flags and uses the phase of
// Calc_Aberration_Phase; the second uses Calc_Aberration_Phase_Df for the
// defocus offset df (A) without refreshing the flags.
void Build_Beam_Wave(ProbeParameters& p, BeamArrays& a);
void Build_Beam_Wave_Df(const ProbeParameters& p, BeamArrays& a, float df);

// Focal spread D (A) of the chromatic path: Cc sqrt(2) (dE/V)/2.35, times
// the relativistic factor when chosen; the GPU path adds 0.001 A so that it
// is never 0.
float Focal_Spread(const ProbeParameters& p, const BeamPanelChoices& c, bool gpuPath);

// One pass of the GPU focal series: the defocus offset (A) and its weight.
struct FocalPass {
    float offset;
    float weight;
};
// The passes of the GPU path for m_ccSteps = n >= 1: the centre node twice
// at half weight, then +f and -f for f = 3D i/n, i = 1..n, weighted by the
// trapezoid rule over exp(-f^2/D^2). The weights are normalised to sum 1,
// so the probe carries exactly the current for every n.
std::vector<FocalPass> Focal_Series_Passes(const ProbeParameters& p, const BeamPanelChoices& c);

// Amplitude and phase along the centre row of the real-space wave
// (m_waveRe, m_waveIm), probe moved to the middle; phase = atan2(Im, Re).
void Calc_Complex_Cross_Section(const ProbeParameters& p, BeamArrays& a);

// The statistics of the intensity P (N x N, FFT order): total and maximum
// inside r < N/2, the FWHM along the first row (kept when the probe never
// falls to half within N/2), the line and radial profiles, the enclosed
// current and its diameters, and the probe plane. `roundUp` is the offset
// that puts a pixel at distance r into the enclosed-current bin
// (int)(r + roundUp): 0.99999 on the GPU path, 0.9999 on the CPU path.
// A fraction already held by the centre pixel gives diameter 0; one never
// reached within N/2 gives the last radius, N/2 - 1 pixels.
void Calc_Beam_Statistics(const ProbeParameters& p, const std::vector<float>& P, float roundUp,
                          const BeamPanelChoices& c, BeamArrays& a, BeamStatistics& s);

// The probe with the focal spread as an envelope on the intensity's
// spectrum (after Build_Beam_Wave): m_waveRe, m_waveIm become the real-space
// probe; `intensity` (when given) receives P. False, after the FFT's
// message, when the transform fails (the statistics are then unchanged).
bool Calc_Beam_Profile_CPU(ProbeParameters& p, BeamArrays& a, BeamStatistics& s, const BeamPanelChoices& c,
                           GpuDeviceTable& table, std::vector<float>* intensity = nullptr);
// The probe as a focal series on the current device (m_ccSteps passes on
// each side), with the source blur on the device. False, after
// "GPU memory over flow!!" or the calculation-failed message, when the
// device refuses an allocation, copy or launch.
bool Calc_Beam_Profile_GPU(ProbeParameters& p, BeamArrays& a, BeamStatistics& s, const BeamPanelChoices& c,
                           GpuDeviceTable& table, std::vector<float>* intensity = nullptr);
// "Calc Beam": the arrays for the grid, the GPU path when m_ccSteps is not
// 0, else the wave and the CPU path; then the probe current.
bool Calc_Beam(ProbeParameters& p, BeamArrays& a, BeamStatistics& s, const BeamPanelChoices& c,
               GpuDeviceTable& table);

// The source-size damping of a spectrum element at squared integer
// frequency q2: exp(-pi^2 0.36 d^2 dk^2 q2), the transform of a Gaussian of
// FWHM d.
float Source_Damping_Coefficient(const ProbeParameters& p);

// What the slice mapping reads of the run and of the STEM panel, and the
// maxima it leaves.
struct SliceMapping {
    float entranceX = 0.0f, entranceY = 0.0f;  // entrance beam position of the run (A)
    int imaxLock = 0;          // "Imax Lock"
    double lockedMax = 0.0;    // the STEM panel's locked maximum
    double lastMappedMax = 0.0;  // the application's last mapped maximum
};

// The source position (row-major index) of output pixel (r, c) of an n x n
// slice buffer with pixel sizes px, py, mapped to the display pixel m and
// shifted by the entrance position; wrapped periodically by a full modulo.
int Slice_Source_Index(int r, int c, int n, float px, float py, float m, float x0, float y0);

// Maps an n x n intensity buffer into the slice plane (re-created n x n when
// needed) with the panel's grey scale; sets m_pixel = max(px, py), the
// maxima of `mapping` and the line profile (the middle row of the buffer).
// Grey levels are clamped to 0..255. False for an empty buffer.
bool Map_Intensity_To_Display(ProbeParameters& p, BeamArrays& a, const float* buffer, float px, float py, int n,
                              const BeamPanelChoices& c, SliceMapping& mapping);
// The same resampling with the raw values (the raw export): n x n floats.
std::vector<float> Resample_Slice_Raw(const float* buffer, float px, float py, int n, float x0, float y0);

// Blurs an nx x ny image (pixel sizes px, py in A) with the Gaussian source
// image of FWHM `sourceFwhm` (variance 0.18 FWHM^2 per axis): a periodic
// convolution in real space with the sampled Gaussian normalised to a sum
// of 1 on each axis, so the image's sum is kept and a non-negative image
// stays non-negative. False for an empty image (nothing changed).
bool Gaussian_Blur_DFT(float* image, float px, float py, int nx, int ny, float sourceFwhm);
