/*
 * Runs the image-control panel. A table of rows links each panel field to its edit box, its spin
 * control and its float or int member of ImageControlFields, with the steps and bounds that
 * SpinStep and WheelStep use. Apply_Image_Control moves the panel's values into the window's
 * optics, the diffraction record, the application settings and the cluster display links, selects
 * the aperture beams, forms the image and renders it. When a RunControl is given, ApplyUndo first
 * keeps everything that an apply, a thickness step or a series frame can change, so a stopped
 * formation is rolled back. SeedImageControl goes the other way, filling the panel from a window's
 * optics with the same unit factors inverted.
 */
#include "havrel/imaging/image_control.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>

#include "havrel/core/message_sink.h"
#include "havrel/core/text_format.h"
#include "havrel/gpu/kernel_launch.h"

namespace {

// The bound SpinStep applies after a step. ClampMag keeps 0.1..1000. Wrap360 takes off or adds a
// single 360 once the value passes ±360. Zero360 resets a value past ±360 to 0.
enum class SpinBound { None, ClampMag, Wrap360, Zero360 };
// What WheelStep does after rounding. WholeStep rows are int fields, which return before this is
// read, so for them it does nothing.
enum class After { None, ClampMag, Clamp360, TiltZero100, WholeZero360, Clamp60, Zero360, NonNegative, WholeStep };

// One panel field. In each row of kRows, either value points at a float member or whole points at
// an int member, and the other is null. spin and wheel steps are used normally and their Coarse
// variants while m_coarse is set.
struct FieldRow {
    int code;
    int editId;
    int spinId;  // 0: none
    float ImageControlFields::*value;
    int ImageControlFields::*whole;  // the two shift fields
    float spin, spinCoarse;
    SpinBound bound;
    float wheel, wheelCoarse;
    // True: the wheel delta is divided by 120 as a real number, so 60 is half a notch. False:
    // integer division drops partial turns, so 60 gives 0 notches.
    bool realNotches;
    int decimals;  // the wheel's rounding; -1 none
    After after;
};

using F = ImageControlFields;
// Passed as decimals, this makes RoundTo return the value unrounded.
constexpr int kNoRound = -1;

// In focus order (code = index + 1).
const FieldRow kRows[] = {
    {kFieldDf, 1016, 1679, &F::m_df, nullptr, 1, 10, SpinBound::None, 1, 10, true, 2, After::None},
    {kFieldAlpha, 1021, 1681, &F::m_alpha, nullptr, 0.01f, 0.05f, SpinBound::None, 0.01f, 0.05f, true, 2, After::None},
    {kFieldDE, 1018, 1680, &F::m_dE, nullptr, 0.01f, 0.05f, SpinBound::None, 0.01f, 0.05f, true, 2, After::None},
    {kFieldMag, 1225, 1682, &F::m_mag, nullptr, 1, 1, SpinBound::ClampMag, 1, 1, true, 1, After::ClampMag},
    {kFieldCs, 1014, 1683, &F::m_Cs, nullptr, 0.001f, 0.005f, SpinBound::None, 0.001f, 0.005f, false, 4, After::None},
    {kFieldCc, 1015, 1684, &F::m_Cc, nullptr, 0.01f, 0.05f, SpinBound::None, 0.01f, 0.05f, false, 2, After::None},
    {kFieldC5, 1203, 1685, &F::m_C5, nullptr, 0.1f, 0.5f, SpinBound::None, 0.1f, 0.5f, false, 1, After::None},
    {kFieldAperture, 1488, 1686, &F::m_aperture, nullptr, 0.01f, 0.05f, SpinBound::None, 0.01f, 0.1f, false, 2, After::None},
    {kFieldA2az, 1147, 1687, &F::m_A2az, nullptr, 1, 5, SpinBound::Wrap360, 1, 5, false, kNoRound, After::Clamp360},
    {kFieldA2, 1154, 1688, &F::m_A2, nullptr, 1, 5, SpinBound::None, 1, 10, false, kNoRound, After::None},
    {kFieldA3az, 1148, 1691, &F::m_A3az, nullptr, 1, 5, SpinBound::Wrap360, 1, 5, false, kNoRound, After::Clamp360},
    {kFieldA3, 1160, 1692, &F::m_A3, nullptr, 0.01f, 0.05f, SpinBound::None, 0.01f, 0.05f, false, 2, After::None},
    {kFieldA4az, 1169, 1695, &F::m_A4az, nullptr, 1, 5, SpinBound::Zero360, 1, 5, false, kNoRound, After::Clamp360},
    {kFieldA4, 1172, 1696, &F::m_A4, nullptr, 0.2f, 1, SpinBound::None, 0.2f, 1, true, 1, After::None},
    {kFieldA5az, 1181, 1706, &F::m_A5az, nullptr, 1, 5, SpinBound::Zero360, 1, 5, true, kNoRound, After::Clamp360},
    {kFieldA5, 1184, 1707, &F::m_A5, nullptr, 0.01f, 0.1f, SpinBound::None, 0.01f, 0.1f, true, 2, After::None},
    {kFieldA6az, 1206, 1708, &F::m_A6az, nullptr, 1, 5, SpinBound::Zero360, 1, 5, true, kNoRound, After::Clamp360},
    {kFieldA6, 1209, 1709, &F::m_A6, nullptr, 0.1f, 0.5f, SpinBound::None, 0.1f, 1, true, 1, After::None},
    {kFieldB2az, 1151, 1689, &F::m_B2az, nullptr, 1, 5, SpinBound::Wrap360, 1, 5, true, kNoRound, After::Clamp360},
    {kFieldB2, 1166, 1690, &F::m_B2, nullptr, 0.01f, 0.05f, SpinBound::None, 0.01f, 0.05f, true, 2, After::None},
    {kFieldS3az, 1175, 1697, &F::m_S3az, nullptr, 1, 5, SpinBound::Zero360, 1, 5, true, kNoRound, After::Clamp360},
    {kFieldS3, 1178, 1698, &F::m_S3, nullptr, 0.2f, 1, SpinBound::None, 0.2f, 1, true, 1, After::None},
    {kFieldD4az, 1193, 1699, &F::m_D4az, nullptr, 1, 5, SpinBound::Zero360, 1, 5, true, kNoRound, After::Clamp360},
    {kFieldD4, 1197, 1700, &F::m_D4, nullptr, 0.01f, 0.1f, SpinBound::None, 0.01f, 0.1f, false, 2, After::None},
    {kFieldB4az, 1187, 1701, &F::m_B4az, nullptr, 1, 5, SpinBound::Zero360, 1, 5, false, kNoRound, After::Clamp360},
    {kFieldB4, 1190, 1702, &F::m_B4, nullptr, 0.01f, 0.1f, SpinBound::None, 0.01f, 0.1f, false, 2, After::None},
    {kFieldPpPhase, 1473, 1710, &F::m_ppPhase, nullptr, 0.01f, 0.05f, SpinBound::None, 0.01f, 0.1f, false, 2, After::None},
    {kFieldPpRadius, 1475, 0, &F::m_ppRadius, nullptr, 0, 0, SpinBound::None, 0.1f, 0.5f, true, 1, After::None},
    {kFieldPpFringe, 1476, 0, &F::m_ppFringe, nullptr, 0, 0, SpinBound::None, 0.1f, 0.5f, true, 1, After::NonNegative},
    {kFieldPpFringeFactor, 1546, 0, &F::m_ppFringeFactor, nullptr, 0, 0, SpinBound::None, 0.1f, 0.5f, true, 1, After::None},
    {kFieldRotation, 1493, 1703, &F::m_rotation, nullptr, 1, 5, SpinBound::None, 0.1f, 0.1f, true, 1, After::None},
    {kFieldShiftX, 1532, 1704, nullptr, &F::m_shiftX, 2, 10, SpinBound::None, 1, 5, true, kNoRound, After::WholeStep},
    {kFieldShiftY, 1533, 1705, nullptr, &F::m_shiftY, 2, 10, SpinBound::None, 1, 5, true, kNoRound, After::WholeStep},
    {kFieldTilt, 1157, 1694, &F::m_tilt, nullptr, 0.1f, 0.5f, SpinBound::None, 0.1f, 0.5f, true, 2, After::TiltZero100},
    {kFieldTiltAz, 1152, 1693, &F::m_tiltAz, nullptr, 1, 5, SpinBound::Zero360, 1, 5, false, kNoRound, After::WholeZero360},
    {kFieldT6az, 1202, 1711, &F::m_T6az, nullptr, 1, 5, SpinBound::Zero360, 1, 5, true, kNoRound, After::Clamp360},
    {kFieldT6, 1219, 1712, &F::m_T6, nullptr, 0.1f, 0.5f, SpinBound::None, 0.1f, 1, false, kNoRound, After::None},
    {kFieldApMisalign, 1655, 1714, &F::m_apMisalign, nullptr, 0.1f, 0.5f, SpinBound::None, 0.1f, 1, false, 2, After::Clamp60},
    {kFieldApMisalignAz, 1656, 1713, &F::m_apMisalignAz, nullptr, 1, 5, SpinBound::Zero360, 1, 5, false, kNoRound, After::Zero360},
};
// Only the row count is checked here. RowOf still relies on row code - 1 holding that code, which
// is the table's order.
static_assert(sizeof(kRows) / sizeof(kRows[0]) == kFieldCount);

// Valid codes are 1..kFieldCount. 0 and any other value give null, which every caller treats as no
// field.
const FieldRow* RowOf(int code)
{
    if (code < 1 || code > kFieldCount)
        return nullptr;
    return &kRows[code - 1];
}

// v rounded half away from zero to `decimals` decimals.
float RoundTo(double v, int decimals)
{
    // kNoRound and non-finite values are returned as they are. Example: -0.125 with 2 decimals
    // gives -12.5, rounded away from zero to -13, so -0.13.
    if (decimals < 0 || !std::isfinite(v))
        return static_cast<float>(v);
    // s is 10^decimals, so v * s puts the last kept decimal in the units place before std::round.
    const double s = std::pow(10.0, decimals);
    return static_cast<float>(std::round(v * s) / s);
}

} // namespace

