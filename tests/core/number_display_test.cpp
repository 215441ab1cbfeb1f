#include <clocale>
#include <gtest/gtest.h>

#include "havrel/core/number_display.h"

namespace {

struct Case {
    double value;
    const char* shown;
};

// Four significant digits: fixed from 0.1 to below 10000 after rounding,
// exponent form otherwise; zeros after the point dropped, the point kept.
const Case kFourDigits[] = {
    {0.025079, "2.508e-02"},  // wavelength at 200 kV
    {0.019687, "1.969e-02"},  // wavelength at 300 kV
    {99.0, "99."},            // the point stays
    {19.5, "19.5"},           // defocus spread of the defaults
    {424.93, "424.9"},        // Scherzer defocus, Cs -0.5 mm at 200 kV
    {-424.93, "-424.9"},      //
    {0.0, "0."},              //
    {-0.0, "0."},             // no sign on zero
    {0.1, "0.1"},             // lower end of the fixed form
    {0.09999, "9.999e-02"},   // just below it
    {0.099996, "0.1"},        // rounds up into the fixed form
    {9999.4, "9999."},        // upper end of the fixed form
    {9999.6, "1.e+04"},       // rounds up out of it
    {123456.0, "1.235e+05"},  //
    {1.0e-100, "1.e-100"},    // three exponent digits when needed
    {2.0, "2."},              //
    {1.25, "1.25"},           //
    {-0.5, "-0.5"},           //
};

} // namespace

TEST(FormatSignificant, FourDigitsInTheShortForm)
{
    for (const Case& c : kFourDigits)
        EXPECT_EQ(FormatSignificant(c.value, 4), c.shown) << c.value;
}

TEST(FormatSignificant, OtherDigitCountsMoveTheFixedRange)
{
    EXPECT_EQ(FormatSignificant(123456.0, 6), "123456.");
    EXPECT_EQ(FormatSignificant(1234567.0, 6), "1.23457e+06");
    EXPECT_EQ(FormatSignificant(0.5, 1), "0.5");
    EXPECT_EQ(FormatSignificant(15.0, 1), "2.e+01");
}

TEST(FormatSignificant, IgnoresTheProcessLocale)
{
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = previous ? previous : "C";
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8"))
        GTEST_SKIP() << "no German locale installed";
    EXPECT_EQ(FormatSignificant(0.025079, 4), "2.508e-02");
    EXPECT_EQ(FormatSignificant(19.5, 4), "19.5");
    std::setlocale(LC_NUMERIC, saved.c_str());
}
