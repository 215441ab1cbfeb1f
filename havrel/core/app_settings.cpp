// The settings at start-up (defaults, then the profile, then what derives
// from them), the derived electron optics, the array-size choice and the
// profile values kept from one run to the next.

#include "havrel/core/app_settings.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <vector>

#include "havrel/core/data_paths.h"
#include "havrel/core/file_util.h"
#include "havrel/core/havrel_app.h"
#include "havrel/core/leading_number.h"
#include "havrel/core/text_format.h"

// ---- Derived optics and array size ----

double ElectronWavelength(double volts) { return 12.26426286 / std::sqrt(volts * (1.0 + 9.784753725e-7 * volts)); }

double ScherzerDefocus(double cs, double wavelength)
{
    if (cs > 0.0)
        return -1.2 * std::sqrt(cs * wavelength);
    if (cs < 0.0)
        return 1.2 * std::sqrt(-cs * wavelength);
    return 0.0;
}

void AppSettings::CalcElectronWavelength()
{
    const double V = tem.accVoltage;
    tem.wavelength = ElectronWavelength(V);
    const double E = elementaryCharge * V;
    const double restEnergy = electronMass * lightSpeed * lightSpeed;
    const double W = E + restEnergy;
    const double pc = std::sqrt(E * E + 2.0 * E * restEnergy);
    tem.vOverC = pc / W;
    electronSpeed = lightSpeed * pc / W;
    sigma = elementaryCharge * 1e-10 / ((planckConstant / 2.0 / pi) * electronSpeed);
}

int32_t FftSizeForSpacing(double d, int32_t clusterFlag)
{
    int32_t size = 128;
    if (d > 4.0)
        size = 256;
    if (d > 12.5)
        size = 256;
    if (d > 25.0)
        size = 256;
    if (d > 50.0)
        size = 512;
    if (d > 100.0)
        size = 1024;
    if (clusterFlag == 1 && size <= 256)
        size = 512;
    return size;
}

void CHavrelApp::ChooseFftSize()
{
    auto spacing = [](double length) { return length == 0.0 ? INFINITY : 1.0 / length; };
    nx = FftSizeForSpacing(spacing(g1Length), clusterFlag);
    ny = FftSizeForSpacing(spacing(g2Length), clusterFlag);
}

// ---- Start-up ----

void CHavrelApp::InitAppDefaults(double& unitX, double& unitY)
{
    // 1. Switches.
    imagingMode = 1;
    scatteringFactors = 0;
    // 2. Physical constants.
    lightSpeed = 299792458.0;
    electronMass = 9.1093897e-31;
    elementaryCharge = 1.60217733e-19;
    planckConstant = 6.6260755e-34;
    pi = 3.1415926535;
    // 3. The silicon model and the orientation values.
    SetSiliconModel(*this);
    angleE2ToY = 0.0;
    normalOrientation = 1;
    defaultArraySize = 1;
    // 4. No objective-aperture misalignment.
    tem.apertureShiftAmp = 0.0;
    tem.apertureShiftDir = 0.0;
    // 5. Origin of new result windows.
    windowOriginX = 10;
    windowOriginY = 10;
    // 6. Display values.
    maxIndexE1 = 20;
    maxIndexE2 = 20;
    diffMag = 80.0;
    minIntensity = 1.0;
    displayType = 0;
    cutOffIntensity = 1e-6;
    // 7. Grey palette and colour table.
    greyPalette = GreyPalette();
    colourTable = DrawingColours();
    // 8. The profile, with its structure file; the sets a killed save left
    // in its folders put back.
    LoadProfileSettings(unitX, unitY);
    RepairProfileFolders();
    // 9-11. What derives from them.
    CalcElectronWavelength();
    SetUpZoneAxisOrientation();
    ChooseFftSize();
    // 12. The wait cursor belongs to the window layer.
}

// ---- The profile ----

namespace {

// The data folder's places of the structure files and the space-group library.
std::string DefaultCrystalFolder() { return (DataDirectory() / "Crystal").generic_string() + "/"; }
std::string DefaultSpaceGroupFolder() { return (DataDirectory() / "Spg").generic_string(); }
constexpr const char* kDefaultCrystalFile = "Si.txt";

// Reads a number (setting = scale x number); an invalid or non-finite value
// is replaced by the fallback, whose text is written back at once.
template <class Invalid>
double LoadNumber(ProfileStore& p, const char* section, const char* key, const char* readDefault, double scale,
                  Invalid invalid, double fallback, const char* fallbackText)
{
    const double v = scale * LeadingDouble(p.GetProfileString(section, key, readDefault));
    if (std::isfinite(v) && !invalid(v))
        return v;
    p.WriteProfileString(section, key, fallbackText);
    return fallback;
}

// Reads a whole number, without scale.
template <class Invalid>
int32_t LoadInteger(ProfileStore& p, const char* section, const char* key, const char* readDefault, Invalid invalid,
                    int32_t fallback, const char* fallbackText)
{
    const int32_t v = LeadingInt(p.GetProfileString(section, key, readDefault));
    if (!invalid(v))
        return v;
    p.WriteProfileString(section, key, fallbackText);
    return fallback;
}

// Reads a text; an empty one is replaced by the fallback, written back at once.
std::string LoadText(ProfileStore& p, const char* section, const char* key, const std::string& fallback)
{
    std::string v = p.GetProfileString(section, key, "");
    if (!v.empty())
        return v;
    p.WriteProfileString(section, key, fallback);
    return fallback;
}

bool IsZero(double v) { return v == 0.0; }
bool IsNegative(double v) { return v < 0.0; }

} // namespace

