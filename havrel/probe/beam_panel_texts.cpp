/*
 * Moves the beam panel's values between the texts_ map, keyed by control id, and a ProbeParameters
 * block plus the application's TEM settings. Show and Show_Beam_Parameters format block values
 * into texts. Apply and Apply_Parameters read texts leniently through LeadingDouble, write the
 * block, and finish with Reduce_Aberration_Coefficients. The Live_ handlers parse one field
 * strictly through ReadNumber, recompute what depends on it, and rewrite the affected texts.
 * Step_Wheel uses the kWheelRows table to step a text or a kept number. The free functions look up
 * the tables, format brightness, check a cluster cell and build the CR LF export texts.
 */
#include "havrel/probe/beam_panel_texts.h"

#include <cmath>
#include <limits>

#include "havrel/core/app_settings.h"
#include "havrel/core/crystal_model.h"
#include "havrel/core/leading_number.h"
#include "havrel/core/text_format.h"
#include "havrel/probe/probe_optics.h"

namespace {

// A field and the member it holds.
struct FieldMember {
    int field;
    // A pointer to member, so a single loop can read or write every aberration coefficient of the
    // block.
    float ProbeParameters::*member;
    // Picks "%.0lf" instead of "%.2lf" when Show formats the field.
    bool azimuth;
};

// 21 rows: each amplitude followed by its azimuth, with C5 last and without an azimuth. Show,
// Apply, SetPanelDefaults and Apply_Parameters all walk this same list.
constexpr FieldMember kAberrationFields[] = {
    {kFieldA2, &ProbeParameters::m_A2, false}, {kFieldA2Az, &ProbeParameters::m_A2Az, true},
    {kFieldA3, &ProbeParameters::m_A3, false}, {kFieldA3Az, &ProbeParameters::m_A3Az, true},
    {kFieldB2, &ProbeParameters::m_B2, false}, {kFieldB2Az, &ProbeParameters::m_B2Az, true},
    {kFieldS3, &ProbeParameters::m_S3, false}, {kFieldS3Az, &ProbeParameters::m_S3Az, true},
    {kFieldA4, &ProbeParameters::m_A4, false}, {kFieldA4Az, &ProbeParameters::m_A4Az, true},
    {kFieldA5, &ProbeParameters::m_A5, false}, {kFieldA5Az, &ProbeParameters::m_A5Az, true},
    {kFieldB4, &ProbeParameters::m_B4, false}, {kFieldB4Az, &ProbeParameters::m_B4Az, true},
    {kFieldD4, &ProbeParameters::m_D4, false}, {kFieldD4Az, &ProbeParameters::m_D4Az, true},
    {kFieldT6, &ProbeParameters::m_T6, false}, {kFieldT6Az, &ProbeParameters::m_T6Az, true},
    {kFieldA6, &ProbeParameters::m_A6, false}, {kFieldA6Az, &ProbeParameters::m_A6Az, true},
    {kFieldC5, &ProbeParameters::m_C5, false},
};

// An infinite bound makes that side of the clamp in Step_Wheel do nothing.
constexpr double kNoBound = std::numeric_limits<double>::infinity();

// Codes 32 to 35 are not used; 30 (brightness) has no step.
constexpr BeamWheelRow kWheelRows[] = {
    {1, kFieldDf, 5, "%.2lf", -kNoBound, kNoBound},
    {2, kFieldSourceFwhm, 0.1, "%.2lf", 0, kNoBound},
    {3, kFieldDE, 0.05, "%.2lf", 0, kNoBound},
    {4, kFieldPixel, 0.01, "%.5lf", 0.02, kNoBound},
    {5, kFieldCs, 0.001, "%.5lf", -kNoBound, kNoBound},
    {6, kFieldCc, 0.1, "%.2lf", -kNoBound, kNoBound},
    {7, kFieldC5, 0.1, "%.2lf", -kNoBound, kNoBound},
    {8, kFieldHalfAngle, 1, "%.2lf", -kNoBound, kNoBound},
    {9, kFieldA2Az, 5, "%.0lf", -kNoBound, kNoBound},
    {10, kFieldA2, 5, "%.2lf", -kNoBound, kNoBound},
    {11, kFieldA3Az, 5, "%.0lf", -kNoBound, kNoBound},
    {12, kFieldA3, 0.01, "%.2lf", -kNoBound, kNoBound},
    {13, kFieldA4Az, 2, "%.0lf", -kNoBound, kNoBound},
    {14, kFieldA4, 0.05, "%.2lf", -kNoBound, kNoBound},
    {15, kFieldA5Az, 1, "%.0lf", -kNoBound, kNoBound},
    {16, kFieldA5, 0.01, "%.2lf", -kNoBound, kNoBound},
    {17, kFieldA6Az, 1, "%.0lf", -kNoBound, kNoBound},
    {18, kFieldA6, 0.05, "%.2lf", -kNoBound, kNoBound},
    {19, kFieldB2Az, 5, "%.0lf", -kNoBound, kNoBound},
    {20, kFieldB2, 0.01, "%.2lf", -kNoBound, kNoBound},
    {21, kFieldS3Az, 5, "%.0lf", -kNoBound, kNoBound},
    {22, kFieldS3, 0.05, "%.2lf", -kNoBound, kNoBound},
    {23, kFieldD4Az, 5, "%.0lf", -kNoBound, kNoBound},
    {24, kFieldD4, 0.01, "%.2lf", -kNoBound, kNoBound},
    {25, kFieldB4Az, 5, "%.0lf", -kNoBound, kNoBound},
    {26, kFieldB4, 0.01, "%.2lf", -kNoBound, kNoBound},
    {27, kFieldPpPhase, 0.05, nullptr, -kNoBound, kNoBound},
    {28, kFieldPpRadius, 0.1, nullptr, 0, kNoBound},  // and at most the half angle
    {29, kFieldKv, 1, "%.2lf", 1, kNoBound},
    {30, kFieldBrightness, 0, nullptr, -kNoBound, kNoBound},
    {31, kFieldCcCalcFactor, 1, nullptr, 0, kCcCalcFactorWheelMax},
    {36, kFieldT6Az, 5, "%.0lf", -kNoBound, kNoBound},
    {37, kFieldT6, 0.1, "%.2lf", -kNoBound, kNoBound},
};

struct RonchiName {
    int field;
    const char* name;
};

// RonchiNameOfField returns the first row whose field matches.
constexpr RonchiName kRonchiNames[] = {
    {kFieldA2, "A2(A)"},   {kFieldA2Az, "A2(dgr)"}, {kFieldA3, "A3(um)"},  {kFieldA3Az, "A3(dgr)"},
    {kFieldA4, "A4(um)"},  {kFieldA4Az, "A4(dgr)"}, {kFieldA5, "A5(mm)"},  {kFieldA5Az, "A5(dgr)"},
    {kFieldA6, "A6(mm)"},  {kFieldA6Az, "A6(dgr)"}, {kFieldB2, "B2(um)"},  {kFieldB2Az, "B2(dgr)"},
    {kFieldS3, "Q4(um)"},  {kFieldS3Az, "Q4(dgr)"}, {kFieldD4, "R5(mm)"},  {kFieldD4Az, "R5(dgr)"},
    {kFieldB4, "B4(mm)"},  {kFieldB4Az, "B4(dgr)"}, {kFieldC5, "C5(mm)"},  {kFieldT6, "T5(mm)"},
    {kFieldT6Az, "T7(dgr)"},
};

// v rounded to single precision. The volatile keeps GCC 12's vectoriser
// from dropping a double-float-double round trip of two neighbouring
// members (it copies the doubles unchanged at -O3).
double ThroughSingle(double v)
{
    volatile float f = static_cast<float>(v);
    return f;
}

// The number of a field text that must hold one (see IsNumberText).
bool ReadNumber(const std::string& text, double& out)
{
    double v = 0.0;
    // Infinities and NaN are refused even if ParseDouble accepts them. On failure out is left
    // alone, so each caller's 0.0 stays.
    if (!ParseDouble(text, v) || !std::isfinite(v))
        return false;
    out = v;
    return true;
}

} // namespace

