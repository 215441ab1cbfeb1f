/*
 * Checks the application's settings. Derived electron optics are compared with independent
 * relativistic formulas, and the FFT size is checked against reflection spacings, along with the
 * palettes. The profile round trip through a MemoryProfileStore covers first-start defaults,
 * saving and reading back, aperture precision, case-insensitive keys, fallback for invalid values,
 * window-size rounding and locale independence. Each Settings test works on a fresh copy of the
 * data folder. Start attaches the store before InitAppDefaults reads it, so that order is
 * required.
 */
#include <cmath>
#include <gtest/gtest.h>
#include <map>

#include "first_start_profile.h"
#include "german_locale.h"
#include "havrel/core/data_paths.h"
#include "havrel/core/havrel_app.h"
#include "havrel/core/palette.h"
#include "recording_message_sink.h"
#include "data_copy.h"

namespace {

using orvane_test::ProfileContents;

// Dereferences Read for every key AllKeys lists, so it relies on each listed key reading back.
ProfileContents Contents(const ProfileStore& store)
{
    ProfileContents out;
    for (const auto& [section, key] : store.AllKeys())
        out[{section, key}] = *store.Read(section, key);
    return out;
}

class Settings : public ::testing::Test {
protected:
    // The data copy is renewed both before and after each test, so neither this test nor the next
    // sees files changed by another.
    void SetUp() override { orvane_test::UseDataCopy(); }
    void TearDown() override { orvane_test::UseDataCopy(); }

    static void Start(CHavrelApp& app, ProfileStore& store)
    {
        app.AttachProfile(&store);
        // InitAppDefaults fills unitX and unitY as outputs, which these tests do not check.
        double unitX = 0.0, unitY = 0.0;
        app.InitAppDefaults(unitX, unitY);
    }
    static std::string Data(const std::string& rel) { return orvane_test::DataCopyPath(rel); }
};

// Independent relativistic electron optics with the program's constants.
struct Optics {
    double wavelength, vOverC, sigma;
};
// Computes lambda = h / sqrt(2 m0 e V (1 + eV/(2 m0 c^2))) in metres, then times 1e10 for
// angstroms, and v/c = sqrt(1 - 1/gamma^2). At 200 kV, gamma = 1 + 200000/510999 = 1.3914, so v/c
// = sqrt(1 - 0.5165) = 0.6953, as the known-value test expects.
Optics Textbook(double volts)
{
    const double c = 299792458.0, m0 = 9.1093897e-31, e = 1.60217733e-19, h = 6.6260755e-34;
    const double pi = 3.14159265358979323846;
    const double gamma = 1.0 + e * volts / (m0 * c * c);
    const double lambdaMetre = h / std::sqrt(2.0 * m0 * e * volts * (1.0 + e * volts / (2.0 * m0 * c * c)));
    // sigma = 2 pi gamma m0 e lambda / h^2, per volt per metre, then per angstrom.
    const double sigma = 2.0 * pi * gamma * m0 * e * lambdaMetre / (h * h) * 1e-10;
    return {lambdaMetre * 1e10, std::sqrt(1.0 - 1.0 / (gamma * gamma)), sigma};
}

} // namespace

TEST(DerivedOptics, AgreeWithTheRelativisticFormulas)
{
    // From 1 kV to 1.25 MV the term eV/(m0 c^2) runs from about 0.002 to about 2.4, covering both
    // the nearly classical and the strongly relativistic case. Ratios to 1 within 1e-6 check
    // relative error.
    for (double volts : {1000.0, 100000.0, 200000.0, 300000.0, 1250000.0}) {
        AppSettings s;
        s.tem.accVoltage = volts;
        s.CalcElectronWavelength();
        const Optics t = Textbook(volts);
        EXPECT_NEAR(s.tem.wavelength / t.wavelength, 1.0, 1e-6) << volts;
        EXPECT_NEAR(s.tem.vOverC / t.vOverC, 1.0, 1e-6) << volts;
        EXPECT_NEAR(s.sigma / t.sigma, 1.0, 1e-6) << volts;
        // The speed must equal v/c times the speed of light, more tightly than the other ratios.
        EXPECT_NEAR(s.electronSpeed / (t.vOverC * 299792458.0), 1.0, 1e-9) << volts;
    }
}

