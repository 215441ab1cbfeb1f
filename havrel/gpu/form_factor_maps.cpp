/*
 * Builds absorptive form factor maps of one site over the nx × ny reciprocal grid and writes them
 * out as text. Convolve fills maps of the form factor and of its Debye-Waller product, over the
 * whole grid and inside the ring sInner ≤ s ≤ sOuter. It then forms the two convolutions P and Q
 * by transforming, multiplying and transforming back through Fft_2D_Double, using the application
 * object as the device table. The two map builders combine P and Q with different scalings, and
 * WriteFormFactorText runs the first builder for every site and writes axis cuts of the result.
 */
#include "havrel/gpu/form_factor_maps.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

#include "havrel/core/file_set.h"
#include "havrel/core/file_util.h"
#include "havrel/core/form_factors.h"
#include "havrel/core/havrel_app.h"
#include "havrel/core/message_sink.h"
#include "havrel/core/text_format.h"
#include "havrel/gpu/fft_front_ends.h"

namespace {

// s = 0.5 |kx g1 + ky g2| (1/A).
double ScatteringS(const CHavrelApp& app, int kx, int ky)
{
    // Uses the law of cosines for the oblique lattice; kx = 1, ky = 0 gives half of g1Length.
    const double x = kx * app.g1Length, y = ky * app.g2Length;
    return 0.5 * std::sqrt(x * x + y * y + 2.0 * x * y * app.cosG1G2);
}

// Electron speed (m/s) at the accelerating voltage of the TEM condition.
double ElectronSpeed(const CHavrelApp& app)
{
    const double c = app.lightSpeed;
    // Relativistic: gamma = eV/(m c²) + 1 and v = c√(1 − 1/gamma²).
    const double gamma = app.tem.accVoltage * app.elementaryCharge / (app.electronMass * c * c) + 1.0;
    return c * std::sqrt(1.0 - 1.0 / (gamma * gamma));
}

// The two convolutions over the zone-axis grid, each scaled by the area
// element w:  P(g) = w sum_k f(k) f_ring(g - k) and
// Q(g) = w sum_k (f dw)_ring(k) (f dw)(g - k). Also gives s and exp(-B s^2)
// of every pixel.
struct Convolutions {
    std::vector<double> p, q, s;
};

bool Convolve(CHavrelApp& app, const Element& e, double sInner, double sOuter, double w, Convolutions& out)
{
    const int nx = app.nx, ny = app.ny;
    const std::size_t count = static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny);
    // Value maps A = f, R = f in the ring, T = f dw in the ring, D = f dw,
    // and their imaginary parts.
    std::vector<double> aRe(count, 0.0), rRe(count, 0.0), tRe(count, 0.0), dRe(count, 0.0);
    std::vector<double> aIm(count, 0.0), rIm(count, 0.0), tIm(count, 0.0), dIm(count, 0.0);
    out.s.assign(count, 0.0);
    for (int j = 0; j < ny; ++j) {
        const int ky = FftOrderIndex(j, ny);
        for (int i = 0; i < nx; ++i) {
            const std::size_t n = static_cast<std::size_t>(j) * nx + i;
            const double s = ScatteringS(app, FftOrderIndex(i, nx), ky);
            double dw = 0.0;
            // FormFactorDw also hands back the Debye-Waller factor in dw. Both ring bounds are
            // inclusive, and outside them R and T stay 0.
            const double f = FormFactorDw(app.scatteringFactors, e, s, dw);
            out.s[n] = s;
            aRe[n] = f;
            dRe[n] = f * dw;
            if (s >= sInner && s <= sOuter) {
                rRe[n] = f;
                tRe[n] = f * dw;
            }
        }
    }
    // flag 0 applies the unscaled transform to each map. The product of two such transforms, sent
    // back with flag 1 (scaled by 1/(nx·ny)), is exactly their circular convolution, and w turns
    // that into a sum over area.
    for (auto [re, im] : {std::pair{&aRe, &aIm}, {&rRe, &rIm}, {&tRe, &tIm}, {&dRe, &dIm}})
        if (!Fft_2D_Double(app, re->data(), im->data(), nx, ny, 0))
            return false;
    // The maps are centrosymmetric on the grid, so their transforms are real:
    // only the real parts are multiplied.
    out.p.assign(count, 0.0);
    out.q.assign(count, 0.0);
    // The imaginary results of the back transforms are discarded.
    std::vector<double> pIm(count, 0.0), qIm(count, 0.0);
    for (std::size_t n = 0; n < count; ++n) {
        out.p[n] = aRe[n] * rRe[n] * w;
        out.q[n] = tRe[n] * dRe[n] * w;
    }
    return Fft_2D_Double(app, out.p.data(), pIm.data(), nx, ny, 1) &&
           Fft_2D_Double(app, out.q.data(), qIm.data(), nx, ny, 1);
}

const Element* SiteRecord(const CHavrelApp& app, int site)
{
    // Checks the index against the site count and a null element array; a failure is logged and
    // ends the map build with false.
    if (site < 0 || site >= app.elementCount || !app.elements) {
        LogLine(StrPrintf("Absorptive form factor: no site record %d", site));
        return nullptr;
    }
    return &app.elements[site];
}

} // namespace

