/*
 * Formats and parses numbers regardless of the process locale: formatting switches the calling
 * thread to a shared C locale around each vsnprintf call, and parsing passes that locale to
 * strtod_l. The strict parsers trim blanks and require the whole text to be consumed. FixedAsSet
 * searches decimal counts upward for the shortest fixed-notation text that parses back to the
 * value, possibly through a scale.
 */
#include "havrel/core/text_format.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <limits>
#include <cstdio>
#include <cstdlib>
#include <locale.h>
#include <vector>

#include "havrel/core/leading_number.h"

namespace {

locale_t CLocale()
{
    // Created on first use and kept for the process; StrVPrintf (through CLocaleScope) and StrToD
    // share it.
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

// Switches the calling thread to the C locale for the lifetime of the guard.
class CLocaleScope {
public:
    CLocaleScope() : previous_(uselocale(CLocale())) {}
    ~CLocaleScope() { uselocale(previous_); }
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    locale_t previous_;
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

} // namespace

std::string StrVPrintf(const char* fmt, va_list args)
{
    CLocaleScope scope;
    char small[256];
    va_list copy;
    // vsnprintf consumes the va_list it is given, so the first attempt uses a copy and args stays
    // usable for a second pass.
    va_copy(copy, args);
    const int n = std::vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (n < 0)
        return {};
    // n excludes the terminating NUL, so n < 256 means it all fitted; a 300-character result
    // instead gets a 301-byte buffer and is formatted again.
    if (static_cast<std::size_t>(n) < sizeof small)
        return std::string(small, static_cast<std::size_t>(n));
    std::vector<char> big(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(big.data(), big.size(), fmt, args);
    return std::string(big.data(), static_cast<std::size_t>(n));
}

std::string StrPrintf(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    std::string s = StrVPrintf(fmt, args);
    va_end(args);
    return s;
}

double StrToD(std::string_view text, std::size_t& consumed)
{
    // A string_view need not be NUL-terminated, so the text is copied before the C parser reads
    // it.
    const std::string buf(text);
    char* end = nullptr;
    const double v = strtod_l(buf.c_str(), &end, CLocale());
    consumed = static_cast<std::size_t>(end - buf.c_str());
    return consumed ? v : 0.0;
}

long StrToL(std::string_view text, std::size_t& consumed)
{
    const std::string buf(text);
    char* end = nullptr;
    // Cleared so a caller can tell an overflow, where strtol clamps to LONG_MAX or LONG_MIN and
    // sets ERANGE, from a real extreme value.
    errno = 0;
    const long v = std::strtol(buf.c_str(), &end, 10);
    consumed = static_cast<std::size_t>(end - buf.c_str());
    return consumed ? v : 0L;
}

bool ParseDouble(std::string_view text, double& out)
{
    const std::string_view t = Trim(text);
    if (t.empty())
        return false;
    std::size_t used = 0;
    const double v = StrToD(t, used);
    // Rejects trailing text: "1.5x" is 4 characters after trimming but only 3 are used.
    if (used != t.size())
        return false;
    out = v;
    return true;
}

bool ParseInt(std::string_view text, int& out)
{
    const std::string_view t = Trim(text);
    if (t.empty())
        return false;
    std::size_t used = 0;
    errno = 0;
    const long v = StrToL(t, used);
    // Where long is wider than int, "3000000000" parses without ERANGE, so only the explicit range
    // test refuses it.
    if (used != t.size() || errno == ERANGE || v < INT_MIN || v > INT_MAX)
        return false;
    out = static_cast<int>(v);
    return true;
}

double AtoF(std::string_view text) { return LeadingDouble(text); }

int AtoI(std::string_view text) { return LeadingInt(text); }

bool TextGivesBack(const std::string& text, double value)
{
    double back = 0.0;
    if (!ParseDouble(text, back))
        return false;
    // A value that survives a round trip through float is compared at float precision, so "1.2"
    // gives back the widened 1.2000000476837158.
    const bool single = std::fabs(value) <= static_cast<double>(std::numeric_limits<float>::max()) &&
                        static_cast<double>(static_cast<float>(value)) == value;
    return single ? static_cast<float>(back) == static_cast<float>(value) : back == value;
}

std::string FixedAsSet(double value, int minDecimals, double scale)
{
    minDecimals = std::max(0, minDecimals);
    const double number = value / scale;
    // A zero scale makes number infinite or NaN, so it also ends up here and prints through "%lf".
    if (!std::isfinite(value) || !std::isfinite(number) || scale == 0.0)
        return StrPrintf("%lf", number);
    // The number closest to value / scale, and its neighbours: scale x
    // rounds, so the x that gives the value back may lie a step or two
    // away.
    std::vector<double> candidates{number};
    double below = number, above = number;
    // Nine candidates in all: number and its four nearest doubles on each side.
    for (int k = 0; k < 4; ++k) {
        below = std::nextafter(below, -INFINITY);
        above = std::nextafter(above, INFINITY);
        candidates.push_back(below);
        candidates.push_back(above);
    }
    // A value set through a single-precision field (the number typed,
    // scaled by the field's unit) is given back as that field's number.
    const bool inFloatRange = std::fabs(number) <= static_cast<double>(std::numeric_limits<float>::max());
    const float field = inFloatRange ? static_cast<float>(number) : 0.0f;
    const double widened = static_cast<double>(field) * scale;
    // With a scale, the widened field only has to lie within two steps of the value, because
    // multiplying by the scale rounds.
    const bool single = inFloatRange && (scale == 1.0 ? static_cast<double>(field) == value
                                                      : std::fabs(widened - value) <= 2.0 * std::fabs(
                                                            std::nextafter(value, INFINITY) - value));
    auto givesBack = [&](const std::string& text) {
        double x = 0.0;
        if (!ParseDouble(text, x))
            return false;
        return single ? static_cast<float>(x) == field : (scale == 1.0 ? x : scale * x) == value;
    };
    // 17 significant digits give back every double; 340 decimals reach the
    // smallest ones.
    for (int d = minDecimals; d <= 340; ++d)
        for (double c : candidates) {
            const std::string text = StrPrintf("%.*lf", d, c);
            if (givesBack(text))
                return text;
        }
    // No number gives it back through the scale: the closest one.
    return StrPrintf("%.*lf", std::max(minDecimals, 17), number);
}

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    // Only ASCII letters are folded; all other bytes must match exactly.
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    // Comparing sizes first keeps std::equal from reading past the end of b.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}
