/*
 * Checks the element coefficient tables and the form factors computed from them. ElementLookup
 * fills its Doyle-Turner and Weickenmeier-Kohl fields by symbol, and RefreshSiteRecord copies both
 * sets into an Element site, returning the atomic number valid for the parametrisation chosen by
 * its second argument (0 Weickenmeier-Kohl, 1 Doyle-Turner). Coefficients are compared exactly
 * with rows written here, against the closed form for hydrogen and against each other. Failed
 * lookups are observed through a recording message sink whose texts are checked and cleared.
 */
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "havrel/core/crystal_model.h"
#include "havrel/core/element_tables.h"
#include "havrel/core/form_factors.h"
#include "recording_message_sink.h"

namespace {

using orvane_test::Messages;

// The message list expected after exactly one failed lookup.
const std::vector<std::string> kOneUndefined = {"Undefined atomic element!!"};

// Independent physics: the electron scattering factor by the Mott-Bethe
// formula, f(s) = (Z - fx(s)) / (8 pi^2 a0 s^2), with the Bohr radius a0.
constexpr double kBohrRadius = 0.529177; // A
constexpr double kPi = 3.14159265358979323846;
// Evaluates to about 0.02393, the factor turning (Z - fx) / s^2 into an electron scattering
// factor.
double MottBetheUnit() { return 1.0 / (8.0 * kPi * kPi * kBohrRadius); }

// The hydrogen atom's electron scattering factor in closed form (1s state:
// fx = 1 / (1 + (2 pi s a0)^2)^2); f(0) = a0.
double HydrogenFactor(double s)
{
    // Below 1e-6 the division by s squared is avoided and the limit a0 is returned: as s goes to
    // 0, 1 - fx is close to 8 pi^2 a0^2 s^2, and times the unit that leaves a0.
    if (s < 1e-6)
        return kBohrRadius;
    const double t = 2.0 * kPi * s * kBohrRadius;
    const double fx = 1.0 / ((1.0 + t * t) * (1.0 + t * t));
    // For example s = 1 gives t of about 3.325, fx of about 0.0071, and a factor of about 0.0238.
    return MottBetheUnit() * (1.0 - fx) / (s * s);
}

Element Site(const char* name, float occupancy = 1.0f, float debyeB = 0.0f)
{
    // Value-initialising zeroes every field the helper does not set, including all coefficients.
    Element e{};
    SetElementName(e, name);
    e.occupancy = occupancy;
    e.debyeB = debyeB;
    return e;
}

double DoyleTurner(const Element& e, double s)
{
    // The Debye-Waller output is discarded; only the returned factor is compared.
    double dw = 0.0;
    return FormFactorDoyleTurnerDw(e, s, dw);
}

double WeickenmeierKohl(const Element& e, double s)
{
    double dw = 0.0;
    return FormFactorWeickenmeierKohlClamped(e, s, dw);
}

} // namespace

