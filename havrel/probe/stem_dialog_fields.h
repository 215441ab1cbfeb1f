#pragma once
// The values of the STEM panel (CSTEMdlg) as plain data, and the rules that
// work on them without a window: the mouse-wheel table, the default scan
// points, the detector limit of the probe grid, the scan origin, the scan
// steps, the centring of the scan area and the slice-thickness floor. The
// panel exchanges these fields with its controls; the beam simulator and
// its runs read them. No Qt.
#include <cstdint>
#include <string>

// The message shown when the inner detector radius lies beyond the largest
// scattering angle the probe grid represents.
inline constexpr const char* kDetectorExceedsMessage =
    "Detector size exseeds the maximum k value used in calculation!!\r inner size will be changed  automatically";
// A scan with no points: refused before the scan area is divided by them.
inline constexpr const char* kNoScanPointsMessage = "X pixels and Y pixels must be at least 1.";

struct StemDialogFields {
    int32_t m_reusePrpt = 0;         // "Reuse Prpt"
    double m_scanStartX = 0.0;       // entrance beam position / scan corner (A), from the cell centre
    double m_scanStartY = 0.0;
    float m_dz = 5.0f;               // "Slice dz (A)"
    double m_bright = 1.0;           // "Bright"
    int32_t m_window = -1;           // shown cluster window of the simulator, -1 none
    float m_inner = 25.0f;           // detector radii (mrad)
    float m_outer = 30.0f;
    int32_t m_pixelsX = 40;          // scan points
    int32_t m_pixelsY = 40;
    int32_t m_pageKind = 0;          // 0 "CBD", 1 "Elastic", 2 "rPt (v)", 3 "i pt (v)", 4 "TDS", 5 "STEM(E+T)"
    double m_scanAreaX = 3.96;       // scan area (A)
    double m_scanAreaY = 3.96;
    double m_mag = 1.0;              // "Mag"
    double m_tiltAmp = 0.0;          // specimen tilt (mrad)
    double m_tiltAzm = 0.0;          // (degrees)
    int32_t m_dispSqrt = 0;          // "Disp sqrt"
    int32_t m_showScanArea = 1;      // "Show scan area on 3D crystal viewer"
    int32_t m_imaxLock = 0;          // "Imax Lock"
    double m_offAxisX = 0.0;         // detector centre shift (mrad)
    double m_offAxisY = 0.0;
    int32_t m_poolIntensity = 0;     // "Pool beam Intensity at each slice"
    int32_t m_recipAp = 0;           // "Reciprocal Ap": 0 "  1", 1 " 1/2", 2 " 2/3"
    int32_t m_imageEverySlice = 1;   // "Image evry slice" (exchanged only)
    int32_t m_recordCbd = 1;         // "Record CBD at each slice"
    int32_t m_showDetector = 1;      // "Show STEM Detector "
    int32_t m_convoluteGauss = 1;    // "Convolute Gauss beam size"
    int32_t m_iteration = 5;         // "Iteration  =": frozen-phonon configurations

    // Not exchanged with controls.
    int32_t m_focusField = 0;        // wheel target: code 1..12 of the numeric edits, 0 none
    double m_lockedBeamMax = 1.0;    // display maximum of the simulator view's lock
};

// The ranges the panel checks when it reads its controls.
struct StemFieldRange {
    double min, max;
};
namespace stem_ranges {
inline constexpr StemFieldRange kScanStart{-10000.0, 10000.0};
inline constexpr StemFieldRange kDz{0.001, 10000.0};
inline constexpr StemFieldRange kBright{0.0, 1e6};
inline constexpr StemFieldRange kWindow{-1.0, 20.0};
inline constexpr StemFieldRange kInner{0.0, 2000.0};
inline constexpr StemFieldRange kOuter{0.0, 4000.0};
inline constexpr StemFieldRange kPixels{0.0, 2048.0};
inline constexpr StemFieldRange kScanArea{1.0, 10000.0};
inline constexpr StemFieldRange kMag{0.1, 20.0};
inline constexpr StemFieldRange kTiltAmp{-200.0, 200.0};
inline constexpr StemFieldRange kTiltAzm{-360.0, 360.0};
inline constexpr StemFieldRange kIteration{1.0, 100.0};
} // namespace stem_ranges

// The fraction of the reciprocal grid that "Reciprocal Ap" chooses: 1, 0.5
// or 0.6666667.
float Reciprocal_Aperture_Fraction(int recipAp);

// What the panel does after a wheel step.
enum class StemWheelAfter {
    Nothing,       // no field has the focus
    Controls,      // members to controls
    ScanArea,      // members to controls, then the scan marker when it is shown
    Redraw,        // members to controls, then "Redraw"
};
// One wheel turn of `delta` (120 per notch) on the field m_focusField names:
// scan start +0.1 A per notch, scan area +0.1 A, Bright +0.2 (0..1e6), Mag
// +0.2 (0.1..20), inner and outer +0.1 mrad (each at least 0, inner at most
// outer, outer at least inner), off-axis +0.1 mrad, scan points +1 per whole
// notch (integer division of the delta).
StemWheelAfter Stem_Wheel_Step(StemDialogFields& f, int delta);

// Default scan points for a probe grid of n pixels over a cell of a x b A:
// trunc(area n / (2 a)) per direction; a spacing below 0.1 A becomes
// trunc(2 area) points. Never fewer than 1 point; a cell or grid without
// size leaves the points as they are.
void Default_Scan_Points(StemDialogFields& f, int n, double a, double b);

// The largest scattering angle (mrad) that the probe grid represents:
// (float)(lambda n) / L / 2 * 1000, L the larger cell edge (A). 0 when L
// is not positive.
double Detector_Limit_Mrad(float lambda, int n, double cellA, double cellB);
// Text of the "Max.detect.area (mrad) =" static: "%2.lf".
std::string Detector_Limit_Text(double kmax);
// True when the inner radius lies beyond kmax; it then becomes
// trunc(kmax) - 10 (never below 0).
bool Limit_Inner_Detector(StemDialogFields& f, double kmax);

// The entrance beam position / scan corner in cell coordinates:
// start + a/2, start + b/2, as floats.
void Get_Scan_Origin(const StemDialogFields& f, double a, double b, float& x, float& y);

// Scan steps: area / points. False (steps untouched) when a direction has
// fewer than 1 point.
bool Stem_Scan_Steps(const StemDialogFields& f, double& stepX, double& stepY);

// Centres the scan area on the cell centre: start = -trunc(area) / 2 in
// integer division towards zero.
void Centre_Scan_Area(StemDialogFields& f);

// Slice thickness floor of the runs: dz <= 0.1 A becomes 0.1 A.
void Apply_Dz_Floor(StemDialogFields& f);