TEST(DerivedOptics, GiveTheKnownValuesAt200And300kV)
{
    AppSettings s;
    s.tem.accVoltage = 200000.0;
    s.CalcElectronWavelength();
    EXPECT_NEAR(s.tem.wavelength, 0.0250793, 5e-8);
    EXPECT_NEAR(s.tem.vOverC, 0.695314, 5e-7);
    EXPECT_NEAR(s.sigma, 7.2884e-4, 5e-9);
    s.tem.accVoltage = 300000.0;
    s.CalcElectronWavelength();
    EXPECT_NEAR(s.tem.wavelength, 0.019687, 5e-7);
}

TEST(ChooseFftSize, ThresholdsOfTheSpacing)
{
    struct Case {
        double d;
        int cluster;
        int size;
    };
    // For cluster 0 the size steps at inclusive bounds: spacing up to 4 gives 128, up to 50 gives
    // 256, up to 100 gives 512, and anything larger gives 1024. So 4.0 gives 128 but 4.0001 gives
    // 256. The cluster 1 rows give at least 512, and the cluster 2 row gives 128 for 3.0.
    const Case cases[] = {
        {0.5, 0, 128},     {4.0, 0, 128},      {4.0001, 0, 256},  {12.5, 0, 256},  {25.0001, 0, 256},
        {50.0, 0, 256},    {50.0001, 0, 512},  {100.0, 0, 512},   {100.01, 0, 1024}, {1e6, 0, 1024},
        {3.0, 1, 512},     {50.0, 1, 512},     {100.0, 1, 512},   {150.0, 1, 1024},  {3.0, 2, 128},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FftSizeForSpacing(c.d, c.cluster), c.size) << c.d << " cluster " << c.cluster;

    CHavrelApp app;
    app.g1Length = 1.0 / 60.0; // d = 60
    app.g2Length = 0.0;        // no reflection: d is infinite
    // nx follows g1's spacing and ny g2's: d = 60 lies between 50 and 100, giving 512, and the
    // infinite spacing gives 1024.
    app.ChooseFftSize();
    EXPECT_EQ(app.nx, 512);
    EXPECT_EQ(app.ny, 1024);
    app.g1Length = app.g2Length = 1.0 / 3.0;
    app.clusterFlag = 1;
    // With the cluster flag set, d = 3 gives 512 on both axes, matching the table row for 3.0 with
    // cluster 1.
    app.ChooseFftSize();
    EXPECT_EQ(app.nx, 512);
    EXPECT_EQ(app.ny, 512);
}

TEST(Palette, GreyRampAndTheTwentyColours)
{
    // Each of the 256 grey entries has equal red, green and blue and a zero fourth byte; the
    // drawing colours are checked at six of their twenty places.
    const GreyPaletteTable& grey = GreyPalette();
    for (int i = 0; i < 256; ++i) {
        const auto v = static_cast<uint8_t>(i);
        EXPECT_EQ(grey[static_cast<std::size_t>(i)], (PaletteEntry{v, v, v, 0}));
    }
    const ColourTable& c = DrawingColours();
    EXPECT_EQ(c[0], (RgbColour{0x00, 0xFF, 0x00}));
    EXPECT_EQ(c[7], (RgbColour{0xA0, 0xA0, 0xA4}));
    EXPECT_EQ(c[8], (RgbColour{0xFF, 0xFB, 0xF0}));
    EXPECT_EQ(c[15], (RgbColour{0xA6, 0xCA, 0xF0}));
    EXPECT_EQ(c[18], (RgbColour{0xC0, 0xDC, 0xC0}));
    EXPECT_EQ(c[19], (RgbColour{0x00, 0x00, 0x00}));
}