TEST(ElementTables, DoyleTurnerRowsAreThoseOfThePublishedTable)
{
    struct Row {
        const char* symbol;
        int z;
        // Three-term rows leave a[3] and b[3] zero through aggregate initialisation.
        double a[4], b[4];
    };
    const Row rows[] = {
        // Four-term fits.
        {"C", 6, {0.7307, 1.1951, 0.4563, 0.1247}, {36.9951, 11.2966, 2.8139, 0.3456}},
        {"Si", 14, {2.1293, 2.5333, 0.8349, 0.3216}, {57.7748, 16.4756, 2.8796, 0.386}},
        {"Cu", 29, {1.5792, 1.8197, 1.6576, 0.5323}, {62.9403, 12.4527, 2.5042, 0.3331}},
        {"Au", 79, {2.388, 4.2259, 2.6886, 1.2551}, {42.8656, 9.743, 2.2641, 0.3067}},
        {"U", 92, {6.7668, 6.7287, 4.0135, 1.5607}, {85.951, 15.6415, 2.9364, 0.3348}},
        // Three-term fits (a4 = b4 = 0).
        {"H", 1, {0.2022, 0.2437, 0.0825}, {30.8679, 8.5444, 1.2726}},
        {"He", 2, {0.052, 0.196, 0.12}, {17.333, 5.686, 0.98}},
        {"Ne", 10, {0.174, 1.011, 0.659}, {47.002, 7.824, 1.233}},
        {"Y", 39, {4.129, 3.012, 1.179}, {27.548, 5.088, 0.591}},
        {"Zr", 40, {4.105, 3.144, 1.229}, {28.402, 5.277, 0.601}},
        {"Nb", 41, {4.237, 3.105, 1.234}, {27.415, 5.074, 0.593}},
        {"Tc", 43, {4.318, 3.27, 1.287}, {28.246, 5.148, 0.59}},
        {"Ru", 44, {4.358, 3.298, 1.323}, {27.881, 5.179, 0.594}},
        {"Rh", 45, {4.431, 3.343, 1.345}, {27.911, 5.153, 0.592}},
        {"Pd", 46, {4.436, 3.454, 1.383}, {28.67, 5.269, 0.595}},
        {"Te", 52, {4.785, 3.688, 1.5}, {27.999, 5.083, 0.581}},
        {"La", 57, {4.94, 3.968, 1.663}, {28.716, 5.245, 0.594}},
        {"Ce", 58, {5.007, 3.98, 1.678}, {28.283, 5.183, 0.589}},
        {"Pr", 59, {5.083, 4.043, 1.684}, {28.588, 5.143, 0.581}},
        {"Nd", 60, {5.151, 4.075, 1.683}, {28.304, 5.073, 0.571}},
        {"Pm", 61, {5.201, 4.094, 1.719}, {28.079, 5.081, 0.576}},
        {"Sm", 62, {5.255, 4.113, 1.743}, {28.016, 5.037, 0.577}},
        {"Gd", 64, {5.225, 4.314, 1.827}, {29.158, 5.259, 0.586}},
        {"Tb", 65, {5.272, 4.347, 1.844}, {29.046, 5.226, 0.585}},
        {"Dy", 66, {5.332, 4.37, 1.863}, {28.888, 5.198, 0.581}},
        {"Ho", 67, {5.376, 4.403, 1.884}, {28.773, 5.174, 0.582}},
        {"Er", 68, {5.436, 4.437, 1.891}, {28.655, 5.117, 0.577}},
        {"Tm", 69, {5.441, 4.51, 1.956}, {29.149, 5.262, 0.59}},
        {"Yb", 70, {5.529, 4.533, 1.945}, {28.927, 5.144, 0.578}},
        {"Lu", 71, {5.553, 4.58, 1.969}, {28.907, 5.16, 0.577}},
        {"Hf", 72, {5.588, 4.619, 1.997}, {29.001, 5.164, 0.579}},
        {"Ta", 73, {5.659, 4.63, 2.014}, {28.807, 5.114, 0.578}},
        {"W", 74, {5.709, 4.677, 2.019}, {28.782, 5.084, 0.572}},
        {"Re", 75, {5.695, 4.74, 2.064}, {28.968, 5.156, 0.575}},
        {"Os", 76, {5.75, 4.773, 2.079}, {28.933, 5.139, 0.573}},
        {"Ir", 77, {5.754, 4.851, 2.096}, {29.159, 5.152, 0.57}},
        {"Pt", 78, {5.803, 4.87, 2.127}, {29.016, 5.15, 0.572}},
        {"Tl", 81, {5.932, 4.972, 2.195}, {29.086, 5.126, 0.572}},
        {"Po", 84, {6.07, 4.997, 2.232}, {28.075, 4.999, 0.563}},
        {"At", 85, {6.133, 5.031, 2.239}, {28.047, 4.957, 0.558}},
        {"Fr", 87, {6.201, 5.121, 2.275}, {28.2, 4.954, 0.556}},
        {"Ra", 88, {6.215, 5.17, 2.316}, {28.382, 5.002, 0.562}},
        {"Ac", 89, {6.278, 5.195, 2.321}, {28.323, 4.949, 0.557}},
        {"Th", 90, {6.264, 5.263, 2.367}, {28.651, 5.03, 0.563}},
        {"Pa", 91, {6.306, 5.303, 2.386}, {28.688, 5.206, 0.561}},
    };
    ElementLookup lookup;
    int threeTerm = 0;
    for (const Row& r : rows) {
        EXPECT_EQ(lookup.LookUpDoyleTurnerParams(r.symbol), r.z) << r.symbol;
        for (int k = 0; k < 4; ++k) {
            // Doubles are compared exactly, so the tables must hold the same literals as these
            // rows.
            EXPECT_EQ(lookup.dtCoefA[k], r.a[k]) << r.symbol << " a" << k + 1;
            EXPECT_EQ(lookup.dtCoefB[k], r.b[k]) << r.symbol << " b" << k + 1;
        }
        // Counts rows whose fourth amplitude is zero, which are the three-term ones.
        threeTerm += r.a[3] == 0.0 ? 1 : 0;
    }
    EXPECT_EQ(threeTerm, 40);
    // Successful lookups post no message.
    EXPECT_TRUE(Messages().Texts().empty());

    // Exactly those 40 rows of the table have no fourth term.
    int withoutFourth = 0;
    // Counts over the whole table, not just the rows listed above, so a missing or extra zero term
    // anywhere is caught.
    for (const DoyleTurnerRow& row : kDoyleTurnerRows)
        withoutFourth += (row.a[3] == 0.0 && row.b[3] == 0.0) ? 1 : 0;
    EXPECT_EQ(withoutFourth, 40);
}