// Linear search of the table. 0 when no row has this edit id.
int FieldCodeOfEdit(int editId)
{
    for (const FieldRow& r : kRows)
        if (r.editId == editId)
            return r.code;
    return 0;
}

int EditIdOfField(int code)
{
    const FieldRow* r = RowOf(code);
    return r ? r->editId : 0;
}

// Rows without a spin control hold 0, so they are skipped. A query for id 0 then gives 0 instead
// of the first spinless row.
int FieldCodeOfSpin(int spinId)
{
    for (const FieldRow& r : kRows)
        if (r.spinId != 0 && r.spinId == spinId)
            return r.code;
    return 0;
}

int SpinIdOfField(int code)
{
    const FieldRow* r = RowOf(code);
    return r ? r->spinId : 0;
}

// Returns false, changing nothing, for an unknown code, a field without a spin control or a zero
// delta. Otherwise the field moves by the row's spin step and is bounded.
bool SpinStep(ImageControlFields& f, int code, int proposedDelta)
{
    const FieldRow* r = RowOf(code);
    if (!r || r->spinId == 0 || proposedDelta == 0)
        return false;
    const double step = f.m_coarse ? r->spinCoarse : r->spin;
    // The direction is inverted: a negative proposed delta raises the value. Example: Df with a
    // spin step of 1 and delta -1 goes up by 1; with m_coarse set it goes up by 10.
    const double signedStep = proposedDelta < 0 ? step : -step;
    if (r->whole) {
        // The shift fields add the step cast to int (2, or 10 when coarse) and take no bound.
        f.*(r->whole) += static_cast<int>(signedStep);
        return true;
    }
    float& v = f.*(r->value);
    double nv = static_cast<double>(v) + signedStep;
    switch (r->bound) {
    case SpinBound::None:
        break;
    case SpinBound::ClampMag:
        nv = std::clamp(nv, 0.1, 1000.0);
        break;
    // Only one 360 is removed or added. With steps of at most 5 this keeps values within ±360: 358
    // + 5 = 363 becomes 3, and -361 becomes -1.
    case SpinBound::Wrap360:
        if (nv > 360.0)
            nv -= 360.0;
        else if (nv < -360.0)
            nv += 360.0;
        break;
    // Example: 359 + 5 = 364 resets to 0, where Wrap360 would give 4.
    case SpinBound::Zero360:
        if (nv > 360.0 || nv < -360.0)
            nv = 0.0;
        break;
    }
    v = static_cast<float>(nv);
    return true;
}

