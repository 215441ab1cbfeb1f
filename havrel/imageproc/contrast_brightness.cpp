#include "havrel/imageproc/contrast_brightness.h"

#include <algorithm>
#include <cmath>

namespace {

// A sum of tenths as the user counts it: the binary remainder of the steps
// (3 + 5 x 0.1 = 3.5000000000000004) taken off at the ninth decimal, so that
// the field shows 3.5; a value typed with up to nine decimals is kept.
double Tidy(double v) { return std::round(v * 1e9) / 1e9; }

} // namespace

int StepBrightness(int brightness, bool up)
{
    return std::clamp(brightness + (up ? 10 : -10), -500, 1000);
}

double StepContrast(double contrast, bool up)
{
    return std::clamp(Tidy(contrast + (up ? 0.1 : -0.1)), 0.1, 200.0);
}

double WheelContrast(double contrast, int delta)
{
    return Tidy(contrast + 0.1 * delta / 120.0);
}

int WheelBrightness(int brightness, int delta)
{
    return static_cast<int>(brightness + 10.0 * delta / 120.0);
}