TEST(ElementTables, WeickenmeierKohlRowsAreThoseOfThePublishedTable)
{
    struct Row {
        const char* symbol;
        int z;
        double v, b[6];
    };
    // Only the widths and v are listed; the amplitudes are derived from Z and v, so they are
    // checked through their sum.
    const Row rows[] = {
        {"He", 2, 0.5, {2.542, 8.743, 12.69, 0.4371, 5.294, 28.25}},
        {"C", 6, 0.5, {0.2946, 3.934, 24.98, 25.28, 25.47, 46.7}},
        {"Si", 14, 0.5, {1.737, 3.043, 30.57, 0.0507, 0.9918, 86.18}},
        {"Cu", 29, 0.5, {0.1129, 1.891, 5.085, 5.073, 5.099, 46.39}},
        {"Au", 79, 0.4, {0.5493, 1.728, 6.72, 0.02637, 0.07253, 35.46}},
        {"Cf", 98, 0.3, {0.06164, 0.8136, 6.562, 0.8381, 4.189, 61.41}},
    };
    ElementLookup lookup;
    for (const Row& r : rows) {
        EXPECT_EQ(lookup.LookUpWeickenmeierKohlParams(r.symbol), r.z) << r.symbol;
        EXPECT_EQ(lookup.wkCoefV, r.v) << r.symbol;
        double sum = 0.0;
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(lookup.wkCoefB[i], r.b[i]) << r.symbol << " B" << i + 1;
            sum += lookup.wkCoefA[i];
        }
        // Three amplitudes of a and three of v times a, with a = 0.02395 Z / (3(1 + v)), sum to
        // 0.02395 Z.
        EXPECT_NEAR(sum, 0.02395 * r.z, 1e-12) << r.symbol;
    }
    EXPECT_TRUE(Messages().Texts().empty());
}

TEST(ElementTables, SymbolsMatchWholeIgnoringCase)
{
    struct Case {
        const char* name;
        int z; // -1: in no table
    };
    // Matching ignores case but needs the whole symbol: "co" is cobalt, while a leading or
    // trailing space, an extra letter or an empty name matches nothing.
    const Case cases[] = {
        {"si", 14}, {"SI", 14}, {"Si", 14}, {"sI", 14}, {"co", 27}, {"CO", 27}, {"c", 6},   {"he", 2},
        {"HE", 2},  {"u", 92},  {"H", 1},   {"He ", -1}, {"Hel", -1}, {" He", -1}, {"", -1}, {"Xx", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ElementLookup::AtomicNumberFromSymbol(c.name), c.z) << '"' << c.name << '"';
        ElementLookup lookup;
        EXPECT_EQ(lookup.LookUpDoyleTurnerParams(c.name), c.z) << '"' << c.name << '"';
        EXPECT_EQ(lookup.LookUpWeickenmeierKohlParams(c.name), c.z) << '"' << c.name << '"';
    }
    // Every table symbol finds its own number.
    for (int z = 1; z <= kElementSymbolCount; ++z)
        EXPECT_EQ(ElementLookup::AtomicNumberFromSymbol(kElementSymbols[z - 1]), z);
}