bool MakeAbsorptiveFormFactorMap(CHavrelApp& app, double* map, int site, double sInner, double sOuter)
{
    const Element* e = SiteRecord(app, site);
    if (!e)
        return false;
    // The area of one grid cell in s = g / 2: the oblique cell spanned by
    // g1 / 2 and g2 / 2.
    const double w = (app.g1Length / 2.0) * (app.g2Length / 2.0) * app.sinG1G2;
    Convolutions conv;
    if (!Convolve(app, *e, sInner, sOuter, w, conv))
        return false;
    // prefactor · w is the same as in MakeAbsorptiveFormFactorMap2, since 2h/(m v) · g1g2 sin/4 =
    // h/(2 m v) · g1g2 sin. The two maps differ only in how the Debye-Waller factor enters.
    const double prefactor = 2.0 * app.planckConstant / (app.electronMass * ElectronSpeed(app)) * 1e10;
    const double debyeB = e->debyeB;
    for (std::size_t n = 0; n < conv.s.size(); ++n) {
        const double s = conv.s[n];
        const double value = prefactor * (conv.p[n] * std::exp(-debyeB * s * s) - conv.q[n]);
        map[n] = std::fabs(value) > 10000.0 ? 1.0 : value;
    }
    return true;
}

bool MakeAbsorptiveFormFactorMap2(CHavrelApp& app, double* map, int site, double sInner, double sOuter)
{
    const Element* e = SiteRecord(app, site);
    if (!e)
        return false;
    const double w = app.g1Length * app.g2Length * app.sinG1G2;
    Convolutions conv;
    if (!Convolve(app, *e, sInner, sOuter, w, conv))
        return false;
    const double prefactor = app.planckConstant / (2.0 * app.electronMass * ElectronSpeed(app)) * 1e10;
    const double debyeB = e->debyeB;
    for (std::size_t n = 0; n < conv.s.size(); ++n) {
        const double s = conv.s[n];
        const double dw = std::exp(-debyeB * s * s);
        // This map is the first one divided by dw, k(P − Q/dw) against k(P·dw − Q), without the
        // magnitude clamp. Where dw is below 1e-10 the value is set to 0 instead of dividing.
        map[n] = dw >= 1e-10 ? prefactor * (conv.p[n] - conv.q[n] / dw) : 0.0;
    }
    return true;
}

bool WriteFormFactorText(CHavrelApp& app, const std::string& path, double sInner, double sOuter)
{
    const int nx = app.nx, ny = app.ny;
    const double lambda = app.tem.wavelength;
    std::vector<double> cutX(static_cast<std::size_t>(nx)), cutY(static_cast<std::size_t>(ny));
    std::vector<double> map(static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny));
    std::string text;
    auto line = [&text](const std::string& s) { text += s + "\r\n"; };
    auto values = [&text](const char* format, int count, auto valueAt) {
        for (int i = 0; i < count; ++i)
            text += StrPrintf(format, valueAt(i));
        text += "\r\n";
    };

    // Every site is refreshed and rebuilt in turn, and the first failing map build returns false
    // before anything is saved.
    for (int site = 0; site < app.elementCount; ++site) {
        Element& e = app.elements[site];
        app.RefreshSiteRecord(e, app.scatteringFactors);
        // The normal form factor times its Debye-Waller factor along one axis.
        auto cut = [&](std::vector<double>& out, double length) {
            const int n = static_cast<int>(out.size());
            for (int i = 0; i < n; ++i) {
                double dw = 0.0;
                // s comes from the absolute order index along one axis, the other index taken as
                // 0; for length 0.05 and index 2, s = 0.05.
                const double s = 0.5 * std::abs(FftOrderIndex(i, n)) * length;
                out[static_cast<std::size_t>(i)] = FormFactorDw(app.scatteringFactors, e, s, dw) * dw;
            }
        };
        cut(cutX, app.g1Length);
        cut(cutY, app.g2Length);
        if (!MakeAbsorptiveFormFactorMap(app, map.data(), site, sInner, sOuter))
            return false;

        const std::string name(e.name, strnlen(e.name, sizeof e.name));
        text += StrPrintf("X pixel size = %.4lf (1/(A pix))\r\n", app.g1Length);
        line("Intensity unit in A ");
        line("Pixel  Intensity(X axis)");
        line(name);
        text += StrPrintf("exp(-M*s*s): M = %.4lf\r\n", static_cast<double>(e.debyeB));
        // Gives the radii in mrad: the scattering angle is λ g = 2 s λ, times 1000.
        text += StrPrintf("Inner radius (mrad):  %.4lf\r\n", sInner * 2.0 * lambda * 1000.0);
        text += StrPrintf("Outer radius (mrad):  %.4lf\r\n", sOuter * 2.0 * lambda * 1000.0);
        line("Normal form Factor");
        values("%.4lf\r\n", nx, [&](int i) { return cutX[static_cast<std::size_t>(i)]; });
        line("Absorptive form Factor");
        // The X absorptive values are the first row of the map (entries 0..nx−1). The Y values
        // below take its first column, with stride nx.
        values("%.7lf\r\n", nx, [&](int i) { return map[static_cast<std::size_t>(i)]; });
        text += StrPrintf("Y pixel size = %.4lf (1/(A pix))\r\n", app.g2Length);
        line("Intensity unit in A ");
        line("Pixel  Intensity(Y axis)");
        line(name);
        text += StrPrintf("exp(-M*s*s): M = %.2lf\r\n", static_cast<double>(e.debyeB));
        line("Normal form Factor");
        values("%.4lf\r\n", ny, [&](int j) { return cutY[static_cast<std::size_t>(j)]; });
        line("Absorptive form Factor");
        values("%.7lf\r\n", ny, [&](int j) { return map[static_cast<std::size_t>(j) * static_cast<std::size_t>(nx)]; });
        line("");
    }

    // The text is written once, after all sites, with CRLF line ends; SaveFileReporting gets
    // kFormFactorFileError for its failure report.
    return SaveFileReporting(path, text, kFormFactorFileError);
}