// Acts on the field that m_focusField names; nothing happens when no field has focus. Every change
// is rounded to the row's decimals and then bounded.
void WheelStep(ImageControlFields& f, int delta, bool shift, bool ctrl, double lambda)
{
    const FieldRow* r = RowOf(f.m_focusField);
    if (!r)
        return;
    // Example: delta 60 gives 0.5 notches on a realNotches row and 0 on the others. With 0 notches
    // the value is still rounded and bounded below.
    const double notches = r->realNotches ? delta / 120.0 : static_cast<double>(delta / 120);
    double step = f.m_coarse ? r->wheelCoarse : r->wheel;
    // Once |C5| is 1000 or more, the step becomes 100 (1000 when coarse) in place of the row's
    // 0.1/0.5.
    if (r->code == kFieldC5 && std::fabs(f.m_C5) >= 1000.0f)
        step = f.m_coarse ? 1000.0 : 100.0;
    // Example for a shift: step 1 with half a notch gives trunc(0.5) = 0, so nothing moves; delta
    // -240 moves it by -2.
    if (r->whole) {
        // The step is truncated to a whole number before it is added.
        f.*(r->whole) += static_cast<int>(std::trunc(step * notches));
        return;
    }
    float& v = f.*(r->value);
    // Rounding comes before the bound, so a clamped value such as 360 is never rounded off again.
    double nv = RoundTo(static_cast<double>(v) + step * notches, r->decimals);
    switch (r->after) {
    case After::ClampMag:
        nv = std::clamp(nv, 0.1, 1000.0);
        break;
    case After::Clamp360:
        nv = std::clamp(nv, -360.0, 360.0);
        break;
    // Tilt past ±100 is reset to 0, not clamped.
    case After::TiltZero100:
        if (nv > 100.0 || nv < -100.0)
            nv = 0.0;
        break;
    // The tilt azimuth is truncated towards zero to whole degrees before its ±360 reset: 12.7
    // becomes 12.
    case After::WholeZero360:
        nv = std::trunc(nv);
        if (nv > 360.0 || nv < -360.0)
            nv = 0.0;
        break;
    case After::Clamp60:
        nv = std::clamp(nv, -60.0, 60.0);
        break;
    case After::Zero360:
        if (nv > 360.0 || nv < -360.0)
            nv = 0.0;
        break;
    case After::NonNegative:
        nv = std::max(nv, 0.0);
        break;
    case After::None:
    case After::WholeStep:
        break;
    }
    v = static_cast<float>(nv);
    // Shift with the wheel on defocus also sets Cs and C5 from the new defocus. Ctrl picks the
    // second formula.
    if (r->code == kFieldDf && shift)
        Set_Scherzer_Aberrations(f, f.m_df, ctrl, lambda);
}

// Sets Cs and C5 from defocus df and wavelength lambda, and overwrites both. Without ctrl, C5 is
// 0. A lambda that is not positive, including NaN, changes nothing. Example: df = -600, lambda =
// 0.02 gives Cs = 3·360000·1e-7/0.08 = 1.35.
void Set_Scherzer_Aberrations(ImageControlFields& f, float df, bool ctrl, double lambda)
{
    const float l = static_cast<float>(lambda);
    if (!(l > 0.0f))
        return;
    const double d = df;
    double cs = 0.0, c5 = 0.0;
    if (!ctrl) {
        cs = 3.0 * d * d * 1e-7 / (4.0 * l);
    } else {
        const double pi = 3.14159, k = 2.55f, c = 0.11f;
        cs = 2.0 * pi * d * d * 1e-7 / (k * k * l);
        c5 = c * 3.0 * pi * pi * d * d * d * 1e-7 / (k * k * k * static_cast<double>(l) * l);
    }
    // Cs takes the sign opposite to defocus; df = 0 gives Cs = 0.
    if (d > 0.0)
        cs = -cs;
    f.m_Cs = static_cast<float>(cs);
    f.m_C5 = static_cast<float>(c5);
}

// Only shifts of at least 2n, or at most -2n, are reduced. Positive ones land in [0, n) and
// negative ones in (-n, 0]. Smaller magnitudes stay as they are. With n = 256: 600 becomes 88, 300
// stays 300, -512 becomes 0. An n of 0 or less returns s unchanged.
int WrapShift(int s, int n)
{
    if (n <= 0)
        return s;
    if (s >= 2 * n)
        while (s >= n)
            s -= n;
    else if (s <= -2 * n)
        while (s <= -n)
            s += n;
    return s;
}

// "-" for a zero, negative or NaN aperture. Otherwise its reciprocal to four decimals: 0.5 gives
// "2.0000".
std::string ApertureSizeText(float aperture)
{
    if (!(aperture > 0.0f))
        return "-";
    return StrPrintf("%.4f", 1.0 / static_cast<double>(aperture));
}

// Up accepts an index in [0, count) and can reach count. Down goes no lower than 1. Example with
// count 5: 5 up fails, 1 down fails, -1 up fails.
bool StepThicknessIndex(int& index, int count, bool up)
{
    if (up) {
        if (index >= 0 && index < count) {
            ++index;
            return true;
        }
        return false;
    }
    if (index > 1) {
        --index;
        return true;
    }
    return false;
}