TEST(ElementTables, TheElementsBeyondUraniumExistOnlyUnderWeickenmeierKohl)
{
    const char* names[] = {"Np", "Pu", "Am", "Cm", "Bk", "Cf"};
    // Np through Cf are numbers 93 to 98 in the Weickenmeier-Kohl table only.
    for (int i = 0; i < 6; ++i) {
        ElementLookup lookup;
        EXPECT_EQ(lookup.LookUpWeickenmeierKohlParams(names[i]), 93 + i);
        EXPECT_TRUE(Messages().Texts().empty());
        EXPECT_EQ(lookup.LookUpDoyleTurnerParams(names[i]), -1);
        EXPECT_EQ(Messages().Texts(), kOneUndefined);
        EXPECT_EQ(ElementLookup::AtomicNumberFromSymbol(names[i]), -1);
        // Clearing lets the next iteration expect an empty list again.
        Messages().Clear();
    }
}

TEST(ElementTables, AmplitudesFollowFromZAndTheWeight)
{
    ElementLookup lookup;
    lookup.wkCoefV = 0.5;
    // With v 0.5 and Z 14 the divisor is 3 * 1.5 = 4.5, so the first three amplitudes are about
    // 0.0745 and the last three half that.
    lookup.DeriveWeickenmeierKohlA(14.0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_DOUBLE_EQ(lookup.wkCoefA[i], 0.02395 * 14.0 / 4.5);
        EXPECT_DOUBLE_EQ(lookup.wkCoefA[i + 3], 0.5 * 0.02395 * 14.0 / 4.5);
    }
    // The amplitude unit is the Mott-Bethe constant 1 / (8 pi^2 a0), so the
    // factor of every element tends to 0.0239 Z / s^2 at large s.
    EXPECT_NEAR(kWeickenmeierKohlUnit, MottBetheUnit(), 5e-5);
    ElementLookup gold;
    Element au = Site("Au");
    gold.RefreshSiteRecord(au, 0);
    const double s = 40.0;
    // At s 40 the factor times s squared, divided by 79 units, should be within 0.2 % of one.
    EXPECT_NEAR(WeickenmeierKohl(au, s) * s * s / (79 * MottBetheUnit()), 1.0, 2e-3);
}

TEST(ElementTables, AFailedLookUpLeavesZeroCoefficients)
{
    ElementLookup lookup;
    // Successful lookups first, so the later failures must overwrite nonzero coefficients.
    ASSERT_EQ(lookup.LookUpDoyleTurnerParams("U"), 92);
    ASSERT_EQ(lookup.LookUpWeickenmeierKohlParams("U"), 92);
    EXPECT_EQ(lookup.LookUpDoyleTurnerParams("Uu"), -1);
    EXPECT_EQ(lookup.LookUpWeickenmeierKohlParams(""), -1);
    // Each failed lookup posts one message, one per parametrisation.
    EXPECT_EQ(Messages().Texts(), (std::vector<std::string>{kOneUndefined[0], kOneUndefined[0]}));
    for (int k = 0; k < 4; ++k)
        EXPECT_TRUE(lookup.dtCoefA[k] == 0.0 && lookup.dtCoefB[k] == 0.0);
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(lookup.wkCoefA[i] == 0.0 && lookup.wkCoefB[i] == 0.0);
    EXPECT_EQ(lookup.wkCoefV, 0.0);

    // "Y" is a three-term row: its fourth Gaussian contributes nothing.
    ASSERT_EQ(lookup.LookUpDoyleTurnerParams("Y"), 39);
    EXPECT_EQ(lookup.dtCoefA[3], 0.0);
    EXPECT_EQ(lookup.dtCoefB[3], 0.0);
}

