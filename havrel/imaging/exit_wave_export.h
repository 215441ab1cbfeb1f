#pragma once
// "Save  Exit Wave TIFF (16 bit)" without its dialog: the exit wave that the
// diffraction window holds (the shown thickness, reciprocal space, before
// any imaging) brought to real space, split into its amplitude and the sine
// and cosine of its phase, each resampled in the image window's geometry and
// written as a 16-bit TIFF, with a side text of the extremes.
//
// A chosen name x.TIF gives x_amp_.TIF, x_sin_phase_.TIF, x_cos_phase_.TIF
// and x_EW.txt; the chosen file itself is not written.

#include <string>
#include <vector>

#include "havrel/gpu/runtime/gpu_device_table.h"
#include "havrel/imaging/image_export.h"

// The components of a real-space wave (n elements each), in single
// precision: a = sqrt(re^2 + im^2), cos = re / a, sin = im / a. Where a is 0
// the phase is undefined: sine and cosine are NaN, written as 0 and left out
// of the extremes.
struct ExitWaveParts {
    std::vector<float> amplitude, sine, cosine;
    ExitWaveExtremes extremes;
};
ExitWaveParts ExitWaveComponents(const std::vector<float>& re, const std::vector<float>& im);

// The wave (nx x ny, reciprocal space) into real space in place with the
// inverse transform (unscaled): the program's FFT for power-of-two sides
// 16..2048, the host's general-size FFT otherwise. False when the transform
// failed (reported).
bool ExitWaveToRealSpace(std::vector<float>& re, std::vector<float>& im, int nx, int ny, GpuDeviceTable& table);

// The file names of the export for the chosen path.
struct ExitWaveNames {
    std::string amplitude, sine, cosine, text;
};
ExitWaveNames ExitWaveFileNames(const std::string& chosenPath);

// The whole export: the wave (copies of waveRe, waveIm of nx x ny, the
// image window's grid) to real space, then the three images and the side
// text written together (Write_Export_Files): when one of the four cannot
// be written, none is replaced and one message names it. False, with
// nothing written, when the wave is not of the window's grid or its
// transform failed.
bool Export_Exit_Wave(const ImageWindowState& img, const std::vector<float>& waveRe, const std::vector<float>& waveIm,
                      const ConditionTextExtras& extras, const std::string& chosenPath, GpuDeviceTable& table);