// The input points into d's wave vectors, so it is valid only while those vectors are not
// reassigned or resized. Elements 3..6 of clusterInfo become the four amorphous-layer values.
DiffractionWaveInput WaveInputOf(const DiffractionRecord& d)
{
    DiffractionWaveInput in;
    in.waveRe = d.waveRe.data();
    in.waveIm = d.waveIm.data();
    in.nx = d.nx;
    in.ny = d.ny;
    in.dx = d.axisX.step;
    in.dy = d.axisY.step;
    in.cosGammaStar = d.cosGammaStar;
    in.sinGammaStar = d.sinGammaStar;
    in.tem = d.tem;
    in.sigma = d.sigma;
    in.sliceThickness = d.sliceThickness;
    in.thickness = d.thickness;
    in.name = d.name;
    in.name2 = d.name2;
    in.isCluster = static_cast<int>(d.isCluster);
    std::copy(d.clusterInfo + 3, d.clusterInfo + 7, in.amorphousLayers);
    return in;
}

// Collects what RenderIntensity needs: the window's grid, rotation, magnification, shifts and
// display size, with the reciprocal lengths given by the caller.
ImageDisplayGeometry DisplayGeometryOf(const ImageWindowState& img, double aStar, double bStar)
{
    ImageDisplayGeometry g;
    g.nx = img.nx;
    g.ny = img.ny;
    g.aStar = aStar;
    g.bStar = bStar;
    g.cosGammaStar = img.optics.cosGammaStar;
    g.sinGammaStar = img.optics.sinGammaStar;
    g.rotationDeg = img.rotation;
    g.mag = img.mag;
    g.shiftX = img.shiftX;
    g.shiftY = img.shiftY;
    g.dispSize = img.dispSize;
    return g;
}

// The maximum intensity is found first, so the render can scale to it. The display is always reset
// to S x S zeros, and stays blank when the wave does not fill nx·ny or S is 0. A negative dispSize
// counts as 0.
void RenderImageWindow(ImageWindowState& img)
{
    Find_Max_Intensity(img);
    const std::size_t S = static_cast<std::size_t>(std::max(img.dispSize, 0));
    img.display.assign(S * S, 0);
    if (img.waveRe.size() != static_cast<std::size_t>(img.nx) * static_cast<std::size_t>(img.ny) || S == 0)
        return;
    RenderIntensity(DisplayGeometryOf(img, img.optics.aStar, img.optics.bStar), img.waveRe.data(), img.maxIntensity,
                    img.logDisplay, img.display.data(), img.dispSize);
}

namespace {

// Copies only the aberrations, tilt and phase plate. Cs, Cc, defocus, convergence and energy
// spread reach the optics through writeBack in Apply_Image_Control instead.
void PanelToOptics(const ImageControlFields& f, ImageControlValues& p)
{
    p.C5 = f.m_C5;
    p.A2 = f.m_A2;
    p.A2az = f.m_A2az;
    p.A3 = f.m_A3;
    p.A3az = f.m_A3az;
    p.A4 = f.m_A4;
    p.A4az = f.m_A4az;
    p.A5 = f.m_A5;
    p.A5az = f.m_A5az;
    p.A6 = f.m_A6;
    p.A6az = f.m_A6az;
    p.B2 = f.m_B2;
    p.B2az = f.m_B2az;
    p.S3 = f.m_S3;
    p.S3az = f.m_S3az;
    p.D4 = f.m_D4;
    p.D4az = f.m_D4az;
    p.B4 = f.m_B4;
    p.B4az = f.m_B4az;
    p.T6 = f.m_T6;
    p.T6az = f.m_T6az;
    p.tilt = f.m_tilt;
    p.tiltAz = f.m_tiltAz;
    p.ppOn = f.m_ppOn;
    p.ppPhase = f.m_ppPhase;
    p.ppRadius = f.m_ppRadius;
    p.ppFringe = f.m_ppFringe;
    p.ppFringeFactor = f.m_ppFringeFactor;
}

// Called after each change to defocus, thickness or names, so the title matches the image.
void UpdateTitle(ImageWindowState& img)
{
    img.title = ImageTitle(img.isCluster != 0, img.name, img.name2, img.optics.tem.defocus, img.thickness,
                           img.sliceThickness, img.optics.tem.accVoltage);
}

// Forms the image from the window's beams; on failure the image is blank.
bool FormImage(ImageWindowState& img, int cpuImaging, GpuDeviceTable& table, RunControl* control = nullptr)
{
    // A wave that does not match nx·ny is allocated again before formation. A non-zero cpuImaging
    // selects the CPU road.
    if (img.waveRe.size() != static_cast<std::size_t>(img.nx) * static_cast<std::size_t>(img.ny))
        img.AllocateWave();
    return Form_Image_Wave(img, cpuImaging != 0, table, control);
}

// Everything an apply, a thickness step or a series frame may change, kept
// before it so that an image formation stopped by the user leaves no trace:
// no half-made image, no value of the new one anywhere.
class ApplyUndo {
public:
    // `wave`: the record's wave and pattern too (a thickness step restores
    // another slice's wave into them).
    ApplyUndo(const ImageControlFields& f, const ImageWindowState& img, const ImageApplyTargets& t, bool wave)
        : f_(f), img_(img), wave_(wave)
    {
        // With wave false, only the record's scalar state is kept and Restore leaves its wave
        // vectors alone. Step_Thickness passes true because Restore_Wave_Copy replaces them.
        if (const DiffractionRecord* d = t.diffraction) {
            if (wave) {
                waveRe_ = d->waveRe;
                waveIm_ = d->waveIm;
                intensity_ = d->intensity;
            }
            sliceIndex_ = d->sliceIndex;
            propagations_ = d->propagations;
            thickness_ = d->thickness;
            patternMean_ = d->patternMean;
            patternMax_ = d->patternMax;
            patternMin_ = d->patternMin;
            caption_ = d->caption;
            tem_ = d->tem;
            geom_ = d->imageGeom;
        }
        // Null targets are skipped both here and in Restore.
        if (const DiffractionImagingState* s = t.imaging) {
            beams_ = s->beams;
            phasePlateActive_ = s->phasePlateActive;
        }
        if (const AppSettings* a = t.app) {
            appTem_ = a->tem;
            phasePlateRadius_ = a->phasePlateRadius;
            phasePlateFringe_ = a->phasePlateFringe;
            phasePlateOn_ = a->phasePlateOn;
            imageMag_ = a->imageMag;
            imageAberrations_ = a->imageAberrations;
            ctfAberrations_ = a->ctfAberrations;
            ctfImaging_ = a->ctfImaging;
            ctfPhasePlateOn_ = a->ctfPhasePlateOn;
        }
        // Each cluster link is kept only when its pointer is set.
        const ClusterDisplayLink& c = t.cluster;
        if (c.rotation)
            rotation_ = *c.rotation;
        if (c.shiftX)
            shiftX_ = *c.shiftX;
        if (c.shiftY)
            shiftY_ = *c.shiftY;
        if (c.dispMag)
            dispMag_ = *c.dispMag;
    }