TEST(ElementTables, HydrogenUnderWeickenmeierKohlGetsItsOwnValuesWhateverCameBefore)
{
    ElementLookup fresh;
    ASSERT_EQ(fresh.LookUpWeickenmeierKohlParams("H"), 1);
    ElementLookup afterOther;
    // A lookup of a different element first checks that nothing from it carries over into
    // hydrogen's values.
    ASSERT_EQ(afterOther.LookUpWeickenmeierKohlParams("Cf"), 98);
    ASSERT_EQ(afterOther.LookUpWeickenmeierKohlParams("h"), 1);
    EXPECT_TRUE(Messages().Texts().empty());
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(afterOther.wkCoefA[i], fresh.wkCoefA[i]);
        EXPECT_EQ(afterOther.wkCoefB[i], fresh.wkCoefB[i]);
        EXPECT_GT(fresh.wkCoefB[i], 0.0);
    }
    EXPECT_EQ(afterOther.wkCoefV, fresh.wkCoefV);
    // The Doyle-Turner fields hold hydrogen's own terms too.
    EXPECT_EQ(afterOther.dtCoefA[0], 0.2022);
    EXPECT_EQ(afterOther.dtCoefB[2], 1.2726);

    // Both factors of hydrogen agree with the closed form of the hydrogen atom.
    Element h = Site("H");
    // Mode 0 fills the Doyle-Turner terms as well, so both factors can be evaluated from this one
    // record.
    fresh.RefreshSiteRecord(h, 0);
    EXPECT_EQ(h.atomicNumber, 1);
    for (double s = 0.0; s <= 2.0; s += 0.05) {
        EXPECT_NEAR(DoyleTurner(h, s), HydrogenFactor(s), 0.007) << s;
        EXPECT_NEAR(WeickenmeierKohl(h, s), HydrogenFactor(s), 0.01) << s;
    }
    // At s 0 the fits must come within a few thousandths of a0.
    EXPECT_NEAR(DoyleTurner(h, 0.0), kBohrRadius, 2e-3);
    EXPECT_NEAR(WeickenmeierKohl(h, 0.0), kBohrRadius, 3e-3);
}

TEST(ElementTables, BothParametrisationsDescribeTheSameAtomsForTheFourTermFits)
{
    // The four-term Doyle-Turner fits and Weickenmeier-Kohl agree within 3 %
    // of f(0) for 0 <= s <= 2; a mistyped digit in either table breaks this.
    ElementLookup lookup;
    int checked = 0;
    // Starting at 2 skips hydrogen, and the check on a[3] skips every three-term row.
    for (int z = 2; z <= kElementSymbolCount; ++z) {
        if (kDoyleTurnerRows[z - 1].a[3] == 0.0)
            continue;
        Element e = Site(kElementSymbols[z - 1]);
        // Mode 1 still fills the Weickenmeier-Kohl terms, which the comparison below needs.
        lookup.RefreshSiteRecord(e, 1);
        const double f0 = DoyleTurner(e, 0.0);
        double worst = 0.0;
        for (double s = 0.0; s <= 2.0; s += 0.02)
            worst = std::fmax(worst, std::fabs(DoyleTurner(e, s) - WeickenmeierKohl(e, s)));
        // The bound is relative to each element's own f(0), so heavy and light atoms are held to
        // the same proportion.
        EXPECT_LT(worst, 0.03 * f0) << kElementSymbols[z - 1];
        ++checked;
    }
    EXPECT_EQ(checked, 52);
    EXPECT_TRUE(Messages().Texts().empty());
}

