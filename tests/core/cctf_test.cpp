// The one-dimensional CTF calculator against its closed form.

#include <gtest/gtest.h>

#include <cmath>

#include "havrel/core/cctf.h"
#include "tests/support/recording_message_sink.h"

using orvane_test::ScopedMessageRecorder;

namespace {

constexpr double kTestPi = 3.141592653589793;

// Every microscope constant is fixed and only alpha and dE vary between tests; the step of 0.9/512
// puts the last of the 512 points just under 0.9, and Set_Coefficients runs after every field is
// set so it sees them all.
CCTF Calculator(double alpha, double dE)
{
    CCTF c;
    c.m_ctfVoltage = 200000.0;
    c.m_ctfLambda = 0.0250793;
    c.m_ctfCs = 1e7;
    c.m_ctfCc = 1.2e7;
    c.m_ctfDf = -601.0;
    c.m_ctfEnergySpread = dE;
    c.m_ctfAlpha = alpha;
    c.m_ctfStep = 0.9 / 512.0;
    c.m_count = 512;
    c.Set_Coefficients();
    return c;
}

} // namespace

TEST(CCTF, AnUnsetSizeIsReportedAndNothingIsComputed)
{
    ScopedMessageRecorder messages;
    CCTF c = Calculator(0.0, 0.0);
    // A zero count must make Calc_1D fail and leave m_values empty, and a negative count must make
    // Alloc_1D fail; each failure reports the same text, so the recorder holds it twice.
    c.m_count = 0;
    EXPECT_FALSE(c.Calc_1D());
    EXPECT_TRUE(c.m_values.empty());
    c.m_count = -3;
    EXPECT_FALSE(c.Alloc_1D());
    EXPECT_EQ(messages.sink().Texts(),
              (std::vector<std::string>{"CTF 1D array size not defined.", "CTF 1D array size not defined."}));
}

TEST(CCTF, TheCurveIsTheDampedSineOfChi)
{
    ScopedMessageRecorder messages;
    const double alpha = 0.4e-3, dE = 0.6;
    CCTF c = Calculator(alpha, dE);
    ASSERT_TRUE(c.Calc_1D());
    ASSERT_EQ(c.m_values.size(), 512u);
    const double l = 0.0250793, df = -601.0, cs = 1e7, cc = 1.2e7, V = 200000.0;
    // Every seventh point, 0 to 504, is checked both in the array and through Value_At.
    for (int i = 0; i < 512; i += 7) {
        const double k = i * 0.9 / 512.0;
        // At k = 0 chi, the gradient and both exponents are zero, so the expected value there is
        // sin(0) = 0.
        const double chi = kTestPi * df * l * k * k + 0.5 * kTestPi * cs * l * l * l * k * k * k * k;
        const double grad = df * l * k + cs * l * l * l * k * k * k;
        const double spatial = -kTestPi * kTestPi * alpha * alpha / (l * l) * grad * grad;
        const double temporal = -kTestPi * kTestPi * l * l * cc * cc * dE * dE / (V * V) / 4.0 * k * k * k * k;
        // Once the spatial exponent drops below -10 the expected value is exactly zero, not the
        // tiny exponential.
        const double want = spatial < -10.0 ? 0.0 : std::sin(chi) * std::exp(spatial) * std::exp(temporal);
        EXPECT_NEAR(c.m_values[static_cast<std::size_t>(i)], want, 1e-9) << i;
        EXPECT_NEAR(c.Value_At(i), want, 1e-9) << i;
    }
    // A second run reuses the array.
    EXPECT_TRUE(c.Calc_1D());
    // Neither run may report anything.
    EXPECT_TRUE(messages.sink().Texts().empty());
}