    // Writes through the targets it is given. Given the targets it was built from, it puts back
    // exactly what was kept.
    void Restore(ImageControlFields& f, ImageWindowState& img, ImageApplyTargets& t) const
    {
        // The panel and the whole window state are copied back, which includes the beams, the
        // optics and the display.
        f = f_;
        img = img_;
        if (DiffractionRecord* d = t.diffraction) {
            if (wave_) {
                d->waveRe = waveRe_;
                d->waveIm = waveIm_;
                d->intensity = intensity_;
            }
            d->sliceIndex = sliceIndex_;
            d->propagations = propagations_;
            d->thickness = thickness_;
            d->patternMean = patternMean_;
            d->patternMax = patternMax_;
            d->patternMin = patternMin_;
            d->caption = caption_;
            d->tem = tem_;
            d->imageGeom = geom_;
        }
        if (DiffractionImagingState* s = t.imaging) {
            s->beams = beams_;
            s->phasePlateActive = phasePlateActive_;
        }
        if (AppSettings* a = t.app) {
            a->tem = appTem_;
            a->phasePlateRadius = phasePlateRadius_;
            a->phasePlateFringe = phasePlateFringe_;
            a->phasePlateOn = phasePlateOn_;
            a->imageMag = imageMag_;
            a->imageAberrations = imageAberrations_;
            a->ctfAberrations = ctfAberrations_;
            a->ctfImaging = ctfImaging_;
            a->ctfPhasePlateOn = ctfPhasePlateOn_;
        }
        const ClusterDisplayLink& c = t.cluster;
        if (c.rotation)
            *c.rotation = rotation_;
        if (c.shiftX)
            *c.shiftX = shiftX_;
        if (c.shiftY)
            *c.shiftY = shiftY_;
        if (c.dispMag)
            *c.dispMag = dispMag_;
    }

private:
    // Full copies of the panel and the window as they were at construction.
    ImageControlFields f_;
    ImageWindowState img_;
    bool wave_;
    std::vector<float> waveRe_, waveIm_, intensity_;
    // -1 and the zeros stay only when no record was present; Restore then has no record to write
    // them to.
    int sliceIndex_ = -1, propagations_ = -1;
    double thickness_ = 0.0, patternMean_ = 0.0, patternMax_ = 0.0, patternMin_ = 0.0;
    std::string caption_;
    TemCondition tem_{};
    ImageGeometry geom_{};
    ApertureBeams beams_;
    int phasePlateActive_ = 0;
    TemCondition appTem_{};
    decltype(AppSettings::phasePlateRadius) phasePlateRadius_{};
    decltype(AppSettings::phasePlateFringe) phasePlateFringe_{};
    decltype(AppSettings::phasePlateOn) phasePlateOn_{};
    double imageMag_ = 0.0;
    ImagingAberrations imageAberrations_{}, ctfAberrations_{};
    ImagingConstants ctfImaging_{};
    decltype(AppSettings::ctfPhasePlateOn) ctfPhasePlateOn_{};
    double rotation_ = 0.0, dispMag_ = 0.0;
    int shiftX_ = 0, shiftY_ = 0;
};

} // namespace

