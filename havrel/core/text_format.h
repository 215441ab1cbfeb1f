#pragma once
// Locale-free number formatting and parsing. The desktop's locale never
// decides how a number is written or read: a German desktop still writes
// "0.5", never "0,5". Also the one comparison of names without regard to
// case.

#include <cstdarg>
#include <string>
#include <string_view>

// printf-style formatting in the C locale, whatever the process locale is.
std::string StrPrintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string StrVPrintf(const char* fmt, va_list args);

// Strict parsers: the whole text (surrounding blanks allowed) must be one
// number. Return false and leave `out` unchanged otherwise.
bool ParseDouble(std::string_view text, double& out);
bool ParseInt(std::string_view text, int& out);

// Lenient parsers in the manner of atof/atoi, by the rule of the program's
// files and profile values (LeadingDouble, LeadingInt): the longest leading
// decimal number after blanks is taken; no number gives 0.
double AtoF(std::string_view text);
int AtoI(std::string_view text);

// Like strtod in the C locale: parses from `text`, sets `consumed` to the
// number of characters used (0 when there is no number).
double StrToD(std::string_view text, std::size_t& consumed);
long StrToL(std::string_view text, std::size_t& consumed);

// Whether `text` (a number in the C locale) reads back as `value`: at
// single precision when `value` is a single-precision number widened to
// double (a field of a panel), else exactly.
bool TextGivesBack(const std::string& text, double value);
// `value` in fixed notation ("%.*lf") with at least `minDecimals` decimals
// and no more than give the value back (TextGivesBack): 0.635 is "0.635",
// 2 is "2.00" with two decimals at least. Non-finite values as "%lf" has them.
// With a `scale`, the text of a number x that gives the value back as
// scale x (a profile value kept in other units, read as scale times the
// number stored): the Cs of 1.2345678e7 A with scale 1e7 is "1.2345678". A
// value that is a single-precision number times the scale (a dialog's
// field in its unit) is given back as that number: the field's 1.2 mm is
// "1.2", not its double widening "1.2000000476837158".
std::string FixedAsSet(double value, int minDecimals, double scale = 1.0);

// Whether two names are equal when the ASCII letters are compared without
// regard to case (profile sections and keys, element symbols, section
// keywords of the structure files). The locale plays no part.
bool EqualsNoCase(std::string_view a, std::string_view b);