void BeamPanelTexts::Show(const ProbeParameters& p)
{
    texts_[kFieldDf] = StrPrintf("%.2lf", static_cast<double>(p.m_df));
    // Cs is kept in angstroms and shown in mm (1 mm = 1e7 A). For example, m_Cs 1.2e7 shows as
    // "1.20000".
    texts_[kFieldCs] = StrPrintf("%.5lf", static_cast<double>(p.m_Cs) / 1e7);
    texts_[kFieldHalfAngle] = StrPrintf("%.2lf", static_cast<double>(p.m_alpha));
    for (const FieldMember& f : kAberrationFields)
        texts_[f.field] = StrPrintf(f.azimuth ? "%.0lf" : "%.2lf", static_cast<double>(p.*f.member));
}

void BeamPanelTexts::Apply(ProbeParameters& p) const
{
    // Lenient reading: text that holds no number writes 0 into the block instead of being refused,
    // unlike the Live_ handlers.
    p.m_df = static_cast<float>(LeadingDouble(Get(kFieldDf)));
    p.m_Cs = static_cast<float>(LeadingDouble(Get(kFieldCs)) * 1e7);
    p.m_alpha = static_cast<float>(LeadingDouble(Get(kFieldHalfAngle)));
    for (const FieldMember& f : kAberrationFields)
        p.*f.member = static_cast<float>(LeadingDouble(Get(f.field)));
    // Runs only after the new Cs and half angle are in the block, so a sampling length computed
    // here sees the typed values.
    Set_Pixel_Size(p, p.m_pixel > 0.0f ? p.m_pixel : Calc_Sampling_Length(p));
    Reduce_Aberration_Coefficients(p);
}

