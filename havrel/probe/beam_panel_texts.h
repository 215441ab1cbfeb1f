#pragma once
// The texts of the beam panel ("Beam radius calc"), kept the way the panel
// keeps them (as typed), with the few values it keeps as numbers, and the
// pure steps of the panel: the texts into the parameter block and the TEM
// condition, the block back into the texts, the brightness display, the
// live recalculations while a field is typed in, the mouse-wheel steps, the
// cluster-cell check and the two text exports of the probe profile. The
// Ronchigram's owners without a panel use Show and Apply alone. No Qt.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "havrel/probe/probe_parameters.h"
#include "havrel/probe/ronchigram_host.h"

struct AppSettings;
struct CrystalModel;

// The panel's other controls (the aberration fields are in ronchigram_host.h).
enum BeamPanelOtherField : int {
    kFieldPixel = 1245,
    kFieldKv = 1249,
    kFieldDE = 1255,
    kFieldCc = 1257,
    kFieldCurrent = 1269,  // shown only
    kFieldBrightness = 1270,
    kFieldSourceFwhm = 1271,
    kFieldBrightnessExp = 1272,
    kFieldCcCalcFactor = 1339,
    kFieldPpRadius = 1507,
    kFieldPpPhase = 1508,
};

// Typed limits of the panel's whole-number fields.
constexpr int kBrightnessExpMax = 12;
constexpr int kCcCalcFactorMax = 50;
// The wheel stops Cc.CalcFactor here.
constexpr int kCcCalcFactorWheelMax = 30;

class BeamPanelTexts {
public:
    // The texts of the block's values: Df "%.2lf" (A), Cs "%.5lf" (mm), half
    // angle "%.2lf" (mrad), amplitudes "%.2lf" and azimuths "%.0lf" in the
    // units of the fields.
    void Show(const ProbeParameters& p);
    // The texts into the block (a text without a number reads 0): defocus,
    // Cs (mm to A), half angle, the aberrations as typed; then the
    // reduction and the pixel size again, which renews the Ronchigram's
    // sampling for the new Cs.
    void Apply(ProbeParameters& p) const;

    std::string Get(int field) const;
    void Set(int field, const std::string& text) { texts_[field] = text; }
    // The number a text holds (its leading decimal number; 0 for none).
    double Number(int field) const;

    // ---- The whole panel ----

    // The panel's starting texts: Cc "1.3", dE "0.7", brightness "600",
    // every aberration "0"; the others empty.
    void SetPanelDefaults();

    // What an apply changed beyond the block.
    struct ApplyOutcome {
        bool voltageChanged = false;  // stored potentials no longer fit
    };
    // Every text into the block and the TEM condition, in the panel's order:
    // grid from m_arraySize, defocus and Cs, the voltage (with the
    // application's wavelength), the source, the brightness, the pixel
    // size, half angle, Cc, dE, the TEM condition's Cs, Cc, defocus and
    // energy spread, the aberrations (tilts 0), the focal steps and the
    // phase plate, then the reduced record.
    ApplyOutcome Apply_Parameters(ProbeParameters& p, AppSettings& app) const;
    // The block into the texts: kV, brightness, Cs, half angle, Cc, dE, Df,
    // A/pixel, source FWHM, current, the phase plate. The aberration texts
    // are left as they are.
    void Show_Beam_Parameters(const ProbeParameters& p);
    // The brightness into the mantissa text and m_brightnessExp.
    void Show_Brightness(float brightness);
    // The current text (pA) of the block's current (nA).
    void Show_Current(const ProbeParameters& p);

    // Live recalculations while a field is typed in. Each uses the field's
    // text only when it holds a number and returns false otherwise (nothing
    // changes). The voltage one also reports a changed voltage.
    bool Live_Voltage(ProbeParameters& p, AppSettings& app, bool& voltageChanged);
    bool Live_HalfAngle(ProbeParameters& p);
    bool Live_Brightness(ProbeParameters& p);
    bool Live_Cs(ProbeParameters& p);
    bool Live_SourceFwhm(ProbeParameters& p);

    // One turn of the mouse wheel (delta in 1/120 notches) on the field of
    // wheel code `code`. False when the code has no step (nothing changes).
    bool Step_Wheel(int code, int delta);

    // The panel's values kept as numbers.
    int m_brightnessExp = 6;
    int m_ccCalcFactor = 5;
    int m_arraySize = 0;  // 0 = 256, 1 = 512, 2 = 1024, 3 = 2048, 4 = 4096
    int m_relFactor = 1;
    double m_ppRadius = 0.1;
    double m_ppPhase = 0.0;

private:
    std::map<int, std::string> texts_;
};

// The grid of a grid choice: 1 512, 2 1024, 3 2048, 4 4096, anything else 256.
int GridOfArraySize(int arraySize);

// Whether a field text holds one number and nothing else (blanks around it
// allowed); empty texts, words and numbers followed by letters do not.
bool IsNumberText(std::string_view text);

// The brightness display: the largest e in 8..1 with B >= 10^e (else 0) and
// B / 10^e "%.1lf".
struct BrightnessText {
    std::string mantissa;
    int exponent = 0;
};
BrightnessText Format_Brightness(double brightness);

// The wheel table: a field's code, its control, its step per notch, the
// format of the stepped text and its bounds.
struct BeamWheelRow {
    int code;
    int field;
    double step;         // per notch; 0: the field has no step
    const char* format;  // null: a number member, not a text
    double min, max;     // the bounds (no bound: +-infinity)
};
const BeamWheelRow* FindWheelRow(int code);
// The wheel code of a control (0 for one that sets none).
int WheelCodeOfField(int field);
// The Ronchigram panel's name of an aberration control (null for others).
const char* RonchiNameOfField(int field);

// The cluster-cell check of the STEM and CBED runs: an empty message and the
// new A/pixel text (max(a, b) / n "%.5lf") when the cell fits, else the message.
struct CellCheck {
    std::string message;
    std::string pixelText;
    bool Ok() const { return message.empty(); }
};
CellCheck Check_Cluster_Cell(const CrystalModel& model, int n);

// The text exports of the probe profiles, CR LF lines, N values each.
std::string Intensity_Export_Text(float pixel, const std::vector<float>& lineProfile, int n);
std::string Complex_Export_Text(float pixel, const std::vector<float>& ampProfile,
                                const std::vector<float>& phaseProfile, int n);