void CHavrelApp::LoadProfileSettings(double& unitX, double& unitY)
{
    ProfileStore& p = Profile();
    // 1. The space-group library.
    spaceGroupFolder = LoadText(p, "Space Group", "Path", DefaultSpaceGroupFolder());
    // 2-11. The microscope. A voltage of 0 (or below: it has no wavelength) falls back.
    tem.accVoltage = LoadNumber(p, "TEM", "kV", "0.0", 1000.0, [](double v) { return v <= 0.0; }, 200000.0, "200");
    tem.objAperture = LoadNumber(p, "TEM", "Ap", "0.0", 1.0, IsZero, 2.0, "2.0");
    tem.cs = LoadNumber(p, "TEM", "Cs", "0.0", 1e7, IsZero, 0.0, "0.0");
    tem.cc = LoadNumber(p, "TEM", "Cc", "0.0", 1e7, IsZero, 1.3e7, "1.3");
    tem.defocus = LoadNumber(p, "TEM", "df", "0.0", 1.0, IsZero, 0.0, "0.0");
    tem.convergence = LoadNumber(p, "TEM", "Alp", "-1.0", 0.001, IsNegative, 0.0001, "0.1");
    tem.energySpread = LoadNumber(p, "TEM", "de", "-1.0", 1.0, IsNegative, 0.3, "0.3");
    tem.condenserAperture =
        LoadNumber(p, "TEM", "CL_AP(mrad)", "25.0", 1.0, [](double v) { return v <= 0.0; }, 25.0, "25.0");
    tem.detectorInner = LoadNumber(p, "TEM", "D_in", "0.0", 1.0, IsNegative, 0.0, "0.0");
    const double inner = tem.detectorInner;
    tem.detectorOuter =
        LoadNumber(p, "TEM", "D_out", "1.0", 1.0, [inner](double v) { return v < inner; }, inner + 1.0, "1.0");
    // 12. The structure files' folder.
    std::string folder = LoadText(p, "Crystal", "Path", DefaultCrystalFolder());
    if (folder.back() != '/')
        folder += '/';
    // 13. The structure file. Without one, or when it cannot be read, the
    // built-in silicon stays and the shipped file of the same structure is
    // the current one.
    const std::string file = p.GetProfileString("Crystal", "File", "");
    bool read = false;
    if (!file.empty()) {
        profileCrystalFile = currentFile = file;
        read = ReadCrystalFile(folder + file, unitX, unitY) != 0;
        if (read)
            crystalFolder = folder;
    }
    if (!read) {
        p.WriteProfileString("Crystal", "File", kDefaultCrystalFile);
        profileCrystalFile = currentFile = kDefaultCrystalFile;
        crystalFolder = DefaultCrystalFolder();
    }
    // 14-16. Image and STEM folders (may be empty).
    importFolder = p.GetProfileString("Directry", "Import", "");
    exportFolder = p.GetProfileString("Directry", "Export", "");
    stemFolder = p.GetProfileString("Directry", "STEM", "");
    // 17-19. The zone axis; a cluster is always seen along (0, 0, 1).
    auto is1000 = [](int32_t v) { return v == 1000; };
    zoneAxis[0] = LoadInteger(p, "Crystal", "u", "1000", is1000, 1, "1");
    zoneAxis[1] = LoadInteger(p, "Crystal", "v", "1000", is1000, 1, "1");
    zoneAxis[2] = LoadInteger(p, "Crystal", "w", "1000", is1000, 0, "0");
    if (clusterFlag) {
        zoneAxis[0] = 0;
        zoneAxis[1] = 0;
        zoneAxis[2] = 1;
    } else if (zoneAxis[0] == 0 && zoneAxis[1] == 0 && zoneAxis[2] == 0) {
        // [0 0 0] is no direction: the fallback, written back.
        zoneAxis[0] = 1;
        zoneAxis[1] = 1;
        p.WriteProfileString("Crystal", "u", "1");
        p.WriteProfileString("Crystal", "v", "1");
        p.WriteProfileString("Crystal", "w", "0");
    }
    // 20-27. Thicknesses, window sizes, image magnification, amorphous layer.
    thickness = LoadNumber(p, "Crystal", "Thickness", "-10.0", 1.0, IsNegative, 50.0, "50");
    sliceDz = LoadNumber(p, "Crystal", "Slice dz", "5.0", 1.0, IsNegative, 5.0, "5.0");
    // The window sizes and the image magnification are held to the ranges
    // of the Display dialog: a value it would not take falls back.
    auto outsideWindowRange = [](int32_t v) { return v < 60 || v > 1200; };
    diffWindowSize = LoadInteger(p, "Disp", "Diff  Window", "-10", outsideWindowRange, 512, "512");
    imageWindowSize = LoadInteger(p, "Disp", "Image Window", "512", outsideWindowRange, 512, "512");
    imageMag = LoadNumber(p, "Disp", "Image Mag", "-1.0", 1.0, [](double v) { return !(v >= 1.0 && v <= 100.0); },
                          8.0, "8.0");
    iceDensity = static_cast<float>(LoadNumber(p, "Amorphous", "ice_density", "-1.0", 1.0, IsNegative, 0.95, "0.95"));
    iceBFactor = static_cast<float>(LoadNumber(p, "Amorphous", "ice_b_factor", "-1.0", 1.0, IsNegative, 2.0, "2.0"));
    iceElement = LoadText(p, "Amorphous", "ice_element", "O");
    // The display maxima start unlocked.
    for (double& lock : displayMaxLocks)
        lock = -1.0;
}

