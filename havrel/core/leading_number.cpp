/*
 * Reads a number from the front of a text without any locale. LeadingDouble finds the widest
 * prefix of decimal form and passes only that prefix to StrToD. LeadingInt accumulates the digits
 * itself and saturates at the int range. NumberAfter and IntegerAfter apply the two readers after
 * a fixed-length label.
 */
#include "havrel/core/leading_number.h"

#include <climits>
#include <string>

#include "havrel/core/text_format.h"

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::size_t SkipSpace(std::string_view t)
{
    std::size_t i = 0;
    while (i < t.size() && IsSpace(t[i]))
        ++i;
    return i;
}

std::size_t SkipDigits(std::string_view t, std::size_t i)
{
    while (i < t.size() && IsDigit(t[i]))
        ++i;
    return i;
}

} // namespace

double LeadingDouble(std::string_view text)
{
    const std::size_t start = SkipSpace(text);
    std::size_t i = start;
    // At most one sign is taken; "+-3" has no digits after it and gives 0.
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    const std::size_t intStart = i;
    i = SkipDigits(text, i);
    std::size_t mantissaDigits = i - intStart;
    if (i < text.size() && text[i] == '.') {
        const std::size_t fracStart = i + 1;
        const std::size_t fracEnd = SkipDigits(text, fracStart);
        mantissaDigits += fracEnd - fracStart;
        i = fracEnd;
    }
    // A lone sign or point gives 0, while ".5" and "5." each count one mantissa digit and are
    // read.
    if (mantissaDigits == 0)
        return 0.0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t e = i + 1;
        if (e < text.size() && (text[e] == '+' || text[e] == '-'))
            ++e;
        const std::size_t expEnd = SkipDigits(text, e);
        // An exponent is taken only when digits follow it, so "2e" and "2e+" both read as 2.
        if (expEnd > e)
            i = expEnd;
    }
    std::size_t used = 0;
    // Only the scanned prefix reaches StrToD, so forms outside the accepted pattern, such as hex
    // or "inf", cannot be parsed from here.
    return StrToD(text.substr(start, i - start), used);
}

int LeadingInt(std::string_view text)
{
    std::size_t i = SkipSpace(text);
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    long long v = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
        v = v * 10 + (text[i] - '0');
        // Capping at INT_MAX + 1 stops long digit runs from overflowing. The cap still lets
        // "-2147483648" give INT_MIN, while "2147483648" is clamped to INT_MAX.
        if (v > static_cast<long long>(INT_MAX) + 1)
            v = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative)
        v = -v;
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

double NumberAfter(std::string_view line, std::size_t skip)
{
    // A line no longer than the label gives 0 without reading anything.
    return skip < line.size() ? LeadingDouble(line.substr(skip)) : 0.0;
}

int IntegerAfter(std::string_view line, std::size_t skip)
{
    return skip < line.size() ? LeadingInt(line.substr(skip)) : 0;
}
