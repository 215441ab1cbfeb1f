#pragma once
// The steps of the Ronchigram aberration panel: for each aberration it can
// edit, the beam-panel field that holds it, its coarse, medium and fine
// steps and the format of the stepped text; and the steps of its fixed
// fields (Cs, defocus, specimen shift).
#include <string>
#include <string_view>

struct RonchiAberrationRow {
    const char* name;      // as the panel's label shows it, e.g. "B4(mm)"
    int beamPanelField;    // control of the beam panel that holds the text
    double steps[3];       // coarse, medium, fine
    const char* format;    // of the text after a step
};

// The rows in table order; kRonchiAberrationRowCount of them.
extern const RonchiAberrationRow kRonchiAberrationRows[];
extern const int kRonchiAberrationRowCount;

// The row of `name`; null for a name without one ("T5(mm)", "T7(dgr)").
const RonchiAberrationRow* FindRonchiAberration(std::string_view name);

// Step sizes: 0 coarse, 1 medium, 2 fine.
constexpr double kRonchiCsSteps[3] = {0.1, 0.01, 0.001};  // mm, "%.3lf"
constexpr double kRonchiDfSteps[3] = {500.0, 50.0, 5.0};  // A, "%.1lf"
constexpr int kRonchiShiftStep = 5;                       // pixels, every size

// The number in `text` (its leading decimal number, 0 when none) moved by
// one step of `row` (up or down) and formatted with the row's format.
// `stepSize` outside 0..2 counts as medium.
std::string StepRonchiAberration(const RonchiAberrationRow& row, std::string_view text, int stepSize, bool up);
// The same for the panel's Cs (mm) and defocus (A) texts.
std::string StepRonchiCs(std::string_view text, int stepSize, bool up);
std::string StepRonchiDf(std::string_view text, int stepSize, bool up);