std::string BeamPanelTexts::Get(int field) const
{
    // A lookup on a const map: an unknown field gives an empty string and adds no entry.
    const auto it = texts_.find(field);
    return it == texts_.end() ? std::string() : it->second;
}

double BeamPanelTexts::Number(int field) const { return LeadingDouble(Get(field)); }

void BeamPanelTexts::SetPanelDefaults()
{
    for (int field : {int(kFieldHalfAngle), int(kFieldCs), int(kFieldDf), int(kFieldKv), int(kFieldPixel),
                      int(kFieldCurrent), int(kFieldSourceFwhm)})
        texts_[field] = "";
    texts_[kFieldCc] = "1.3";
    texts_[kFieldDE] = "0.7";
    texts_[kFieldBrightness] = "600";
    for (const FieldMember& f : kAberrationFields)
        texts_[f.field] = "0";
    m_brightnessExp = 6;
    m_ccCalcFactor = 5;
    m_arraySize = 0;
    m_relFactor = 1;
    m_ppRadius = 0.1;
    m_ppPhase = 0.0;
}

BeamPanelTexts::ApplyOutcome BeamPanelTexts::Apply_Parameters(ProbeParameters& p, AppSettings& app) const
{
    ApplyOutcome out;
    // The grid comes from the kept choice, not from a text; 0 or any unknown choice gives 256.
    p.m_n = GridOfArraySize(m_arraySize);
    p.m_df = static_cast<float>(Number(kFieldDf));
    p.m_Cs = static_cast<float>(Number(kFieldCs) * 1e7);

    // The kV text is turned into volts, so "200" gives 200000.
    const double volts = Number(kFieldKv) * 1000.0;
    const float v = static_cast<float>(volts);
    // The comparison is made in float, so a change smaller than float resolution is not reported
    // as a voltage change.
    out.voltageChanged = v != p.m_voltage;
    p.m_voltage = v;
    app.tem.accVoltage = volts;
    app.CalcElectronWavelength();
    // Runs after p.m_voltage is written, so the block's wavelength follows the new voltage.
    p.m_lambda = Calc_Electron_Wavelength(p);

    p.m_sourceFwhm = static_cast<float>(std::fabs(Number(kFieldSourceFwhm)));
    // Mantissa times 10^m_brightnessExp; "600" with exponent 6 gives 6e8.
    p.m_brightness = static_cast<float>(Number(kFieldBrightness) * std::pow(10.0, m_brightnessExp));
    // A pixel of 0 or less would give an infinite reciprocal step: the
    // suggested sampling stands in for it.
    const float pixel = static_cast<float>(Number(kFieldPixel));
    Set_Pixel_Size(p, pixel > 0.0f ? pixel : Calc_Sampling_Length(p));

    p.m_alpha = static_cast<float>(Number(kFieldHalfAngle));
    // Cc is also typed in mm and stored in angstroms.
    p.m_Cc = static_cast<float>(Number(kFieldCc) * 1e7);
    p.m_dE = static_cast<float>(Number(kFieldDE));

    // The TEM settings take the block's float-rounded values, not the texts.
    app.tem.cs = p.m_Cs;
    app.tem.cc = p.m_Cc;
    app.tem.defocus = p.m_df;
    app.tem.energySpread = p.m_dE;

    // Every apply resets the tilts, whatever they held before.
    p.m_tiltX = 0.0f;
    p.m_tiltY = 0.0f;
    for (const FieldMember& f : kAberrationFields)
        p.*f.member = static_cast<float>(Number(f.field));

    p.m_ccSteps = m_ccCalcFactor;
    p.m_ppRadius = ThroughSingle(m_ppRadius);
    p.m_ppPhase = ThroughSingle(m_ppPhase);
    // Runs last, after every coefficient above is in place.
    Reduce_Aberration_Coefficients(p);
    return out;
}

