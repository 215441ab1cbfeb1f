#pragma once
// The steps of the Contrast/Brightness dialog of a Fourier-transform window.

// Spin and arrow-key steps: brightness by 10 within -500..1000, contrast by
// 0.1 within 0.1..200.0; `up` raises the value. A contrast comes out to the
// ninth decimal (five steps up from 3 give 3.5, not 3.5000000000000004).
int StepBrightness(int brightness, bool up);
double StepContrast(double contrast, bool up);
// The mouse wheel (delta 120 per notch, positive away from the user), with no
// limit: contrast + 0.1 d/120, brightness trunc(brightness + 10 d/120).
double WheelContrast(double contrast, int delta);
int WheelBrightness(int brightness, int delta);