TEST_F(Settings, AnEmptyProfileStartsWithSiliconAndTheDefaults)
{
    MemoryProfileStore store;
    CHavrelApp app;
    Start(app, store);
    // A first start on an empty profile must not report anything through the message sink.
    EXPECT_TRUE(orvane_test::Messages().Texts().empty());

    EXPECT_EQ(app.spaceGroup, "fd3m");
    EXPECT_EQ(app.crystalSystem, 0);
    ASSERT_EQ(app.elementCount, 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_STREQ(app.elements[i].name, "Si");
        EXPECT_EQ(app.elements[i].siteCount, 4);
        EXPECT_EQ(app.elements[i].occupancy, 1.0f);
    }
    EXPECT_EQ(app.elements[1].sites[2].x, 0.75f);
    EXPECT_EQ(app.elements[1].sites[2].z, 0.25f);
    EXPECT_DOUBLE_EQ(app.a, 5.43);
    EXPECT_DOUBLE_EQ(app.gamma, 1.57079632675);
    EXPECT_EQ(app.zoneAxis[0], 1);
    EXPECT_EQ(app.zoneAxis[1], 1);
    EXPECT_EQ(app.zoneAxis[2], 0);
    EXPECT_EQ(app.tem.accVoltage, 200000.0);
    // The wavelength is derived from the 200 kV default, the same value the optics test expects.
    EXPECT_NEAR(app.tem.wavelength, 0.0250793, 5e-8);
    EXPECT_EQ(app.tem.cs, 0.0);
    EXPECT_EQ(app.tem.cc, 1.3e7);
    EXPECT_EQ(app.tem.defocus, 0.0);
    EXPECT_EQ(app.tem.objAperture, 2.0);
    EXPECT_EQ(app.tem.energySpread, 0.3);
    EXPECT_EQ(app.tem.convergence, 0.0001);
    EXPECT_EQ(app.tem.condenserAperture, 25.0);
    EXPECT_EQ(app.tem.detectorOuter, 1.0);
    EXPECT_EQ(app.thickness, 50.0);
    EXPECT_EQ(app.sliceDz, 5.0);
    EXPECT_EQ(app.diffWindowSize, 512);
    EXPECT_EQ(app.imageWindowSize, 512);
    EXPECT_EQ(app.imageMag, 8.0);
    EXPECT_EQ(app.iceDensity, 0.95f);
    EXPECT_EQ(app.iceElement, "O");
    EXPECT_EQ(app.displayMaxLocks[3], -1.0);
    EXPECT_EQ(app.greyPalette, GreyPalette());
    EXPECT_EQ(app.colourTable, DrawingColours());
    EXPECT_EQ(app.currentFile, "Si.txt");
    EXPECT_EQ(app.profileCrystalFile, "Si.txt");
    EXPECT_EQ(app.CurrentStructurePath(), Data("Crystal/Si.txt"));
    EXPECT_EQ(app.spaceGroupFolder, Data("Spg"));

    // After the first start the whole store must equal FirstStartProfile for this data copy, so
    // the start writes its defaults into the profile.
    EXPECT_EQ(Contents(store), orvane_test::FirstStartProfile(orvane_test::DataCopy().string()));
}

TEST_F(Settings, ExitSavesEveryValueAndTheNextStartReadsThemBack)
{
    MemoryProfileStore store;
    {
        CHavrelApp app;
        Start(app, store);
        app.SaveProfileSettings();
    }
    const std::string data = orvane_test::DataCopy().string();
    // The profile keeps other units than the program. kV 200.00 stands for 200000 V, Cc 1.3000
    // reads as 1.3e7, and Alp 0.1000 reads as 0.0001. The key "Diff  Window" has two spaces and
    // must be written exactly so.
    const ProfileContents saved = {
        {{"Space Group", "Path"}, data + "/Spg"},
        {{"TEM", "kV"}, "200.00"},
        {{"TEM", "Ap"}, "2.00"},
        {{"TEM", "Cs"}, "0.0000"},
        {{"TEM", "Cc"}, "1.3000"},
        {{"TEM", "df"}, "0.0000"},
        {{"TEM", "Alp"}, "0.1000"},
        {{"TEM", "de"}, "0.3000"},
        {{"TEM", "CL_AP(mrad)"}, "25.0000"},
        {{"TEM", "D_in"}, "0.0000"},
        {{"TEM", "D_out"}, "1.0000"},
        {{"Crystal", "Path"}, data + "/Crystal/"},
        {{"Crystal", "File"}, "Si.txt"},
        {{"Crystal", "u"}, "1"},
        {{"Crystal", "v"}, "1"},
        {{"Crystal", "w"}, "0"},
        {{"Crystal", "Thickness"}, "50.00"},
        {{"Crystal", "Slice dz"}, "5.00"},
        {{"Disp", "Diff  Window"}, "512"},
        {{"Disp", "Image Window"}, "512"},
        {{"Disp", "Image Mag"}, "8.00"},
        {{"Directry", "Import"}, ""},
        {{"Directry", "Export"}, ""},
        {{"Directry", "STEM"}, ""},
        {{"Amorphous", "ice_density"}, "0.95"},
        {{"Amorphous", "ice_b_factor"}, "2.00"},
        {{"Amorphous", "ice_element"}, "O"},
    };
    EXPECT_EQ(Contents(store), saved);

    // The second start reads the shipped structure file and every value back.
    CHavrelApp again;
    Start(again, store);
    EXPECT_TRUE(orvane_test::Messages().Texts().empty());
    EXPECT_EQ(again.tem.accVoltage, 200000.0);
    EXPECT_EQ(again.tem.cc, 1.3e7);
    EXPECT_EQ(again.tem.convergence, 0.0001);
    EXPECT_EQ(again.tem.condenserAperture, 25.0);
    EXPECT_EQ(again.thickness, 50.0);
    EXPECT_EQ(again.imageWindowSize, 512);
    EXPECT_EQ(again.crystalFolder, data + "/Crystal/");
    // Saving again after a read-back must give the same contents, so reading and writing form a
    // fixed point.
    again.SaveProfileSettings();
    EXPECT_EQ(Contents(store), saved);
}