void BeamPanelTexts::Show_Beam_Parameters(const ProbeParameters& p)
{
    auto d = [](float x) { return static_cast<double>(x); };
    texts_[kFieldKv] = StrPrintf("%.2lf", d(p.m_voltage) / 1000.0);
    Show_Brightness(p.m_brightness);
    texts_[kFieldCs] = StrPrintf("%.5lf", d(p.m_Cs) / 1e7);
    texts_[kFieldHalfAngle] = StrPrintf("%.2lf", d(p.m_alpha));
    texts_[kFieldCc] = StrPrintf("%.2lf", d(p.m_Cc) / 1e7);
    texts_[kFieldDE] = StrPrintf("%.2lf", d(p.m_dE));
    texts_[kFieldDf] = StrPrintf("%.2lf", d(p.m_df) + 0.0);  // + 0.0: no "-0.00" for Cs = 0
    texts_[kFieldPixel] = StrPrintf("%.5lf", d(p.m_pixel));
    texts_[kFieldSourceFwhm] = StrPrintf("%.2lf", d(p.m_sourceFwhm));
    Show_Current(p);
    // The phase-plate values go back into the kept numbers, not into texts.
    m_ppRadius = p.m_ppRadius;
    m_ppPhase = p.m_ppPhase;
}

void BeamPanelTexts::Show_Brightness(float brightness)
{
    const BrightnessText b = Format_Brightness(brightness);
    texts_[kFieldBrightness] = b.mantissa;
    m_brightnessExp = b.exponent;
}

void BeamPanelTexts::Show_Current(const ProbeParameters& p)
{
    // For example, 0.05 in the block shows as "50.00000".
    texts_[kFieldCurrent] = StrPrintf("%.5lf", static_cast<double>(p.m_current) * 1000.0);
}

bool BeamPanelTexts::Live_Voltage(ProbeParameters& p, AppSettings& app, bool& voltageChanged)
{
    double kv = 0.0;
    // Cleared before parsing, so text that is refused never reports a change.
    voltageChanged = false;
    if (!ReadNumber(Get(kFieldKv), kv))
        return false;
    const double volts = kv * 1000.0;
    voltageChanged = static_cast<float>(volts) != p.m_voltage;
    app.tem.accVoltage = volts;
    app.CalcElectronWavelength();
    p.m_voltage = static_cast<float>(volts);
    // The order is kept: the brightness is rescaled before Calc_Probe_Current, and the wavelength
    // is renewed before Calc_Scherzer_Defocus.
    Calc_Relativistic_Voltage(p);
    Scale_Brightness_To_Voltage(p);
    Calc_Probe_Current(p);
    p.m_lambda = Calc_Electron_Wavelength(p);
    Calc_Scherzer_Defocus(p);
    // One decimal here, unlike the "%.2lf" of Show_Beam_Parameters, so "200.04" is rewritten as
    // "200.0".
    texts_[kFieldKv] = StrPrintf("%.1lf", volts / 1000.0);
    Show_Brightness(p.m_brightness);
    Show_Current(p);
    texts_[kFieldDf] = StrPrintf("%.1lf", static_cast<double>(p.m_df) + 0.0);
    return true;
}

