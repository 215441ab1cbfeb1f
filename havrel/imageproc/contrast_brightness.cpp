#include "havrel/imageproc/contrast_brightness.h"

#include <algorithm>

int StepBrightness(int brightness, bool up)
{
    return std::clamp(brightness + (up ? 10 : -10), -500, 1000);
}

double StepContrast(double contrast, bool up)
{
    return std::clamp(contrast + (up ? 0.1 : -0.1), 0.1, 200.0);
}

double WheelContrast(double contrast, int delta)
{
    return contrast + 0.1 * delta / 120.0;
}

int WheelBrightness(int brightness, int delta)
{
    return static_cast<int>(brightness + 10.0 * delta / 120.0);
}