// Checks and normalizes the panel, writes it to every target, rebuilds the imaging constants,
// forms and renders the image. The result flags tell the caller which of the pattern, the cluster
// view and the dose need work.
ImageApplyResult Apply_Image_Control(ImageControlFields& f, ImageWindowState& img, ImageApplyTargets& t)
{
    ImageApplyResult res;
    // A watched apply can be stopped: what it changes is kept first.
    std::unique_ptr<ApplyUndo> undo;
    // Only a watched apply can be stopped, so only then are the changes kept first.
    if (t.control)
        undo = std::make_unique<ApplyUndo>(f, img, t, false);
    // The text is made before a bad aperture is set to 0; it reads "-" in both cases.
    f.m_apertureText = ApertureSizeText(f.m_aperture);
    // -1 marks that no dose has been applied; Apply_Dose sets it again afterwards.
    DoseApplied(img.optics.tem) = -1.0;
    ImageOptics& o = img.optics;
    DiffractionRecord* d = t.diffraction;
    // Negative and NaN apertures become 0.
    if (!(f.m_aperture > 0.0f))
        f.m_aperture = 0.0f;

    bool changed = false;
    // A change of misalignment forces beam selection and a pattern update even when the aperture
    // is the same.
    if (static_cast<double>(f.m_apMisalign) != o.tem.apertureShiftAmp) {
        o.tem.apertureShiftAmp = f.m_apMisalign;
        if (d)
            d->tem.apertureShiftAmp = f.m_apMisalign;
        changed = true;
    }
    // The direction is kept negated: a panel azimuth of 30 is stored as -30.
    if (-static_cast<double>(f.m_apMisalignAz) != o.tem.apertureShiftDir) {
        o.tem.apertureShiftDir = -static_cast<double>(f.m_apMisalignAz);
        if (d)
            d->tem.apertureShiftDir = o.tem.apertureShiftDir;
        changed = true;
    }
    // (compared in the panel's single precision: a seeded 0.9 is the same aperture)
    // Both image roads take the same beams: those inside the aperture, or
    // inside the grid's limit when the aperture reaches past it. The aperture
    // stays as the user set it, in the panel, the windows and the settings.
    if (d && t.imaging && d->GridSize() > 0 && d->waveRe.size() == d->GridSize() &&
        (f.m_aperture != static_cast<float>(o.tem.objAperture) || changed)) {
        // Beams are selected into the imaging state with the cut-off intensity and then copied
        // into the window. Only here does o.tem.objAperture take the panel's value, so a later
        // apply with the same aperture and no misalignment change skips selection.
        const DiffractionWaveInput in = WaveInputOf(*d);
        Select_Aperture_Beams(in, f.m_aperture, t.cutOffIntensity, t.imaging->beams);
        Copy_Beams_To_Image(in, t.imaging->beams, img.beams);
        o.tem.objAperture = f.m_aperture;
        res.beamsSelected = true;
    }
    // The record's aperture is compared on its own, so the pattern is marked changed even without
    // an imaging state.
    if (d && (f.m_aperture != static_cast<float>(d->tem.objAperture) || changed)) {
        d->tem.objAperture = f.m_aperture;
        res.patternChanged = true;
    }
    // A negative plate radius becomes 0 before the record and the settings take it.
    if (f.m_ppRadius < 0.0f)
        f.m_ppRadius = 0.0f;
    if (d) {
        d->tem.phasePlateR = f.m_ppRadius;
        d->tem.phasePlateF = f.m_ppFringe;
    }
    // Switching the phase plate on or off redraws the pattern.
    if (t.imaging && t.imaging->phasePlateActive != f.m_ppOn) {
        t.imaging->phasePlateActive = f.m_ppOn;
        res.patternChanged = true;
    }
    // While the plate is on, it is applied to the window's beams at every apply, once the record's
    // wave fills its grid.
    if (f.m_ppOn && d && d->waveRe.size() == d->GridSize()) {
        Apply_Phase_Plate(WaveInputOf(*d), o, img.beams, f.m_ppPhase, f.m_ppRadius, f.m_ppFringe, f.m_ppFringeFactor);
        res.patternChanged = true;
    }
    // Values below the small limits, negatives included, become 0, and the magnification is
    // clamped as the spin and wheel clamp it.
    if (f.m_dE < 1e-5f)
        f.m_dE = 0.0f;
    if (f.m_alpha < 1e-5f)
        f.m_alpha = 0.0f;
    f.m_mag = std::clamp(f.m_mag, 0.1f, 1000.0f);
    if (f.m_ppFringeFactor < 1e-6f)
        f.m_ppFringeFactor = 0.0f;

    // Panel units to condition units: Cs and Cc times 1e7 (Cs 1.2 becomes 1.2e7), convergence
    // divided by 1000 (0.5 becomes 0.0005). Defocus and energy spread are taken as they are.
    auto writeBack = [&](TemCondition& tem) {
        tem.cs = static_cast<double>(f.m_Cs) * 1e7;
        tem.cc = static_cast<double>(f.m_Cc) * 1e7;
        tem.defocus = f.m_df;
        tem.convergence = static_cast<double>(f.m_alpha) / 1000.0;
        tem.energySpread = f.m_dE;
    };
    writeBack(o.tem);
    if (t.app) {
        writeBack(t.app->tem);
        t.app->tem.objAperture = f.m_aperture;
        t.app->tem.phasePlateR = f.m_ppRadius;
        t.app->tem.phasePlateF = f.m_ppFringe;
        t.app->phasePlateRadius = f.m_ppRadius;
        t.app->phasePlateFringe = f.m_ppFringe;
        t.app->phasePlateOn = f.m_ppOn;
        t.app->imageMag = f.m_mag;
    }
    img.mag = f.m_mag;

    // Shifts are wrapped by the grid size before the panel and the image both take them.
    f.m_shiftX = WrapShift(f.m_shiftX, img.nx);
    f.m_shiftY = WrapShift(f.m_shiftY, img.ny);
    img.shiftX = f.m_shiftX;
    img.shiftY = f.m_shiftY;
    img.rotation = f.m_rotation;
    // Other display modes leave the log setting as it was.
    if (f.m_displayMode == 0 || f.m_displayMode == 1)
        img.logDisplay = f.m_displayMode;

    // Order matters. The plain aberrations are stored in the settings before the tilt-induced ones
    // are applied. The CTF copies are taken after the constants are prepared.
    PanelToOptics(f, img.panel);
    Load_Imaging_Conditions(o, img.panel);
    if (t.app)
        StoreImageAberrations(img, f.m_ppOn, *t.app);
    if (o.aberr.tilt != 0.0)
        Apply_Tilt_Induced_Aberrations(o.aberr);
    Prepare_Imaging_Constants(o);
    if (t.app)
        StoreCtfCopies(img, f.m_ppOn, *t.app);
    // With a lower amorphous layer, the focus terms use defocus minus its thickness. Example: df
    // -500 with a 50 layer gives -550.
    if (t.lowerAmorphousThickness > 0.0f)
        Set_Focus_Terms(o, o.aberr.df - static_cast<double>(t.lowerAmorphousThickness));

    // A rotation change redraws the pattern. Each cluster link that differs is updated and marks
    // the cluster view.
    if (d && d->imageGeom.rotation() != static_cast<double>(f.m_rotation)) {
        d->imageGeom.rotation() = f.m_rotation;
        res.patternChanged = true;
    }
    const ClusterDisplayLink& c = t.cluster;
    if (c.rotation && *c.rotation != static_cast<double>(f.m_rotation)) {
        *c.rotation = f.m_rotation;
        res.clusterChanged = true;
    }
    // The shifts are compared and written only when both pointers are set.
    if (c.shiftX && c.shiftY && (*c.shiftX != f.m_shiftX || *c.shiftY != f.m_shiftY)) {
        *c.shiftX = f.m_shiftX;
        *c.shiftY = f.m_shiftY;
        res.clusterChanged = true;
    }
    if (c.dispMag && *c.dispMag != img.mag) {
        *c.dispMag = img.mag;
        res.clusterChanged = true;
    }
    UpdateTitle(img);

    // The elapsed time covers image formation only, not the render.
    const auto start = std::chrono::steady_clock::now();
    // Without a device table no image is formed and imageValid keeps its default, but the window
    // is still rendered from its current wave.
    if (t.table) {
        RunStopSeen run(t.control);
        res.imageValid = FormImage(img, t.cpuImaging, *t.table, &run);
        // On a stop, everything kept is rolled back and only the stopped flag is returned; no
        // other flag of this apply survives.
        if (run.Stopped() && undo) {
            undo->Restore(f, img, t);
            ImageApplyResult stopped;
            stopped.stopped = true;
            return stopped;
        }
    }
    res.elapsedMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    RenderImageWindow(img);
    // The caller applies the dose when the panel asks for it to take effect.
    res.applyDose = f.m_takeEffect != 0;
    return res;
}