// The objective aperture is stored as it was set and the next start reads
// the same value: 0.635 from the TEM dialog (a single-precision field) does
// not come back as 0.63. A profile of the old format (two decimals) reads
// as before and is written back unchanged.
TEST_F(Settings, TheObjectiveApertureComesBackAsItWasSet)
{
    // A value set through a single-precision field is written with the fewest digits that read
    // back to the same float: 0.635f gives "0.635". Values with two decimals or fewer keep the
    // two-decimal form, as "2.00" and "0.10" show, and 1/3 needs 16 digits.
    const struct {
        double set;
        const char* text;
    } cases[] = {{static_cast<double>(0.635f), "0.635"}, {0.635, "0.635"},
                 {static_cast<double>(1.2345f), "1.2345"}, {2.0, "2.00"},
                 {0.5, "0.50"}, {static_cast<double>(0.1f), "0.10"},
                 {0.63, "0.63"}, {1.0 / 3.0, "0.3333333333333333"}};
    for (const auto& c : cases) {
        MemoryProfileStore store;
        {
            CHavrelApp app;
            Start(app, store);
            app.tem.objAperture = c.set;
            app.SaveProfileSettings();
        }
        EXPECT_EQ(store.GetProfileString("TEM", "Ap"), c.text) << c.set;
        CHavrelApp again;
        Start(again, store);
        // A single-precision value comes back as the same single-precision
        // number, any other exactly.
        if (static_cast<double>(static_cast<float>(c.set)) == c.set)
            EXPECT_EQ(static_cast<float>(again.tem.objAperture), static_cast<float>(c.set)) << c.text;
        else
            EXPECT_EQ(again.tem.objAperture, c.set) << c.text;
    }

    // The old format.
    MemoryProfileStore old;
    // A two-decimal value in the old format reads back as the double 0.63, and saving writes the
    // same text again.
    old.WriteProfileString("TEM", "Ap", "0.63");
    CHavrelApp app;
    Start(app, old);
    EXPECT_EQ(app.tem.objAperture, 0.63);
    app.SaveProfileSettings();
    EXPECT_EQ(old.GetProfileString("TEM", "Ap"), "0.63");
}

TEST_F(Settings, KeysAreMatchedWithoutRegardToCase)
{
    MemoryProfileStore store;
    // Section and key are written in other letter cases. ALP 0.5 mrad loads as 0.0005 rad, and the
    // save must replace that entry, so exactly one alp key remains, written as "Alp" with four
    // decimals.
    store.WriteProfileString("tem", "ALP", "0.5");
    CHavrelApp app;
    Start(app, store);
    EXPECT_DOUBLE_EQ(app.tem.convergence, 0.0005);
    app.SaveProfileSettings();
    int alp = 0;
    for (const auto& [section, key] : store.AllKeys())
        if (EqualsNoCase(section, "TEM") && EqualsNoCase(key, "alp"))
            ++alp;
    EXPECT_EQ(alp, 1);
    EXPECT_EQ(store.GetProfileString("TEM", "Alp"), "0.5000");
}