bool BeamPanelTexts::Live_HalfAngle(ProbeParameters& p)
{
    double alpha = 0.0;
    if (!ReadNumber(Get(kFieldHalfAngle), alpha))
        return false;
    p.m_alpha = static_cast<float>(alpha);
    // The previous half angle is set together with the new one.
    p.m_alphaPrev = p.m_alpha;
    Calc_Probe_Current(p);
    texts_[kFieldHalfAngle] = StrPrintf("%.1lf", static_cast<double>(p.m_alpha));
    // These texts are rewritten from the block after the current is computed, although only the
    // half angle was read.
    texts_[kFieldSourceFwhm] = StrPrintf("%.2lf", static_cast<double>(p.m_sourceFwhm));
    Show_Brightness(p.m_brightness);
    Show_Current(p);
    return true;
}

bool BeamPanelTexts::Live_Brightness(ProbeParameters& p)
{
    double mantissa = 0.0;
    if (!ReadNumber(Get(kFieldBrightness), mantissa))
        return false;
    // Uses the kept exponent; Show_Brightness then renormalises. For example, "6000" with exponent
    // 6 gives 6e9, shown as "60.0" with exponent 8.
    p.m_brightness = static_cast<float>(mantissa * std::pow(10.0, m_brightnessExp));
    Show_Brightness(p.m_brightness);
    Calc_Probe_Current(p);
    Show_Current(p);
    return true;
}

bool BeamPanelTexts::Live_Cs(ProbeParameters& p)
{
    double cs = 0.0;
    if (!ReadNumber(Get(kFieldCs), cs))
        return false;
    p.m_Cs = static_cast<float>(cs * 1e7);
    Calc_Scherzer_Defocus(p);
    texts_[kFieldCs] = StrPrintf("%.5lf", static_cast<double>(p.m_Cs) / 1e7);
    texts_[kFieldDf] = StrPrintf("%.1lf", static_cast<double>(p.m_df) + 0.0);
    return true;
}

bool BeamPanelTexts::Live_SourceFwhm(ProbeParameters& p)
{
    double fwhm = 0.0;
    if (!ReadNumber(Get(kFieldSourceFwhm), fwhm))
        return false;
    // The magnitude is kept, so a typed "-0.5" stores 0.5, but the text is not rewritten.
    p.m_sourceFwhm = static_cast<float>(std::fabs(fwhm));
    Calc_Probe_Current(p);
    Show_Current(p);
    return true;
}

bool BeamPanelTexts::Step_Wheel(int code, int delta)
{
    const BeamWheelRow* row = FindWheelRow(code);
    // An unknown code (such as 32 to 35) or brightness's step of 0 changes nothing.
    if (!row || row->step == 0.0)
        return false;
    if (row->field == kFieldCcCalcFactor) {
        // Whole notches only: a high-resolution wheel's part step does nothing.
        const int notches = delta / 120;
        if (notches == 0)
            return false;
        // The sum is made in long long so a huge delta cannot overflow before the clamp to 0..30.
        const long long v = static_cast<long long>(m_ccCalcFactor) + notches;
        m_ccCalcFactor = static_cast<int>(std::min<long long>(std::max<long long>(v, 0), kCcCalcFactorWheelMax));
        return true;
    }
    // Fractional notches are kept here, so a delta of 60 moves half a step.
    const double n = delta / 120.0;
    if (row->field == kFieldPpPhase) {
        // The phase has no bound and no text; only the kept number moves.
        m_ppPhase += n * row->step;
        return true;
    }
    if (row->field == kFieldPpRadius) {
        // Bounded by the half-angle text's number, or 0 if it holds none; a negative half angle
        // ends up as 0. With "20", 19.95 + 0.1 gives 20.
        const double alpha = Number(kFieldHalfAngle);
        double r = m_ppRadius + n * row->step;
        if (r > alpha)
            r = alpha;
        if (r < 0.0)
            r = 0.0;
        m_ppRadius = r;
        return true;
    }
    // Every row that reaches this point has a format, because the rows without one are handled
    // above. For example, Df "100.00" with delta 120 becomes "105.00", and the pixel size never
    // drops below 0.02.
    double v = Number(row->field) + n * row->step;
    if (v < row->min)
        v = row->min;
    if (v > row->max)
        v = row->max;
    texts_[row->field] = StrPrintf(row->format, v);
    return true;
}

