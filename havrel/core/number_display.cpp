/*
 * Formats doubles for display. FormatSignificant rounds to a digit count through to_chars, then
 * lays out the figures itself in fixed or exponent form, dropping trailing zeros but always
 * keeping the point. ValueText picks the fewest significant digits whose text TextGivesBack
 * reports as giving back the value.
 */
#include "havrel/core/number_display.h"

#include "havrel/core/text_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace {

std::string WithoutTrailingZeros(std::string s)
{
    while (!s.empty() && s.back() == '0')
        s.pop_back();
    return s;
}

} // namespace

std::string FormatSignificant(double value, int digits)
{
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    digits = std::clamp(digits, 1, 17);
    if (value == 0.0)
        return "0."; // also for -0.0

    // Correctly rounded figures and decimal exponent, whatever the locale.
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, digits - 1);
    const std::string sci(buf, res.ptr);
    const std::size_t ePos = sci.find('e');
    // The exponent is read from just after the 'e' that to_chars writes in scientific form.
    const int exponent = std::atoi(sci.c_str() + ePos + 1);
    std::string sign;
    std::string figures;
    for (std::size_t i = 0; i < ePos; ++i) {
        if (sci[i] == '-')
            sign = "-";
        else if (sci[i] != '.')
            figures.push_back(sci[i]);
    }

    // Fixed form covers exponents from -1 to digits - 1. For 12.5 at 3 digits, figures are "125"
    // with exponent 1, giving "12.5". For 1000 at 3 digits, exponent 3 gives "1.e+03".
    if (exponent >= -1 && exponent < digits) {
        if (exponent < 0)
            return sign + "0." + WithoutTrailingZeros(figures);
        const std::size_t intCount = static_cast<std::size_t>(exponent) + 1;
        return sign + figures.substr(0, intCount) + "." + WithoutTrailingZeros(figures.substr(intCount));
    }
    const int absExp = std::abs(exponent);
    return sign + figures.substr(0, 1) + "." + WithoutTrailingZeros(figures.substr(1)) + (exponent < 0 ? "e-" : "e+") +
           (absExp < 10 ? "0" : "") + std::to_string(absExp);
}

std::string ValueText(double value, int minDigits)
{
    if (!std::isfinite(value))
        return StrPrintf("%g", value);
    int digits = 17;
    // p significant digits means p - 1 decimals in %e. For example, 0.1 already gives back at p =
    // 1; if no p below 17 works, 17 is kept.
    for (int p = 1; p < 17; ++p)
        if (TextGivesBack(StrPrintf("%.*e", p - 1, value), value)) {
            digits = p;
            break;
        }
    // minDigits only raises the count found above and never lowers it.
    return StrPrintf("%.*g", std::max(digits, std::clamp(minDigits, 1, 17)), value);
}