TEST_F(Settings, InvalidValuesFallBackAndAreWrittenBackAtOnce)
{
    struct Case {
        const char* section;
        const char* key;
        const char* stored;
        double (*value)(const CHavrelApp&);
        double expected;
        const char* afterLoad; // text in the profile after the start
    };
    // Where afterLoad differs from the stored text, the start wrote the fallback back at once: kV
    // "0" loads 200000 V and leaves "200". Where it matches, the start left the entry alone. "1.2
    // mm" reads as 1.2 and "3.7" for w reads as 3, and de and Thickness accept 0.
    const Case cases[] = {
        {"TEM", "kV", "300", [](const CHavrelApp& a) { return a.tem.accVoltage; }, 300000.0, "300"},
        {"TEM", "kV", "0", [](const CHavrelApp& a) { return a.tem.accVoltage; }, 200000.0, "200"},
        {"TEM", "kV", "not a number", [](const CHavrelApp& a) { return a.tem.accVoltage; }, 200000.0, "200"},
        {"TEM", "kV", "-120", [](const CHavrelApp& a) { return a.tem.accVoltage; }, 200000.0, "200"},
        {"TEM", "kV", "1e999", [](const CHavrelApp& a) { return a.tem.accVoltage; }, 200000.0, "200"},
        {"TEM", "Cc", "0", [](const CHavrelApp& a) { return a.tem.cc; }, 1.3e7, "1.3"},
        {"TEM", "Cs", "1.2  mm", [](const CHavrelApp& a) { return a.tem.cs; }, 1.2e7, "1.2  mm"},
        {"TEM", "de", "0", [](const CHavrelApp& a) { return a.tem.energySpread; }, 0.0, "0"},
        {"TEM", "CL_AP(mrad)", "0", [](const CHavrelApp& a) { return a.tem.condenserAperture; }, 25.0, "25.0"},
        {"Crystal", "Thickness", "0", [](const CHavrelApp& a) { return a.thickness; }, 0.0, "0"},
        {"Crystal", "Slice dz", "-1", [](const CHavrelApp& a) { return a.sliceDz; }, 5.0, "5.0"},
        {"Crystal", "u", "1000", [](const CHavrelApp& a) { return double(a.zoneAxis[0]); }, 1.0, "1"},
        {"Crystal", "w", "3.7", [](const CHavrelApp& a) { return double(a.zoneAxis[2]); }, 3.0, "3.7"},
        {"Disp", "Image Window", "-4", [](const CHavrelApp& a) { return double(a.imageWindowSize); }, 512.0, "512"},
        // Window sizes and the image magnification are held to the Display
        // dialog's ranges, 60 .. 1200 and 1 .. 100.
        {"Disp", "Image Window", "0", [](const CHavrelApp& a) { return double(a.imageWindowSize); }, 512.0, "512"},
        {"Disp", "Image Window", "59", [](const CHavrelApp& a) { return double(a.imageWindowSize); }, 512.0, "512"},
        {"Disp", "Image Window", "60", [](const CHavrelApp& a) { return double(a.imageWindowSize); }, 60.0, "60"},
        {"Disp", "Image Window", "1200", [](const CHavrelApp& a) { return double(a.imageWindowSize); }, 1200.0,
         "1200"},
        {"Disp", "Image Window", "2000000000", [](const CHavrelApp& a) { return double(a.imageWindowSize); }, 512.0,
         "512"},
        {"Disp", "Diff  Window", "1201", [](const CHavrelApp& a) { return double(a.diffWindowSize); }, 512.0, "512"},
        {"Disp", "Diff  Window", "0", [](const CHavrelApp& a) { return double(a.diffWindowSize); }, 512.0, "512"},
        {"Disp", "Diff  Window", "800", [](const CHavrelApp& a) { return double(a.diffWindowSize); }, 800.0, "800"},
        {"Disp", "Image Mag", "0", [](const CHavrelApp& a) { return a.imageMag; }, 8.0, "8.0"},
        {"Disp", "Image Mag", "0.5", [](const CHavrelApp& a) { return a.imageMag; }, 8.0, "8.0"},
        {"Disp", "Image Mag", "100", [](const CHavrelApp& a) { return a.imageMag; }, 100.0, "100"},
        {"Disp", "Image Mag", "1e30", [](const CHavrelApp& a) { return a.imageMag; }, 8.0, "8.0"},
        {"Disp", "Image Mag", "1", [](const CHavrelApp& a) { return a.imageMag; }, 1.0, "1"},
        {"Amorphous", "ice_density", "-1", [](const CHavrelApp& a) { return double(a.iceDensity); }, 0.95f, "0.95"},
    };
    // Each case uses its own empty store and application, so no fallback from one case carries
    // into the next.
    for (const Case& c : cases) {
        MemoryProfileStore store;
        store.WriteProfileString(c.section, c.key, c.stored);
        CHavrelApp app;
        Start(app, store);
        EXPECT_EQ(c.value(app), c.expected) << c.key << "=" << c.stored;
        EXPECT_EQ(store.GetProfileString(c.section, c.key), c.afterLoad) << c.key << "=" << c.stored;
    }

    // The outer detector radius may not lie below the inner one.
    MemoryProfileStore store;
    // An outer radius of 20 below an inner one of 40 is raised in memory to 41, one above the
    // inner radius, while the inner radius is kept.
    store.WriteProfileString("TEM", "D_in", "40");
    store.WriteProfileString("TEM", "D_out", "20");
    CHavrelApp app;
    Start(app, store);
    EXPECT_EQ(app.tem.detectorInner, 40.0);
    EXPECT_EQ(app.tem.detectorOuter, 41.0);
    EXPECT_EQ(store.GetProfileString("TEM", "D_out"), "1.0");
}

