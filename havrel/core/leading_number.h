#pragma once
// Numbers at the start of a text, read the way the program's files and
// profile values have always been read: leading white space is skipped, the
// longest prefix that forms a decimal number is taken, and a text without a
// number gives 0. Only decimal notation counts ("inf", "nan" and hex floats
// are not numbers here). Locale-free.

#include <cstddef>
#include <string_view>

// [blanks][sign]digits[.digits][(e|E)[sign]digits], or 0.
double LeadingDouble(std::string_view text);
// [blanks][sign]digits (so "3.7" gives 3), or 0; saturates at the int range.
int LeadingInt(std::string_view text);

// The number after the first `skip` characters of `line` (the label, which is
// never examined); a shorter line gives 0.
double NumberAfter(std::string_view line, std::size_t skip);
int IntegerAfter(std::string_view line, std::size_t skip);