int GridOfArraySize(int arraySize)
{
    switch (arraySize) {
    case 1: return 512;
    case 2: return 1024;
    case 3: return 2048;
    case 4: return 4096;
    default: return 256;
    }
}

bool IsNumberText(std::string_view text)
{
    double v = 0.0;
    // Copied into a std::string because ReadNumber takes one.
    return ReadNumber(std::string(text), v);
}

BrightnessText Format_Brightness(double brightness)
{
    BrightnessText b;
    // Tries exponents from 8 down to 1. Below 10, and for negative or NaN input, the exponent
    // stays 0. For example, 600 gives exponent 2 and "6.0", and 6e9 gives exponent 8 and "60.0".
    for (int e = 8; e >= 1; --e) {
        if (brightness >= std::pow(10.0, e)) {
            b.exponent = e;
            break;
        }
    }
    b.mantissa = StrPrintf("%.1lf", brightness / std::pow(10.0, b.exponent));
    return b;
}

const BeamWheelRow* FindWheelRow(int code)
{
    for (const BeamWheelRow& r : kWheelRows)
        if (r.code == code)
            return &r;
    return nullptr;
}

int WheelCodeOfField(int field)
{
    // Returns the first row's code; 0 can only mean "none" because codes start at 1.
    for (const BeamWheelRow& r : kWheelRows)
        if (r.field == field)
            return r.code;
    return 0;
}

const char* RonchiNameOfField(int field)
{
    for (const RonchiName& r : kRonchiNames)
        if (r.field == field)
            return r.name;
    return nullptr;
}

CellCheck Check_Cluster_Cell(const CrystalModel& model, int n)
{
    CellCheck c;
    if (model.clusterFlag == 0) {
        c.message = "Firstly, please read the Cluster unit cell ";
        return c;
    }
    // The bounds are checked only after a cluster cell has been read.
    if (model.a > 10000.0 || model.a < 0.5) {
        c.message = "Please set:  a <= 10000A, and a >= 0.5A ";
        return c;
    }
    // The larger cell edge over n: with a = 40, b = 30 and n = 256 this gives "0.15625".
    c.pixelText = StrPrintf("%.5lf", (model.a > model.b ? model.a : model.b) / n);
    return c;
}

std::string Intensity_Export_Text(float pixel, const std::vector<float>& lineProfile, int n)
{
    std::string s = StrPrintf("Pixel size = %.4lf (A/pixel)\r\n", static_cast<double>(pixel));
    s += "Intensity unit in pA \r\n";
    s += "Pixel  Intensity(X axis)\r\n";
    for (int i = 0; i < n; ++i) {
        // Entries past the profile's end print as 0, so there are always n rows. An n of 0 or less
        // gives only the header lines.
        const float v = static_cast<size_t>(i) < lineProfile.size() ? lineProfile[static_cast<size_t>(i)] : 0.0f;
        s += StrPrintf("%4d     %lf\r\n", i, static_cast<double>(v * 1000.0f));
    }
    return s;
}

std::string Complex_Export_Text(float pixel, const std::vector<float>& ampProfile,
                                const std::vector<float>& phaseProfile, int n)
{
    std::string s = StrPrintf("Pixel size = %.4lf (A/pixel)\r\n", static_cast<double>(pixel));
    s += "X section \r\n";
    s += "Amplitude   Phase(rad) \r\n";
    for (int i = 0; i < n; ++i) {
        const size_t k = static_cast<size_t>(i);
        const float a = k < ampProfile.size() ? ampProfile[k] : 0.0f;
        // Each profile is padded on its own, so a shorter phase profile still prints its rows with
        // phase 0.
        const float ph = k < phaseProfile.size() ? phaseProfile[k] : 0.0f;
        s += StrPrintf("%d      %lf     %lf\r\n", i, static_cast<double>(a), static_cast<double>(ph));
    }
    return s;
}