TEST_F(Settings, SaveKeepsWindowSizesAsMultiplesOfFourAndDerivesTheSpaceGroupFolder)
{
    MemoryProfileStore store;
    CHavrelApp app;
    Start(app, store);
    // A save rounds window sizes down to a multiple of four in the profile only: 514 becomes 512
    // and 255 becomes 252, while the application keeps 514.
    app.diffWindowSize = 514;
    app.imageWindowSize = 255;
    app.crystalFolder = "/srv/orvane/Crystal/";
    app.SaveProfileSettings();
    EXPECT_EQ(store.GetProfileString("Disp", "Diff  Window"), "512");
    EXPECT_EQ(store.GetProfileString("Disp", "Image Window"), "252");
    EXPECT_EQ(app.diffWindowSize, 514);
    // The saved space-group path replaces the trailing "/Crystal/" of the crystal folder with
    // "/Spg". The application's own spaceGroupFolder is not changed.
    EXPECT_EQ(store.GetProfileString("Space Group", "Path"), "/srv/orvane/Spg");
    EXPECT_EQ(app.spaceGroupFolder, Data("Spg"));

    // A relative folder has no leading part before "/Crystal/": the
    // space-group folder is left as it is.
    MemoryProfileStore other;
    other.WriteProfileString("Space Group", "Path", "/kept");
    CHavrelApp rel;
    Start(rel, other);
    rel.crystalFolder = "Crystal/";
    rel.SaveProfileSettings();
    EXPECT_EQ(other.GetProfileString("Space Group", "Path"), "/kept");
}

TEST_F(Settings, AGermanLocaleChangesNothingThatIsWritten)
{
    // The same load and save run twice, once before the German locale is set and once under it.
    // Both profiles and both wavelengths must match, so no decimal comma may reach parsing or
    // writing.
    auto run = [] {
        MemoryProfileStore store;
        store.WriteProfileString("TEM", "Cs", "1.25");
        store.WriteProfileString("TEM", "df", "-612.5");
        store.WriteProfileString("Crystal", "Thickness", "123.45");
        CHavrelApp app;
        Start(app, store);
        app.SaveProfileSettings();
        return std::make_pair(Contents(store), app.tem.wavelength);
    };
    const auto plain = run();
    orvane_test::GermanLocale de;
    // The locale stays set while de lives, so the second run happens under it; machines without
    // that locale skip the rest of the test.
    if (!de.active())
        GTEST_SKIP() << "no German locale on this machine";
    const auto german = run();
    EXPECT_EQ(german.first, plain.first);
    EXPECT_EQ(german.second, plain.second);
    // The saved values come back with four decimals: 1.25 is written as "1.2500" and -612.5 as
    // "-612.5000".
    EXPECT_EQ(plain.first.at({"TEM", "Cs"}), "1.2500");
    EXPECT_EQ(plain.first.at({"TEM", "df"}), "-612.5000");
}
