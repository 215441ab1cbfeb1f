#pragma once
// The illumination aberration function chi(k, phi) of the probe-forming
// lens, the ray deflection (its geometric gradient) and the Ronchigram traced
// with it through an amorphous specimen picture.
//
// chi = (2 pi / lambda) W(k lambda, phi) with the geometric aberration
//   W = df t^2/2 + C3 t^4/4 + C5 t^6/6 + A2 t^2/2 cos 2(phi - az)
//     + A3 t^3/3 cos 3() + B2 t^3/3 cos() + S3 t^4/4 cos 2() + A4 t^4/4 cos 4()
//     + B4 t^5/5 cos() + D4 t^5/5 cos 3() + A5 t^5/5 cos 5() + A6 t^6/6 cos 6()
//     + T6 t^7/7 cos 3()
// The deflection of the ray leaving at (kx, ky) is grad W at the angle
// lambda (kx, -ky): the Ronchigram's y runs against the phase's.
#include <filesystem>

#include "havrel/core/dib.h"
#include "havrel/probe/probe_parameters.h"

// Pixel size of the amorphous specimen picture (A).
constexpr float kAmorphousPixel = 0.075f;
// Its file, in the data folder.
constexpr const char* kAmorphousFileName = "Amorphous for Ronchi.bmp";

// chi in radians at (kx, ky) (1/A), k2 = kx^2 + ky^2, from the reduced record
// and the phase plate. Needs m_abr and m_noAberration current.
float Calc_Aberration_Phase(const ProbeParameters& p, float kx, float ky, float k2);
// The same with the defocus raised by df (A); the phase plate counts only
// while m_noAberration is 0.
float Calc_Aberration_Phase_Df(const ProbeParameters& p, float kx, float ky, float k2, float df);
// The displacement (A) in the specimen plane of the ray that leaves at
// (kx, ky): round terms always, the others while m_noAberration is 0.
void Calc_Ray_Deflection(const ProbeParameters& p, float kx, float ky, float k2, float* dx, float* dy);
// A displacement (A) as a pixel offset of a width x height picture of
// `pixel` A, shifted by the Ronchigram offset and wrapped periodically into
// [-(w/2), w/2); iy comes back raised by 1.
void Wrap_Into_Image(const ProbeParameters& p, float x, float y, int width, int height, int* ix, int* iy,
                     float pixel = kAmorphousPixel);

// The amorphous specimen of the Ronchigram, read once.
struct AmorphousSpecimen {
    CDIB dib;
    int loaded = 0;
    float pixel = kAmorphousPixel;
};
// Reads `path` into the specimen unless it is loaded. A file that cannot be
// opened shows "Can't open the File...."; one that opens but is no readable
// 8-bit BMP shows "Amorphous for Ronchi.bmp is not a readable 8-bit BMP
// image." Both leave the specimen unloaded and return false.
bool Load_Amorphous_Specimen(AmorphousSpecimen& specimen, const std::filesystem::path& path);
// Where the program keeps the picture: the data folder.
std::filesystem::path AmorphousSpecimenPath();

// Refreshes the aberration flags and traces the Ronchigram into `ronchi`,
// which is re-created at the specimen's size when it differs: the pixel
// (column W/2 + i, stored row H/2 - j) stands for the reciprocal vector
// (i, j) m_ronchiDk and shows the specimen pixel its ray lands on. The first
// stored row and column are not written. Returns false (nothing written)
// when the specimen is not loaded or the picture cannot be made.
bool Calc_Ronchigram(ProbeParameters& p, const AmorphousSpecimen& specimen, CDIB& ronchi);
// The same in parts: Begin_Ronchigram sizes `ronchi` and sets the
// aberration flags (false when the specimen is not loaded or the picture
// cannot be made); Calc_Ronchigram_Rows then traces the rows j0 <= j <
// j1 of the half height (each j fills four mirrored pixels per i, so
// every row from the centre out), and the rows 0 .. height / 2 together give
// what Calc_Ronchigram gives.
bool Begin_Ronchigram(ProbeParameters& p, const AmorphousSpecimen& specimen, CDIB& ronchi);
void Calc_Ronchigram_Rows(const ProbeParameters& p, const AmorphousSpecimen& specimen, CDIB& ronchi, int j0, int j1);
