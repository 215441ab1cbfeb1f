#pragma once
// Short number texts for the derived values that dialogs show beside their
// fields (wavelength, Scherzer defocus, defocus spread ...). Locale-free.

#include <string>

// `value` rounded to `digits` significant digits (1 to 17) in the short
// g-style form the condition dialogs show: fixed notation when the rounded
// magnitude lies from 0.1 to below 10^digits, exponent notation otherwise
// (sign and at least two exponent digits); trailing zeros after the decimal
// point are dropped, the point itself is kept.
//   FormatSignificant(0.025079, 4) == "2.508e-02"
//   FormatSignificant(99.0, 4)     == "99."
//   FormatSignificant(-424.93, 4)  == "-424.9"
std::string FormatSignificant(double value, int digits);
