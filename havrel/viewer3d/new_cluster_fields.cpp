/*
 * Holds the New Cluster dialog's imaging arithmetic as free functions with no shared state.
 * Limit_Dose caps and truncates a dose, Random_Angles draws an orientation, Step_Plan sizes a
 * stepped turn, and the Series_ functions build the names of a saved series and find existing
 * files that such a series may overwrite.
 */
#include "havrel/viewer3d/new_cluster_fields.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "havrel/core/file_util.h"
#include "havrel/core/text_format.h"

// Only a positive magnification and a nonzero N apply the cap; otherwise the dose is just
// truncated. Example: N 512, M 1 gives n2 262144, so any dose above 5.24288e8 / 262144 = 2000
// becomes 2000, and 2500.7 ends as 2000.
void Limit_Dose(float& dose, int N, double M)
{
    const double n2 = static_cast<double>(N) * static_cast<double>(N);
    double d = dose;
    if (M > 0.0 && n2 > 0.0 && d * n2 / (M * M) > 5.24288e8)
        d = M * M * 5.24288e8 / n2;
    // Truncation goes toward zero, so 1999.9 becomes 1999, and a capped value is truncated too.
    dose = static_cast<float>(std::trunc(d));
}

void Random_Angles(const std::function<int()>& draw32767, double& amplitude, double& direction)
{
    // Amplitude takes the first draw and direction the second, so a seeded source gives the same
    // pair each time. A draw of 0 gives -180, 32767 gives 180, and 16384 gives about 0.0055.
    amplitude = (static_cast<double>(draw32767()) / 32767.0 * 2.0 - 1.0) * 180.0;
    direction = (static_cast<double>(draw32767()) / 32767.0 * 2.0 - 1.0) * 180.0;
}

StepPlan Step_Plan(int rotationStep, int longitudinal)
{
    StepPlan p;
    // Any rotationStep other than 0 or 2 gives 5 degrees.
    p.step = rotationStep == 0 ? 1.0 : rotationStep == 2 ? 10.0 : 5.0;
    // The 0.1 keeps the truncation from dropping a whole image when the division lands just below
    // an integer. Step 10 gives 36 images per turn, step 5 gives 72, and step 1 gives 360.
    p.imagesPerTurn = static_cast<int>(0.1 + 360.0 / p.step);
    // With the longitudinal search the directions cover half a turn, so step 10 gives 18
    // directions and 648 images in all.
    p.directions = longitudinal ? static_cast<int>(0.1 + 180.0 / p.step) : 1;
    return p;
}

std::string Series_Base_Name(const std::string& chosen) { return PathWithoutExtension(chosen); }

std::string Series_Suffix(int n, double tilt, double azimuth, double rot)
{
    return StrPrintf("_%05d_Amp_%.2lf_Dir_%.2lf_Rot_%.2lf", n, tilt, azimuth, rot);
}

std::string Series_Stopped_Note(long long made, long long images, bool saved, const std::string& shown)
{
    const std::string how = made <= 0 ? std::string("Stopped: no image was formed") + (saved ? " or saved" : "")
                                      : StrPrintf("Stopped: %lld of %lld images formed", made, images) +
                                            (saved ? " and saved" : "");
    return how + (shown.empty() ? std::string() : "; " + shown) + ".";
}

std::vector<std::string> Series_Files_Present(const std::string& chosen, int count, const std::string& extension)
{
    namespace fs = std::filesystem;
    const fs::path base(Series_Base_Name(chosen));
    const std::string stem = base.filename().string() + "_";
    fs::path folder = base.parent_path();
    // An empty folder is listed as "." but the paths returned keep the chosen path's own form,
    // with no "./" added.
    if (folder.empty())
        folder = ".";
    std::vector<std::string> found;
    std::error_code ec;
    // A directory that cannot be read, or an error part way through, ends the scan and returns the
    // names found so far.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.compare(0, stem.size(), stem) != 0)
            continue;
        std::size_t at = stem.size();
        long long n = 0;
        std::size_t digits = 0;
        // At most 12 digits are read, so n cannot overflow. Example: stem "run_" and name
        // "run_00003_Amp_1.00..." give n 3, with at pointing to "_Amp_".
        while (at < name.size() && name[at] >= '0' && name[at] <= '9' && digits < 12) {
            n = n * 10 + (name[at++] - '0');
            ++digits;
        }
        const auto endsWith = [&name](const std::string& tail) {
            return name.size() >= tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
        };
        // Fewer than five digits, which %05d never writes, are rejected, as is a number outside 0
        // .. count-1. Example: with count 10, "run_00012_Amp_..." is skipped. The extension test
        // is case-sensitive.
        if (digits < 5 || n >= count || name.compare(at, 5, "_Amp_") != 0 || !(endsWith(extension) || endsWith(".txt")))
            continue;
        found.push_back((base.parent_path() / name).string());
    }
    std::sort(found.begin(), found.end());
    return found;
}