TEST(ElementTables, TheParametrisationInUseDecidesTheAtomicNumberAndReportsUnknownNames)
{
    ElementLookup lookup;
    // Weickenmeier-Kohl in use: neptunium is a valid element.
    Element np = Site("Np");
    EXPECT_EQ(lookup.RefreshSiteRecord(np, 0), 93);
    EXPECT_EQ(np.atomicNumber, 93);
    EXPECT_TRUE(Messages().Texts().empty());
    EXPECT_FLOAT_EQ(np.wkB[5], 90.98f);
    // The divisor 3.6 is 3(1 + v) for v 0.2, by the same derivation as above.
    EXPECT_FLOAT_EQ(np.wkA[0], static_cast<float>(0.02395 * 93 / 3.6));
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(np.dtA[k], 0.0f);

    // Doyle-Turner in use: it is not.
    EXPECT_EQ(lookup.RefreshSiteRecord(np, 1), -1);
    EXPECT_EQ(Messages().Texts(), kOneUndefined);
    Messages().Clear();

    // An unknown name: one message, -1, zero coefficients, whatever came before.
    Element bad = Site("Xy");
    Element si = Site("Si");
    // Refreshing silicon first puts nonzero coefficients into the lookup object before the unknown
    // name is tried.
    lookup.RefreshSiteRecord(si, 0);
    EXPECT_EQ(lookup.RefreshSiteRecord(bad, 0), -1);
    EXPECT_EQ(Messages().Texts(), kOneUndefined);
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(bad.wkA[i] == 0.0f && bad.wkB[i] == 0.0f);
    for (int k = 0; k < 4; ++k)
        EXPECT_TRUE(bad.dtA[k] == 0.0f && bad.dtB[k] == 0.0f);

    // A known name: the coefficients narrowed to float.
    EXPECT_EQ(si.atomicNumber, 14);
    // Exact float comparison holds because the double is narrowed to the same nearest float as the
    // literal.
    EXPECT_EQ(si.dtA[1], 2.5333f);
    EXPECT_EQ(si.wkB[3], 0.0507f);
}

TEST(FormFactors, WeickenmeierKohlAtZeroIsTheSumOfAmplitudeTimesWidth)
{
    ElementLookup lookup;
    for (const char* name : {"C", "Si", "Cu", "Au", "Cf"}) {
        // Occupancy 0.75 and Debye B 0.5 show occupancy scales the value while damping comes back
        // separately.
        Element e = Site(name, 0.75f, 0.5f);
        lookup.RefreshSiteRecord(e, 0);
        double sum = 0.0;
        for (int i = 0; i < 6; ++i)
            sum += static_cast<double>(e.wkA[i]) * static_cast<double>(e.wkB[i]);
        // Preset to -1 so the check proves the function writes it; at s 0, exp(-B s^2) is one.
        double dw = -1.0;
        EXPECT_NEAR(FormFactorWeickenmeierKohlClamped(e, 0.0, dw), 0.75 * sum, 1e-4) << name;
        EXPECT_NEAR(dw, 1.0, 1e-9);
        // A slightly negative s gives the same value as zero.
        EXPECT_NEAR(FormFactorWeickenmeierKohlClamped(e, -3e-6, dw), 0.75 * sum, 1e-4) << name;
    }
}

TEST(FormFactors, OccupancyScalesAndDebyeWallerDampsBothParametrisations)
{
    ElementLookup lookup;
    Element cu = Site("Cu", 0.5f, 0.8f);
    lookup.RefreshSiteRecord(cu, 1);
    const double s = 0.3;
    double dw = 0.0;
    // The returned value holds occupancy times the Gaussian sum only; the Debye-Waller factor
    // exp(-B s^2) is returned through dw.
    const double dt = FormFactorDoyleTurnerDw(cu, s, dw);
    double expected = 0.0;
    const double a[4] = {1.5792, 1.8197, 1.6576, 0.5323}, b[4] = {62.9403, 12.4527, 2.5042, 0.3331};
    for (int k = 0; k < 4; ++k)
        expected += a[k] * std::exp(-b[k] * s * s);
    EXPECT_NEAR(dt, 0.5 * expected, 1e-6);
    EXPECT_NEAR(dw, std::exp(-0.8 * s * s), 1e-7);

    double dw2 = 0.0;
    // FormFactorDw with 1 gives the Doyle-Turner value and with 0 the clamped Weickenmeier-Kohl
    // one, setting dw the same way.
    EXPECT_EQ(FormFactorDw(1, cu, s, dw2), dt);
    EXPECT_EQ(FormFactorDw(0, cu, s, dw2), FormFactorWeickenmeierKohlClamped(cu, s, dw));
    EXPECT_EQ(dw2, dw);
}
