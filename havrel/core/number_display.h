#pragma once
// Short number texts for the derived values that dialogs show beside their
// fields (wavelength, Scherzer defocus, defocus spread ...), and the one text
// of a value that fields, panels and titles show alike. Locale-free.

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

// A value as every field, panel and title shows it: the fewest significant
// digits that give the value back (at single precision when it is a
// single-precision number, as a panel's field holds it), in the C
// library's "%g" style with at least `minDigits` digits before the
// exponent form is taken. The same value reads the same in a panel's field
// and in a window's title, and a field applied again keeps its value.
//   ValueText(0.001)     == "0.001"
//   ValueText(-500.0)    == "-500"
//   ValueText(1.9525)    == "1.9525"
//   ValueText(1e-5)      == "1e-05"
//   ValueText(123456.79f) == "123456.79" (a field showing 6 digits would
//                            give back 123457)
std::string ValueText(double value, int minDigits = 6);
