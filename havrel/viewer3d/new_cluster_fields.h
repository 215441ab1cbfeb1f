#pragma once
// The New Cluster dialog's values besides the imaging unit, their limits,
// and the arithmetic of its imaging actions: the dose limit, the random
// orientations, the step plan of a turn and the names of a saved series.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct NewClusterFields {
    int32_t longitudinal = 0;   // "Perform Longitudal search"
    int32_t rotationStep = 1;   // 0 "1 deg.", 1 " 5 deg.", 2 "10 deg."
    float lowerThickness = 0.0f; // A, 0 .. 1e6
    float upperThickness = 0.0f; // A, 0 .. 1e6
    int32_t ice = 0;             // " Embedded in the Ice "
    float pitch = 2.0f;          // "exclucive pitch" (A), 0.1 .. 1e10
    float density = 0.95f;       // g/cm3, 0.1 .. 20
    std::string element = "O";   // at most 3 characters
    float bFactor = 2.0f;        // A^2, 0 .. 1e7
    int32_t randomCount = 180;   // 1 .. 100000000
    int32_t random = 0;          // "Rnadom calculation"
    int32_t shotNoise = 0;       // "Add shot noise"
    float dose = 0.0f;           // e/A2, 0 .. 5e8
    int32_t saveFormat = 0;      // 0 "BMP 8bit", 1 "Raw Float"
};

namespace new_cluster_limits {
struct Range {
    double min, max;
};
inline constexpr Range kThickness{0.0, 1e6};
inline constexpr Range kPitch{0.1, 1e10};
inline constexpr Range kDensity{0.1, 20.0};
inline constexpr Range kBFactor{0.0, 1e7};
inline constexpr Range kRandomCount{1.0, 100000000.0};
inline constexpr Range kDose{0.0, 5e8};
inline constexpr int kElementChars = 3;
} // namespace new_cluster_limits

// The dose lowered so that dose x N x N / (M x M) stays within 5.24288e8
// (N the image-window size in pixels, M the image magnification), then
// truncated to a whole number.
void Limit_Dose(float& dose, int N, double M);

// Tilt amplitude and direction, each (r / 32767 x 2 - 1) x 180 degrees with
// r a draw of `draw32767` (0 .. 32767).
void Random_Angles(const std::function<int()>& draw32767, double& amplitude, double& direction);

// The step series: the step in degrees (1, 5 or 10), the images of one
// turn (trunc(0.1 + 360 / step)) and the directions (1, or trunc(0.1 +
// 180 / step) with the longitudinal search).
struct StepPlan {
    double step = 5.0;
    int imagesPerTurn = 72;
    int directions = 1;
    int Total() const { return imagesPerTurn * directions; }
};
StepPlan Step_Plan(int rotationStep, int longitudinal);

// A saved series' base: the chosen path without its file name's own
// extension (a dot in a folder name plays no part; all of it when the file
// name has no extension).
std::string Series_Base_Name(const std::string& chosen);
// "_%05d_Amp_%.2lf_Dir_%.2lf_Rot_%.2lf" of image n and the cut orientation.
std::string Series_Suffix(int n, double tilt, double azimuth, double rot);

// What an image series the user stopped made, as the note at the mouse
// says it: "Stopped: 3 of 36 images formed and saved." ("formed." for a
// series that saves nothing; "Stopped: no image was formed or saved" when
// none was), followed by what the windows show when `shown` is not empty
// ("Stopped: 9 of 30 images formed and saved; the windows show the last of
// them.").
std::string Series_Stopped_Note(long long made, long long images, bool saved, const std::string& shown = {});

// The existing files a saved series of `count` images may replace, sorted:
// beside the chosen path, those named base + "_" + image number 0 .. count-1
// + "_Amp_" ... and ending in `extension` (".BMP", ".Raw") or ".txt". The
// angles in the names are known only as the series runs, so every file of
// such a number counts.
std::vector<std::string> Series_Files_Present(const std::string& chosen, int count, const std::string& extension);
