#pragma once
#include "havrel/core/run_control.h"
// Image formation of an image window from its beam list: the phase plate,
// the coherent image on the CPU (each beam times its damped transfer factor,
// intensity = |transformed wave|^2) and the transmission-cross-coefficient
// (TCC) image through the TCC launchers (pair sum, then the real part of the
// transform). Also the two imaging kernels of a diffraction window's
// defocus series, which take the beams straight from its wave and release
// its beam list afterwards.
//
// The spectrum follows the program's transforms: an image spectrum is beam
// amplitude x exp(+i chi) x envelopes and becomes an image with the unscaled
// inverse transform (exp(-2 pi i k x / N)).
//
// TCC normalisation: the real part of the transformed pair sum is the
// image only when element 0 holds sum |psi|^2 once (the diagonal pairs a = b
// contribute |psi_a|^2 e^0 each); the launchers add 2 |psi_a|^2 there, so
// element 0 is overwritten with the summed beam intensity. With a flat
// amplitude list and no envelopes the TCC and coherent images then agree.

#include <cstdint>
#include <string>
#include <vector>

#include "havrel/gpu/runtime/gpu_device_table.h"
#include "havrel/gpu/structure_factors.h"
#include "havrel/gpu/runtime/gpu_runtime.h"
#include "havrel/imaging/beam_selection.h"
#include "havrel/imaging/wave_aberration.h"

// The beams used by one image window.
struct ImageBeams {
    std::vector<int> h, k;
    std::vector<float> g2, re, im;
    int count = 0;
    float zeroBeamIntensity = 0.0f;  // summed intensity of the beams inside the aperture
};

// The headless image window: what one image needs.
struct ImageWindowState {
    int isCluster = 0;
    int slot = -1;
    int nx = 0, ny = 0;
    int dispSize = 0;
    std::vector<float> waveRe, waveIm;  // spectrum; after image formation waveRe is the intensity
    double maxIntensity = 0.0;
    double sliceThickness = 0.0, thickness = 0.0;
    double sigma = 0.0;
    std::string name, name2;
    ImageOptics optics;
    ImageBeams beams;
    ImageControlValues panel;
    // What the last image formation took: the beams it imaged (those the
    // aperture chose) and, for a TCC image, the beam pairs a <= b its sum
    // went over, nb (nb + 1) / 2 (0 for a coherent image). Both 0 before an
    // image is formed and after one that failed or was stopped.
    int imagedBeams = 0;
    long long tccPairs = 0;
    // [0..2] cluster tilt amplitude, direction, rotation; [3] lower, [4] upper
    // amorphous-layer thickness; [5] amorphous B factor; [6] its density.
    float clusterInfo[7] = {0, 0, 0, 0, 0, 0, 0.95f};

    // Display: magnification (pixels per angstrom), 0 linear / 1 log, shift
    // (grid pixels), rotation (degrees) and the 8-bit display image
    // (dispSize rows of dispSize bytes, bottom-up).
    double mag = 1.0;
    int logDisplay = 0;
    int shiftX = 0, shiftY = 0;
    double rotation = 0.0;
    std::vector<uint8_t> display;
    // The image's two axes (h, k, l) and the copied site records of the atom
    // overlay; the overlay tables are built from them (image_display.h).
    int axisX[3] = {0, 0, 0}, axisY[3] = {0, 0, 0};
    SiteRecordCopy elements;
    std::string title;
    // The dose of the displayed noise is the last field of optics.tem
    // (DoseApplied, dose_noise.h).

    // Spectrum arrays of nx x ny floats (zeroed).
    void AllocateWave();
};

// Beam list of the diffraction window into the image window; the amplitudes
// come from the wave at the beams' wrapped positions.
void Copy_Beams_To_Image(const DiffractionWaveInput& in, const ApertureBeams& beams, ImageBeams& out);

// Rewrites the beam amplitudes from the diffraction window's wave with the
// plate's phase: P in units of pi, radius r and fringe width w in mrad,
// fringe factor f. Inside (g^2 <= 1e-6 r^2/lambda^2): x exp(i pi P); fringe
// (up to 1e-6 (r + w)^2/lambda^2): x exp(i pi P |1 - f|); outside unchanged.
void Apply_Phase_Plate(const DiffractionWaveInput& in, const ImageOptics& optics, ImageBeams& beams, double P,
                       double r, double w, double f);

inline constexpr const char* kAberrationOrderMessage = "TCC Calc. err. Break abflg";

// Coherent spectrum on the CPU (beam amplitude x damped transfer factor at
// each beam's position). An order outside 0..6 (which the flags never give)
// shows kAberrationOrderMessage and leaves the spectrum empty.
void Calc_Image_Cpu(ImageWindowState& img);
// Transforms the spectrum and leaves |wave|^2 in waveRe. False (spectrum
// state undefined, not an image) when the transform failed.
bool Wave_To_Intensity(ImageWindowState& img, GpuDeviceTable& table);

// TCC spectrum through the launchers (beam tilt, and the azimuthal family
// when higher aberrations are active); element 0 = zeroBeamIntensity. It
// takes every beam of the list, the same beams as the |Wave|2 road: pair
// differences beyond the grid's band wrap, as in the sampled |wave|^2.
// False, with the first failing call's error in *error, when an
// allocation, copy or launch failed: the spectrum is then not an image.
// `control` (may be null) is the run's: a check point before each block of
// pairs, the bar over the pairs. Stopped there, the result is false with
// *error gpuSuccess, and the spectrum is zeroed.
bool Calc_Image_Tcc_Gpu(ImageWindowState& img, gpuError_t* error = nullptr, RunControl* control = nullptr);
// Transforms the spectrum in place; the real part is the intensity.
bool Transform_Wave(ImageWindowState& img, GpuDeviceTable& table);

// maxIntensity = the largest value of waveRe, starting from 0.
void Find_Max_Intensity(ImageWindowState& img);

// Defocus-series kernels of the diffraction window (run after
// Select_Aperture_Beams and Copy_Beams_To_Image). Both release the beam
// list (its count too) when done.
// CPU: defocus, Cs and C5 with their envelopes, amplitudes from the wave.
void Calc_Image_Coherent(const DiffractionWaveInput& in, ApertureBeams& beams, ImageWindowState& img);
// GPU: the plain TCC family on the whole wave; element 0 = the aperture
// intensity. False (with the error) when a GPU call failed.
bool Calc_Image_Tcc_Gpu(const DiffractionWaveInput& in, ApertureBeams& beams, ImageWindowState& img,
                        gpuError_t* error = nullptr);
