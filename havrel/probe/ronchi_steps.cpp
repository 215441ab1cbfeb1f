/*
 * Steps the number in an aberration text field by a coarse, medium or fine step and formats the
 * result again. A Ronchigram label is looked up in a fixed table, which also gives the beam-panel
 * field and the steps of that label.
 */
#include "havrel/probe/ronchi_steps.h"

#include "havrel/core/leading_number.h"
#include "havrel/core/text_format.h"

// The 19 rows pair each amplitude label with its azimuth label. Each azimuth row uses the steps
// 10, 5 and 1 degrees.
const RonchiAberrationRow kRonchiAberrationRows[] = {
    {"C5(mm)", 1291, {1.0, 0.1, 0.01}, "%.3lf"},   {"A2(A)", 1276, {100.0, 10.0, 1.0}, "%.3lf"},
    {"A2(dgr)", 1277, {10.0, 5.0, 1.0}, "%.3lf"},  {"A3(um)", 1266, {10.0, 1.0, 0.1}, "%.3lf"},
    {"A3(dgr)", 1267, {10.0, 5.0, 1.0}, "%.3lf"},  {"A4(um)", 1282, {10.0, 1.0, 0.1}, "%.3lf"},
    {"A4(dgr)", 1283, {10.0, 5.0, 1.0}, "%.3lf"},  {"A5(mm)", 1284, {10.0, 1.0, 0.1}, "%.3lf"},
    {"A5(dgr)", 1285, {10.0, 5.0, 1.0}, "%.3lf"},  {"A6(mm)", 1337, {10.0, 1.0, 0.1}, "%.3lf"},
    {"A6(dgr)", 1338, {10.0, 5.0, 1.0}, "%.3lf"},  {"B2(um)", 1278, {5.0, 0.5, 0.05}, "%.2lf"},
    {"B2(dgr)", 1279, {10.0, 5.0, 1.0}, "%.2lf"},  {"B4(mm)", 1286, {1.0, 0.1, 0.01}, "%.2lf"},
    {"B4(dgr)", 1287, {10.0, 5.0, 1.0}, "%.2lf"},  {"Q4(um)", 1280, {10.0, 1.0, 0.1}, "%.2lf"},
    {"Q4(dgr)", 1281, {10.0, 5.0, 1.0}, "%.2lf"},  {"R5(mm)", 1289, {1.0, 0.1, 0.01}, "%.2lf"},
    {"R5(dgr)", 1290, {10.0, 5.0, 1.0}, "%.2lf"},
};
// The count comes from sizeof, so adding a row updates it.
const int kRonchiAberrationRowCount = static_cast<int>(sizeof(kRonchiAberrationRows) / sizeof(kRonchiAberrationRows[0]));

namespace {

// Any value outside 0..2 becomes 1, the medium step: for example, 3 and -1 both give 1.
int ValidSize(int stepSize) { return stepSize >= 0 && stepSize <= 2 ? stepSize : 1; }

std::string Stepped(std::string_view text, double step, bool up, const char* format)
{
    // A text with no leading number counts as 0, so a coarse step up on an empty A2 field gives
    // "100.000".
    const double v = LeadingDouble(text);
    return StrPrintf(format, up ? v + step : v - step);
}

} // namespace

const RonchiAberrationRow* FindRonchiAberration(std::string_view name)
{
    // A linear search with exact, case-sensitive comparison; the first matching row is returned.
    for (int i = 0; i < kRonchiAberrationRowCount; ++i)
        if (name == kRonchiAberrationRows[i].name)
            return &kRonchiAberrationRows[i];
    return nullptr;
}

std::string StepRonchiAberration(const RonchiAberrationRow& row, std::string_view text, int stepSize, bool up)
{
    return Stepped(text, row.steps[ValidSize(stepSize)], up, row.format);
}

std::string StepRonchiCs(std::string_view text, int stepSize, bool up)
{
    return Stepped(text, kRonchiCsSteps[ValidSize(stepSize)], up, "%.3lf");
}

std::string StepRonchiDf(std::string_view text, int stepSize, bool up)
{
    // A fine step down on "100" gives 95, written as "95.0".
    return Stepped(text, kRonchiDfSteps[ValidSize(stepSize)], up, "%.1lf");
}
