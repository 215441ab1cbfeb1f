#pragma once
// What the CBED and STEM runs do to their result record (a diffraction
// window's DiffractionRecord, result kind 2 or 3): per-slice sums of the
// current wave's intensity into the two accumulation tables, the list of
// grid pixels inside the annular detector (and its copy on the GPU), the
// statistics of a STEM image and the grey picture of a CBED pattern.
//
// The tables: slot i holds the sum for recorded slice i; table A in FFT
// order (zero frequency at pixel 0), table B the same sums with the zero
// frequency at the centre (row ny/2, column nx/2). The wave read is the
// record's waveRe, waveIm, which the propagation steps fill from the device
// just before. No Qt; the user-interface thread.
#include <cstdint>

#include "havrel/core/dib.h"
#include "havrel/gpu/device_array.h"
#include "havrel/imaging/diffraction_pattern.h"  // Round_Half_Away
#include "havrel/imaging/diffraction_record.h"

// Table A slot i += w |wave|^2 pixel by pixel (the intensity in single
// precision, the sum in double, stored as single). False, with nothing
// changed, when the slot has no buffer of the grid or the wave is missing.
bool Accumulate_Intensity(DiffractionRecord& d, int slot, double w);
// Table B slot i at row (r + ny/2) mod ny, column (c + nx/2) mod nx
// += (float)(w |wave(r, c)|^2). False as above.
bool Accumulate_Centred(DiffractionRecord& d, int slot, double w);

// The annular detector of the STEM panel.
struct DetectorAnnulus {
    float inner = 0.0f, outer = 0.0f;    // mrad
    double shiftX = 0.0, shiftY = 0.0;   // off-axis position (mrad)
};
// The storage indices (ascending) of every pixel whose angle u, v (mrad)
// from the detector centre lies on or between the two circles: with
// ax = lambda dx 1000, ay = lambda dy 1000 (dx, dy the record's axis steps,
// single precision) and the signed FFT indices h, k: u = h ax - cx,
// v = k ay - cy, inner^2 <= u^2 + v^2 <= outer^2. Replaces detectorPixels
// and detectorPixelCount.
void Build_Detector_Pixel_List(DiffractionRecord& d, const DetectorAnnulus& det, double lambda);
// The list as above, then a device copy of it in `device` (on the current
// device; an empty list leaves `device` empty). False, after the GPU
// failure message, when the allocation or the copy fails.
bool Upload_Detector_Mask(DiffractionRecord& d, const DetectorAnnulus& det, double lambda, DeviceArray<int>& device);

// The statistics of a w x h STEM image for the STEM dialog's image kind
// (1 "Elastic" entry 0, 4 "TDS" entry 1, 5 "STEM(E+T)" entry 2): maximum,
// minimum and mean of the data (an empty image gives 0, 0, 0); of a stopped
// scan (d.stemRun.wholeRows of h entries), of its whole lines only. Returns
// displayMax when it is positive, else the maximum. Another kind stores
// nothing and returns the maximum.
double Stem_Image_Stats(DiffractionRecord& d, const float* image, int w, int h, int kind, double displayMax);


// The STEM image renderers. The display image is W x H = nx x ny of the
// record; the w x h STEM image (stemWidth x stemHeight) is repeated
// periodically, sheared by the angle between the scan axes (gamma*) and
// centred: with v = z nx / 256, column step 1/v, row step
// ry = scanStep / (v sin gamma* scanPixel) and shear
// sh = (cos gamma* / (v sin gamma*)) / ry, output row r reads source row
// Round_Half_Away(ry (r - H/2)) + h/2 and output column c the source column
// Round_Half_Away(sh u + (c - W/2)/v) + w/2 (u the unreduced source row),
// both reduced into the image. The image of a stopped scan (d.stemRun.
// wholeRows of h entries) is not repeated: a pixel shows its value only
// where the unreduced source row and column lie inside the image and the
// row is a whole line, else 0, so that each whole line sits where the
// complete scan shows it and nothing else shows. A zoom, scan pixel,
// sin gamma* or image size that is not above 0 renders nothing (false).
// 8-bit: storage row r of `dib` (made W x H) = Round_Half_Away(s value)
// limited to 0..255.
bool Render_Stem_8bit(const DiffractionRecord& d, const float* image, double zoom, double scale, CDIB& dib);
// Floats (W x H), row H - 1 - r: the value.
bool Resample_Stem_Image(const DiffractionRecord& d, float* dest, const float* image, double zoom);
// 16-bit (W x H), row H - 1 - r: Round_Half_Away(s value) limited to 0..65535.
bool Render_Stem_16bit(const DiffractionRecord& d, uint16_t* dest, const float* image, double zoom, double scale);
// Zero-fill STEM image 1 or 2 when it is allocated.
void Clear_Stem_Image_1(DiffractionRecord& d);
void Clear_Stem_Image_2(DiffractionRecord& d);

// The centred pattern of table B slot `slot` as an 8-bit picture of
// side `side`: nearest-neighbour resampling of the nx x ny grid with the
// grey level 255 (I / Imax)^(1/4), so that the faint discs of a CBED
// pattern stay visible beside the direct one. False (dib untouched) when
// the slot is empty or side < 1.
bool Render_Centred_Pattern(const DiffractionRecord& d, int slot, int side, CDIB& dib);
