#include "havrel/viewer3d/supercell_file.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "havrel/core/crystal_model.h"
#include "havrel/core/crystal_text.h"
#include "havrel/core/text_format.h"

using namespace view3d;

namespace {

// The block's lower faces take atoms up to this far outside (angstrom).
constexpr double kFaceTolerance = 0.015;

// Atom positions tried, at most (translations times the positions of one
// cell): a block the reader accepts needs far fewer, even in a turned view.
constexpr double kMaxSupercellTrials = 50.0 * static_cast<double>(kMaxTotalPositions);

} // namespace

std::optional<std::string> SupercellFileText(const CrystalModel& model, int siteCount, const SupercellView& view,
                                             double X, double Y, double nx, double ny, double Z, std::string* why,
                                             RunControl* control)
{
    auto refuse = [why](const char* message) -> std::optional<std::string> {
        if (why)
            *why = message;
        return std::nullopt;
    };
    const double A = X * nx, B = Y * ny, C = Z, e = kFaceTolerance;
    const int sites = std::max(0, std::min(siteCount, model.elements ? model.elementCount : 0));
    long long perCell = 0;
    for (int s = 0; s < sites; ++s)
        if (model.elements[s].sites)
            perCell += std::max(0, model.elements[s].siteCount);
    // Q = Rz T M: crystal fractions to the screen frame in angstrom.
    Mat3 TM;
    Mat3_Mul_Rows(Tilt_Matrix(view.azimuth, view.tilt), CellMatrix(view.cell), TM);
    Mat3 Q = TM;
    Turn_Matrix_Rows(Q, view.rot);
    Mat3 inv{};
    const double volume = std::fabs(Det3(Q));
    if (volume >= 1e-5) {
        Mat3_Inverse(Q, inv);
        // The count first: the block holds about its volume over the cell's
        // times the positions of a cell. What the reader would refuse is not
        // made (nor the memory for it taken).
        const double expected = std::fabs(A * B * C) / volume * static_cast<double>(perCell);
        if (!(expected <= static_cast<double>(kMaxTotalPositions)))
            return refuse(kSupercellTooLarge);
    }
    // The block's corners in fractions give the translations to try.
    double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    for (int c = 0; c < 8; ++c) {
        const Vec3 f = Mat3_Apply(inv, {(c & 1) ? A : 0.0, (c & 2) ? B : 0.0, (c & 4) ? C : 0.0});
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], f[k]);
            hi[k] = std::max(hi[k], f[k]);
        }
    }
    double trials = static_cast<double>(std::max<long long>(perCell, 1));
    for (int k = 0; k < 3; ++k) {
        if (!std::isfinite(lo[k]) || !std::isfinite(hi[k]))
            return refuse(kSupercellTooManyCells);
        trials *= std::trunc(hi[k] + 1.5) - std::trunc(lo[k] - 1.5);
    }
    if (!(trials <= kMaxSupercellTrials))
        return refuse(kSupercellTooManyCells);
    int from[3], to[3];
    for (int k = 0; k < 3; ++k) {
        from[k] = static_cast<int>(lo[k] - 1.5);
        to[k] = static_cast<int>(hi[k] + 1.5);
    }
    // The two passes try `trials` positions each: the control sees the
    // progress and may stop the run between two blocks of trials.
    const long long perPass = static_cast<long long>(trials);
    long long tried = 0;
    auto goesOn = [&] {
        if (++tried % kSupercellCheckTrials != 0 || !control)
            return true;
        control->SetPos(RunPosition(tried, 2 * perPass));
        return control->KeepRunning();
    };
    // Calls f(site, P) for every atom of the block, in the order written;
    // false when the control stopped the run.
    auto forEachInside = [&](auto&& f) {
        for (int s = 0; s < sites; ++s) {
            const Element& el = model.elements[s];
            for (int i = from[0]; i < to[0]; ++i)
                for (int j = from[1]; j < to[1]; ++j)
                    for (int k = from[2]; k < to[2]; ++k)
                        for (int p = 0; p < (el.sites ? el.siteCount : 0); ++p) {
                            if (!goesOn())
                                return false;
                            const Atmcoordi& a = el.sites[p];
                            const float fx = a.x + static_cast<float>(i), fy = a.y + static_cast<float>(j),
                                        fz = a.z + static_cast<float>(k);
                            Vec3 P = Mat3_Apply(Q, {fx, fy, fz});
                            for (double& v : P)
                                v = Round_To_Decimals(v, 4);
                            if (P[0] >= -e && P[0] < A - e && P[1] >= -e && P[1] < B - e && P[2] >= -e && P[2] < C)
                                f(s, P);
                        }
        }
        return true;
    };
    auto stopped = [why]() -> std::optional<std::string> {
        if (why)
            why->clear();
        return std::nullopt;
    };
    // First pass: the count of each site, and of all (the reader's bound).
    std::vector<long long> counts(static_cast<size_t>(sites), 0);
    long long total = 0;
    if (!forEachInside([&](int s, const Vec3&) {
            ++counts[static_cast<size_t>(s)];
            ++total;
        }))
        return stopped();
    if (total > kMaxTotalPositions)
        return refuse(kSupercellTooLarge);
    std::string out;
    out += StrPrintf("%d\r\n", 6);
    out += "p1\r\n";
    // The records written, so that the file reads back also when the view
    // lists fewer sites than the model holds.
    out += StrPrintf("%d\r\n", sites);
    out += "a=" + StrPrintf("%.5lf\r\n", A);
    out += "b=" + StrPrintf("%.5lf\r\n", B);
    out += "c=" + StrPrintf("%.5lf\r\n", C);
    out += "alp=" + StrPrintf("%.2lf\r\n", 90.0);
    out += "beta=" + StrPrintf("%.2lf\r\n", 90.0);
    out += "gam=" + StrPrintf("%.2lf\r\n", 90.0);
    // Second pass: each site's head, then its atoms.
    int current = -1;
    auto head = [&](int s) {
        const Element& el = model.elements[s];
        out += "NO of atomic sites: " + StrPrintf("%d\r\n", static_cast<int>(counts[static_cast<size_t>(s)]));
        out += std::string("Element: ") + el.name + "\r\n";
        out += "Site ocp.: " + StrPrintf("%.2lf\r\n", double(el.occupancy));
        out += "Dby fctr.: " + StrPrintf("%.2lf\r\n", double(el.debyeB));
        out += "Atomic coordinate( x  y  z)\r\n";
    };
    auto headsUpTo = [&](int s) {
        while (current < s)
            head(++current);
    };
    if (!forEachInside([&](int s, const Vec3& P) {
            headsUpTo(s);
            out += StrPrintf("%.5lf   %.5lf   %.5lf\r\n", P[0] / A, P[1] / B, P[2] / C);
        }))
        return stopped();
    headsUpTo(sites - 1);
    out += "Cluster\r\n";
    out += "unit X (in A) = " + StrPrintf("%.4lf\r\n", X);
    out += "unit Y (in A) = " + StrPrintf("%.4lf\r\n", Y);
    if (control)
        control->SetPos(200);
    return out;
}

void ShowUnitCellSizes(NewUnitCellFields& f)
{
    auto repeats = [&f](double unit, int32_t& n) {
        if (!(unit > 1.0))
            return;
        switch (f.sizeChoice) {
        case 0: n = static_cast<int>(55.0 / unit) + 1; break;
        case 1: n = static_cast<int>(35.0 / unit) + 1; break;
        case 2: n = static_cast<int>(25.0 / unit) + 1; break;
        default: n = 1; break;
        }
    };
    repeats(f.X, f.nx);
    repeats(f.Y, f.ny);
    f.xTotal = StrPrintf("%.1lf", f.X * f.nx);
    f.yTotal = StrPrintf("%.1lf", f.Y * f.ny);
}