// Forms a pattern's first image into a slot of the imaging state, then fills that window from the
// record and the settings.
CalcImageOutcome FormFirstImage(DiffractionRecord& d, DiffractionImagingState& state, const AppSettings& app,
                                const ImagingAppInputs& inputs, GpuDeviceTable& table, RunControl* control)
{
    DiffractionWaveInput in = WaveInputOf(d);
    const CalcImageOutcome out = Calc_Image(in, state, inputs, table, control);
    // Stopped: the pattern's record and the windows stay as they were.
    if (out.stopped)
        return out;
    // Calc_Image may change the aperture and phase-plate values of in.tem; the record takes them
    // back.
    d.tem.phasePlateR = in.tem.phasePlateR;
    d.tem.phasePlateF = in.tem.phasePlateF;
    d.tem.objAperture = in.tem.objAperture;
    // A slot with no window returns the outcome with only the record updated, without title or
    // render.
    ImageWindowState* img = state.imageSlots.At(out.slot);
    if (!img)
        return out;
    // The window takes the Miller indices of the record's two axes.
    img->axisX[0] = d.axisX.h;
    img->axisX[1] = d.axisX.k;
    img->axisX[2] = d.axisX.l;
    img->axisY[0] = d.axisY.h;
    img->axisY[1] = d.axisY.k;
    img->axisY[2] = d.axisY.l;
    img->rotation = d.imageGeom.rotation();
    img->elements = d.elements;
    img->mag = app.imageMag;
    img->logDisplay = app.displayType;
    UpdateTitle(*img);
    RenderImageWindow(*img);
    return out;
}

// The inverse of PanelToOptics. The phase-plate values are narrowed to float for the panel.
void TakeWindowPanelValues(ImageControlFields& f, const ImageControlValues& p)
{
    f.m_C5 = p.C5;
    f.m_A2 = p.A2, f.m_A2az = p.A2az, f.m_A3 = p.A3, f.m_A3az = p.A3az, f.m_A4 = p.A4, f.m_A4az = p.A4az;
    f.m_A5 = p.A5, f.m_A5az = p.A5az, f.m_A6 = p.A6, f.m_A6az = p.A6az, f.m_B2 = p.B2, f.m_B2az = p.B2az;
    f.m_S3 = p.S3, f.m_S3az = p.S3az, f.m_D4 = p.D4, f.m_D4az = p.D4az, f.m_B4 = p.B4, f.m_B4az = p.B4az;
    f.m_T6 = p.T6, f.m_T6az = p.T6az, f.m_tilt = p.tilt, f.m_tiltAz = p.tiltAz;
    // The phase plate as the image flow took it from the application's
    // phase-plate settings.
    f.m_ppOn = p.ppOn;
    f.m_ppPhase = static_cast<float>(p.ppPhase);
    f.m_ppRadius = static_cast<float>(p.ppRadius);
    f.m_ppFringe = static_cast<float>(p.ppFringe);
    f.m_ppFringeFactor = static_cast<float>(p.ppFringeFactor);
}

namespace {

// A value as a field showing `scale` = 10^decimals steps per unit holds it:
// rounded to the nearest shown step. The stored values went through a float
// field once (1.3 mm as 12999999.5 A); truncating would take a step off at
// every seed and apply.
float ToShownDecimals(double v, double scale) { return static_cast<float>(std::round(v * scale) / scale); }

} // namespace

// Inverts writeBack's unit factors and rounds each value to the decimals its field shows: Cs,
// defocus and mag to 4; Cc, convergence and energy spread to 2. Example: convergence 0.0005 gives
// 0.5.
void SeedImageControl(ImageControlFields& f, const ImageWindowState& img)
{
    const TemCondition& tem = img.optics.tem;
    f.m_Cs = ToShownDecimals(tem.cs / 1e7, 10000.0);
    f.m_Cc = ToShownDecimals(tem.cc / 1e7, 100.0);
    f.m_df = ToShownDecimals(tem.defocus, 10000.0);
    f.m_alpha = ToShownDecimals(tem.convergence * 1000.0, 100.0);
    f.m_dE = ToShownDecimals(tem.energySpread, 100.0);
    f.m_mag = ToShownDecimals(img.mag, 10000.0);
    f.m_displayMode = img.logDisplay;
    // The aperture as it was set, in the field's single precision (it shows
    // six significant digits): 0.635 stays 0.635.
    f.m_aperture = static_cast<float>(tem.objAperture);
    f.m_apertureText = ApertureSizeText(f.m_aperture);
    f.m_rotation = static_cast<float>(img.rotation);
}

