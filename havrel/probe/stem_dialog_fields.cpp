/*
 * Helpers for the STEM dialog's fields. They handle the wheel adjusting the focused field, default
 * scan point counts, the detector angle limit and its text, clamping of the inner detector, the
 * scan origin and step sizes, centring of the scan area, and a lower limit on the slice thickness.
 */
#include "havrel/probe/stem_dialog_fields.h"

#include <algorithm>
#include <cmath>

#include "havrel/core/text_format.h"

// recipAp 1 gives 0.5, 2 gives 2/3, and any other value gives 1.
float Reciprocal_Aperture_Fraction(int recipAp)
{
    switch (recipAp) {
    case 1: return 0.5f;
    case 2: return 0.6666667f;
    default: return 1.0f;
    }
}

// Delta counts 120 per wheel notch. One notch up adds 0.1 to a scan start, scan area, detector
// angle or off-axis field, 0.2 to brightness or magnification, and 1 pixel. The return value tells
// the caller what to refresh.
StemWheelAfter Stem_Wheel_Step(StemDialogFields& f, int delta)
{
    const double d = static_cast<double>(delta);
    switch (f.m_focusField) {
    case 1:
        f.m_scanStartX += 0.1 * d / 120.0;
        return StemWheelAfter::ScanArea;
    case 2:
        f.m_scanStartY += 0.1 * d / 120.0;
        return StemWheelAfter::ScanArea;
    case 3:
        f.m_scanAreaX += d / 1200.0;
        return StemWheelAfter::ScanArea;
    case 4:
        f.m_scanAreaY += d / 1200.0;
        return StemWheelAfter::ScanArea;
    case 5:
        f.m_bright = std::clamp(f.m_bright + d / 600.0, 0.0, 1e6);
        return StemWheelAfter::Redraw;
    case 6:
        f.m_mag = std::clamp(f.m_mag + d / 600.0, 0.1, 20.0);
        return StemWheelAfter::Redraw;
    case 7:
        // Inner stays within 0 and the current outer value.
        f.m_inner = std::min(std::max(f.m_inner + static_cast<float>(d / 1200.0), 0.0f), f.m_outer);
        return StemWheelAfter::Redraw;
    case 8:
        // Outer stays at least 0 and at least the current inner value.
        f.m_outer = std::max(std::max(f.m_outer + static_cast<float>(d / 1200.0), 0.0f), f.m_inner);
        return StemWheelAfter::Redraw;
    case 9:
        f.m_offAxisX += d / 1200.0;
        return StemWheelAfter::Redraw;
    case 10:
        f.m_offAxisY += d / 1200.0;
        return StemWheelAfter::Redraw;
    case 11:
        // Integer division, so a delta of 60 adds nothing.
        f.m_pixelsX += delta / 120;
        return StemWheelAfter::Controls;
    case 12:
        f.m_pixelsY += delta / 120;
        return StemWheelAfter::Controls;
    default:
        return StemWheelAfter::Nothing;
    }
}

namespace {

// Scan points along one direction; `points` unchanged when the cell or
// grid has no size.
void DefaultPoints(int32_t& points, double area, int n, double edge)
{
    if (!(edge > 0.0) || n < 1 || !(area > 0.0) || !std::isfinite(area))
        return;
    // For example, area 20, n 256 and edge 40 give p = 64; 20 / 64 = 0.3125, so 64 points are
    // kept.
    const double p = std::min(area * n / (2.0 * edge), 1e9);
    int32_t count = static_cast<int32_t>(p);
    // With area 10, n 1024 and edge 10, p is 512 but the spacing 10 / 512 is below 0.1, so the
    // count becomes 20.
    if (count >= 1 && area / count < 0.1)
        count = static_cast<int32_t>(std::min(2.0 * area, 1e9));
    points = std::max(count, 1);
}

} // namespace

void Default_Scan_Points(StemDialogFields& f, int n, double a, double b)
{
    DefaultPoints(f.m_pixelsX, f.m_scanAreaX, n, a);
    DefaultPoints(f.m_pixelsY, f.m_scanAreaY, n, b);
}

double Detector_Limit_Mrad(float lambda, int n, double cellA, double cellB)
{
    const double l = std::max(cellA, cellB);
    if (!(l > 0.0))
        return 0.0;
    const float ln = lambda * static_cast<float>(n);
    // lambda * n / (2 l) in mrad; for example, 0.025 * 512 / 20 / 2 * 1000 = 320.
    return static_cast<double>(ln) * (1.0 / l) / 2.0 * 1000.0;
}

// A width of 2 with no decimals, so 320.4 is shown as "320".
std::string Detector_Limit_Text(double kmax) { return StrPrintf("%2.lf", kmax); }

bool Limit_Inner_Detector(StemDialogFields& f, double kmax)
{
    if (!(static_cast<double>(f.m_inner) > kmax))
        return false;
    // The limit is truncated and lowered by 10, never below 0: 320.7 gives 310, and 5 gives 0.
    f.m_inner = static_cast<float>(std::max(std::trunc(kmax) - 10.0, 0.0));
    return true;
}

void Get_Scan_Origin(const StemDialogFields& f, double a, double b, float& x, float& y)
{
    // The origin is the scan start shifted by half of each cell edge.
    x = static_cast<float>(f.m_scanStartX + a / 2.0);
    y = static_cast<float>(f.m_scanStartY + b / 2.0);
}

bool Stem_Scan_Steps(const StemDialogFields& f, double& stepX, double& stepY)
{
    if (f.m_pixelsX < 1 || f.m_pixelsY < 1)
        return false;
    stepX = f.m_scanAreaX / f.m_pixelsX;
    stepY = f.m_scanAreaY / f.m_pixelsY;
    return true;
}

void Centre_Scan_Area(StemDialogFields& f)
{
    auto centre = [](double area) {
        const double t = std::clamp(std::trunc(area), -2.0e9, 2.0e9);
        // Truncates, then halves toward zero: an area of 7.9 gives -7 / 2 = -3.
        return static_cast<double>(-static_cast<int32_t>(t) / 2);
    };
    f.m_scanStartX = centre(f.m_scanAreaX);
    f.m_scanStartY = centre(f.m_scanAreaY);
}

void Apply_Dz_Floor(StemDialogFields& f)
{
    // The negated test also replaces a NaN thickness with 0.1.
    if (!(f.m_dz > 0.1f))
        f.m_dz = 0.1f;
}