void CHavrelApp::RepairProfileFolders() const
{
    namespace fs = std::filesystem;
    std::vector<fs::path> repaired;
    for (const std::string* folder : {&importFolder, &exportFolder, &stemFolder, &crystalFolder}) {
        if (folder->empty())
            continue;
        std::error_code ec;
        const fs::path dir = fs::weakly_canonical(fs::path(*folder), ec);
        if (ec || !fs::is_directory(dir, ec))
            continue;
        if (std::find(repaired.begin(), repaired.end(), dir) != repaired.end())
            continue;
        repaired.push_back(dir);
        RepairInterruptedSaves(dir);
        // A save killed before its set's journal was written leaves only its
        // hidden temporaries, which no journal names: they go too.
        RemoveStaleTemporaries(dir);
    }
}

void CHavrelApp::SaveProfileSettings()
{
    ProfileStore& p = Profile();
    // Every number as it was set: the decimals of the stored format at
    // least (2 is "2.00" as always), and as many more as the next start
    // needs to read back the same value (a slice of 1.9525 A stays 1.9525,
    // not 1.95), in the units of the profile: the load multiplies the
    // number by the same scale.
    auto number = [&p](const char* section, const char* key, double value, int decimals, double scale = 1.0) {
        p.WriteProfileString(section, key, FixedAsSet(value, decimals, scale));
    };
    number("TEM", "kV", tem.accVoltage, 2, 1000.0);
    number("TEM", "Ap", tem.objAperture, 2);
    number("TEM", "Cs", tem.cs, 4, 1e7);
    number("TEM", "Cc", tem.cc, 4, 1e7);
    number("TEM", "df", tem.defocus, 4);
    number("TEM", "alp", tem.convergence, 4, 0.001);
    number("TEM", "de", tem.energySpread, 4);
    number("TEM", "CL_AP(mrad)", tem.condenserAperture, 4);
    number("TEM", "D_in", tem.detectorInner, 4);
    number("TEM", "D_out", tem.detectorOuter, 4);
    p.WriteProfileString("Crystal", "File", currentFile);
    p.WriteProfileString("Crystal", "u", StrPrintf("%d", zoneAxis[0]));
    p.WriteProfileString("Crystal", "v", StrPrintf("%d", zoneAxis[1]));
    p.WriteProfileString("Crystal", "w", StrPrintf("%d", zoneAxis[2]));
    number("Crystal", "Thickness", thickness, 2);
    number("Crystal", "Slice dz", sliceDz, 2);
    // Window sizes are kept as multiples of 4.
    p.WriteProfileString("Disp", "Image Window", StrPrintf("%d", imageWindowSize / 4 * 4));
    p.WriteProfileString("Disp", "Diff  Window", StrPrintf("%d", diffWindowSize / 4 * 4));
    number("Disp", "Image Mag", imageMag, 2);
    p.WriteProfileString("Directry", "Import", importFolder);
    p.WriteProfileString("Directry", "Export", exportFolder);
    p.WriteProfileString("Directry", "STEM", stemFolder);
    p.WriteProfileString("Crystal", "Path", crystalFolder);
    // The space-group library sits beside the structure files' "Crystal"
    // folder: <root>/Crystal/ gives <root>/Spg.
    const std::size_t at = crystalFolder.find("/Crystal/");
    if (at != std::string::npos && at > 0)
        p.WriteProfileString("Space Group", "Path", crystalFolder.substr(0, at) + "/Spg");
    // Single-precision values with the digits that give them back.
    number("Amorphous", "ice_density", static_cast<double>(iceDensity), 2);
    number("Amorphous", "ice_b_factor", static_cast<double>(iceBFactor), 2);
    p.WriteProfileString("Amorphous", "ice_element", iceElement);
    p.Flush();
}