// Shows the thickness of the current slice and writes it to the record and the image.
void Show_Thickness(ImageControlFields& f, ImageWindowState& img, DiffractionRecord& d)
{
    if (d.sliceIndex < 0) {
        // A pattern without a current stored wave (a pattern of an n-Diff
        // series keeps none): its own thickness, in the text the image's
        // title prints it with; nothing of the record changes.
        f.m_thicknessText = ThicknessText(d.thickness);
        return;
    }
    // The thickness is the slice index times the slice thickness: index 3 with slices of 2.5 gives
    // 7.5.
    const double T = d.sliceIndex * d.sliceThickness;
    d.thickness = T;
    img.thickness = T;
    UpdateTitle(img);
    // The number the title and the pattern's caption show.
    f.m_thicknessText = ThicknessText(T);
    // Record i (slice index i + 1) is the wave after i propagations: the
    // caption's effective thickness is that of the pattern shown.
    if (d.propagations >= 0 && d.sliceIndex >= 1)
        d.propagations = d.sliceIndex - 1;
    d.MakeCaption();
}

bool NextThicknessIndex(const DiffractionRecord& d, bool up, int& index)
{
    // count is the smaller of sliceWaveCount (negative taken as 0) and both stored wave lists, so
    // stepping up never passes a stored wave.
    const int stored = static_cast<int>(std::min(d.sliceWaveRe.size(), d.sliceWaveIm.size()));
    const int count = std::min(std::max(d.sliceWaveCount, 0), stored);
    index = d.sliceIndex;
    return StepThicknessIndex(index, count, up);
}

// True when either direction can step; index is only scratch.
bool HasThicknessSteps(const DiffractionRecord& d)
{
    int index = 0;
    return NextThicknessIndex(d, false, index) || NextThicknessIndex(d, true, index);
}

// Returns false, changing nothing, without a record or a possible step. Otherwise moves one slice,
// restores that slice's wave and applies the panel again.
bool Step_Thickness(ImageControlFields& f, ImageWindowState& img, ImageApplyTargets& t, bool up,
                    ImageApplyResult* applied)
{
    DiffractionRecord* d = t.diffraction;
    int index = 0;
    if (!d || !NextThicknessIndex(*d, up, index))
        return false;
    std::unique_ptr<ApplyUndo> undo;
    // The wave is kept too, because Restore_Wave_Copy replaces it.
    if (t.control)
        undo = std::make_unique<ApplyUndo>(f, img, t, true);
    d->sliceIndex = index;
    Show_Thickness(f, img, *d);
    // The intensity is recomputed only when a stored wave was restored.
    if (d->Restore_Wave_Copy())
        d->CalcIntensity();
    // Zeroing both apertures makes Apply_Image_Control select beams again from the new wave
    // whenever the panel's aperture is not 0.
    img.optics.tem.objAperture = 0.0;
    d->tem.objAperture = 0.0;
    const ImageApplyResult r = Apply_Image_Control(f, img, t);
    // A stop inside the apply only rolls back what it kept itself. This outer restore also puts
    // back the wave, the slice index and the thickness set above.
    if (r.stopped && undo)
        undo->Restore(f, img, t);
    if (applied)
        *applied = r;
    return true;
}

// Also records the phase-plate state together with these aberrations.
void StoreImageAberrations(const ImageWindowState& img, int ppOn, AppSettings& app)
{
    app.imageAberrations = img.optics.aberr;
    app.ctfPhasePlateOn = ppOn;
}

void StoreCtfCopies(const ImageWindowState& img, int ppOn, AppSettings& app)
{
    app.ctfAberrations = img.optics.aberr;
    app.ctfImaging = img.optics.constants;
    app.ctfPhasePlateOn = ppOn;
    // With the plate off, the CTF copy's phasePlatePhase is set to 1.570795.
    if (!ppOn)
        app.ctfImaging.phasePlatePhase = 1.570795;
}

// Limits the dose from the display size and magnification, then adds noise to the display in
// place. A display that is empty or not dispSize² gives a default outcome, and the dose is not
// recorded.
DoseNoiseOutcome Apply_Dose(ImageControlFields& f, ImageWindowState& img)
{
    f.m_dose = static_cast<float>(Limit_Dose(f.m_dose, img.dispSize, img.dispSize, f.m_mag));
    const std::size_t n = static_cast<std::size_t>(std::max(img.dispSize, 0)) * static_cast<std::size_t>(std::max(img.dispSize, 0));
    if (img.display.size() != n || n == 0)
        return {};
    const DoseNoiseOutcome out = Apply_Dose_Noise(f.m_dose, img.mag, static_cast<double>(img.beams.zeroBeamIntensity),
                                                  img.display.data(), n);
    // Only a successful dose is recorded; the next apply resets it to -1.
    if (out.ok)
        DoseApplied(img.optics.tem) = out.doseUsed;
    return out;
}

// Forms one frame of a defocus series at defocus df, reusing the window's panel values. The undo
// is given an unused panel and targets holding only the record, so a stop restores the window and
// the record's state.
bool FormSeriesFrame(ImageWindowState& img, DiffractionRecord* d, double df, int cpuImaging, GpuDeviceTable& table,
                     RunControl* control, bool* stopped)
{
    if (stopped)
        *stopped = false;
    std::unique_ptr<ApplyUndo> undo;
    ImageControlFields unused;
    ImageApplyTargets targets;
    targets.diffraction = d;
    if (control)
        undo = std::make_unique<ApplyUndo>(unused, img, targets, false);
    ImageOptics& o = img.optics;
    o.tem.defocus = df;
    if (d)
        d->tem.defocus = df;
    Load_Imaging_Conditions(o, img.panel);
    if (o.aberr.tilt != 0.0)
        Apply_Tilt_Induced_Aberrations(o.aberr);
    Prepare_Imaging_Constants(o);
    DoseApplied(o.tem) = -1.0;
    UpdateTitle(img);
    RunStopSeen run(control);
    const bool ok = FormImage(img, cpuImaging, table, &run);
    // On a stop the frame is neither kept nor rendered and false is returned; without a stop, the
    // window is rendered even when formation failed.
    if (run.Stopped() && undo) {
        undo->Restore(unused, img, targets);
        if (stopped)
            *stopped = true;
        return false;
    }
    RenderImageWindow(img);
    return ok;
}
