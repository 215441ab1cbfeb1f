/*
 * Evaluates the probe lens's aberration phase chi and the geometric ray deflection, and traces a
 * Ronchigram by sending each reciprocal-space pixel's ray through that deflection into a periodic
 * amorphous specimen picture. The phase functions read their coefficients from the reduced record
 * m_abr. The deflection reads its magnitudes from the m_A2 .. m_T6 fields and takes only the
 * azimuths from m_abr. Load_Amorphous_Specimen must run first. Begin_Ronchigram then sizes the
 * output and refreshes the aberration flags, and after that Calc_Ronchigram_Rows may be called for
 * any split of the half-height rows.
 */
#include "havrel/probe/illumination.h"

#include <algorithm>
#include <cmath>
#include <fstream>

#include "havrel/core/data_paths.h"
#include "havrel/core/file_util.h"
#include "havrel/core/message_sink.h"
#include "havrel/probe/probe_optics.h"

namespace {

// coefficient x power x cos(n (phi - az)), the cosine of a multiple in double.
float Term(float coefficient, float power, int n, float phi, float az)
{
    const double angle = static_cast<double>(n) * static_cast<double>(phi - az);
    return static_cast<float>(static_cast<double>(coefficient * power) * std::cos(angle));
}

// Step 3 of the phase: the non-round terms, in the order of the probe kernel.
float AddNonRoundTerms(const Abr_IL& r, float chi, float kx, float ky, float k2)
{
    // phi is measured from the kx axis, and each power of k is built once by multiplication. A
    // zero coefficient skips its term, so chi is left exactly as the round part when every
    // non-round coefficient is zero.
    const float phi = std::atan2(ky, kx);
    const float k = std::sqrt(k2);
    const float k3 = k2 * k;
    const float k4 = k2 * k2;
    const float k5 = k4 * k;
    const float k6 = k4 * k2;
    const float k7 = k6 * k;
    if (r.a3 != 0.0f)
        chi += Term(r.a3, k3, 3, phi, r.a3Azimuth);
    if (r.a2 != 0.0f)
        chi += Term(r.a2, k2, 2, phi, r.a2Azimuth);
    if (r.b2 != 0.0f)
        chi += Term(r.b2, k3, 1, phi, r.b2Azimuth);
    if (r.q4 != 0.0f)
        chi += Term(r.q4, k4, 2, phi, r.q4Azimuth);
    if (r.a4 != 0.0f)
        chi += Term(r.a4, k4, 4, phi, r.a4Azimuth);
    if (r.b4 != 0.0f)
        chi += Term(r.b4, k5, 1, phi, r.b4Azimuth);
    if (r.r5 != 0.0f)
        chi += Term(r.r5, k5, 3, phi, r.r5Azimuth);
    if (r.t5 != 0.0f)
        chi += Term(r.t5, k7, 3, phi, r.t5Azimuth);
    if (r.a5 != 0.0f)
        chi += Term(r.a5, k5, 5, phi, r.a5Azimuth);
    if (r.a6 != 0.0f)
        chi += Term(r.a6, k6, 6, phi, r.a6Azimuth);
    if (r.c5 != 0.0f)
        chi += r.c5 * k6;
    return chi;
}

float AddPhasePlate(const ProbeParameters& p, float chi, float k2)
{
    // A zero ppPhase leaves chi unchanged. Otherwise the plate is a disc: where the squared angle
    // (k lambda)^2 is below ppRadius^2 * 1e-6 it adds ppPhase * pi, and outside it adds nothing.
    // For example, ppRadius 1 gives the threshold k lambda < 0.001.
    if (p.m_ppPhase == 0.0)
        return chi;
    const double angle2 = static_cast<double>(k2 * p.m_lambda * p.m_lambda);
    if (angle2 < p.m_ppRadius * p.m_ppRadius * 1e-6)
        chi = static_cast<float>(chi + p.m_ppPhase * 3.1415926535);
    return chi;
}

// Rounds half away from zero and wraps into [-(n/2), n - n/2) the way
// "subtract n while >= n/2, then add n while < -(n/2)" does, without looping
// over huge deflections and without converting an out-of-range float.
int WrapOffset(float v, int shift, int n)
{
    // Non-finite input counts as offset 0 before the shift. With n = 8 (half 4): r = 5 drops by 8
    // * ceil(2/8) = 8 to -3; r = -5 rises by 8 * ceil(1/8) = 8 to 3; r = 13 drops by 8 *
    // ceil(10/8) = 16 to -3.
    double r = 0.0;
    if (std::isfinite(v))
        r = v >= 0.0f ? std::floor(static_cast<double>(v) + 0.5) : std::ceil(static_cast<double>(v) - 0.5);
    r += shift;
    const double half = n / 2;
    if (r >= half)
        r -= n * std::ceil((r - half + 1.0) / n);
    if (r < -half)
        r += n * std::ceil((-half - r) / n);
    return static_cast<int>(r);
}

} // namespace

float Calc_Aberration_Phase(const ProbeParameters& p, float kx, float ky, float k2)
{
    const Abr_IL& r = p.m_abr;
    // The round part is cs k^4 + defocus k^2 from the record. The plate is added before the
    // m_noAberration test, so with m_noAberration 1 the result is the round part plus the plate.
    float chi = r.cs * k2 * k2 + r.defocus * k2;
    chi = AddPhasePlate(p, chi, k2);
    if (p.m_noAberration == 1)
        return chi;
    return AddNonRoundTerms(r, chi, kx, ky, k2);
}

float Calc_Aberration_Phase_Df(const ProbeParameters& p, float kx, float ky, float k2, float df)
{
    const Abr_IL& r = p.m_abr;
    // Defocus is rebuilt here as pi (m_df + df) lambda k^2 instead of being read from r.defocus,
    // so the extra df needs no change to the record.
    float chi = r.cs * k2 * k2 + p.m_pi * (p.m_df + df) * p.m_lambda * k2;
    if (p.m_noAberration == 1)
        return chi;
    chi = AddPhasePlate(p, chi, k2);
    return AddNonRoundTerms(r, chi, kx, ky, k2);
}

void Calc_Ray_Deflection(const ProbeParameters& p, float kx, float ky, float k2, float* dx, float* dy)
{
    const Abr_IL& r = p.m_abr;
    // phi is taken at (kx, -ky), and t = k lambda is the ray angle. The round terms df t + Cs t^3
    // + C5 t^5 point along phi. The fixed factors 1e4 and 1e7 on the higher coefficients are
    // applied as they stand.
    const float phi = std::atan2(-ky, kx);
    const float t = std::sqrt(k2) * p.m_lambda;
    const float t2 = t * t, t3 = t2 * t, t4 = t2 * t2, t5 = t4 * t, t6 = t3 * t3;
    const float c = std::cos(phi), s = std::sin(phi);

    float radial = p.m_df * t + p.m_Cs * t3;
    if (p.m_C5 != 0.0f)
        radial += p.m_C5 * 1e7f * t5;
    float x = radial * c;
    float y = radial * s;

    if (p.m_noAberration == 0) {
        // Terms cos(n (phi - az)) with the azimuthal derivative equal in size
        // to the radial one: a rotated vector.
        auto fold = [&](float a, int n, float az) {
            // For W = A t^n/n cos n(phi - az), the radial derivative is A t^(n-1) cos n() and the
            // azimuthal one over t is -A t^(n-1) sin n(). Rotated into x, y they give a (cos psi,
            // -sin psi) with psi = n(phi - az) - phi. A2 to A6 each have n equal to their t order.
            const float psi = static_cast<float>(n) * (phi - az) - phi;
            x += a * std::cos(psi);
            y -= a * std::sin(psi);
        };
        // Terms whose azimuthal derivative is m/order of the radial one.
        auto mixed = [&](float a, int n, float az, float ratio) {
            // Here the t order exceeds n, so the azimuthal part is scaled by ratio = n / order. B2
            // has W = B2 t^3/3 cos(phi - az), hence 1/3; S3 gives 2/4, B4 1/5, D4 3/5 and T6 3/7.
            const float psi = static_cast<float>(n) * (phi - az);
            const float cp = std::cos(psi), sp = std::sin(psi);
            x += a * (cp * c + ratio * sp * s);
            y += a * (cp * s - ratio * sp * c);
        };
        if (p.m_A2 != 0.0f)
            fold(p.m_A2 * t, 2, r.a2Azimuth);
        if (p.m_A3 != 0.0f)
            fold(p.m_A3 * 1e4f * t2, 3, r.a3Azimuth);
        if (p.m_B2 != 0.0f)
            mixed(p.m_B2 * 1e4f * t2, 1, r.b2Azimuth, 1.0f / 3.0f);
        if (p.m_S3 != 0.0f)
            mixed(p.m_S3 * 1e4f * t3, 2, r.q4Azimuth, 1.0f / 2.0f);
        if (p.m_A4 != 0.0f)
            fold(p.m_A4 * 1e4f * t3, 4, r.a4Azimuth);
        if (p.m_B4 != 0.0f)
            mixed(p.m_B4 * 1e7f * t4, 1, r.b4Azimuth, 1.0f / 5.0f);
        if (p.m_D4 != 0.0f)
            mixed(p.m_D4 * 1e7f * t4, 3, r.r5Azimuth, 3.0f / 5.0f);
        if (p.m_T6 != 0.0f)
            mixed(p.m_T6 * 1e7f * t6, 3, r.t5Azimuth, 3.0f / 7.0f);
        if (p.m_A5 != 0.0f)
            fold(p.m_A5 * 1e7f * t4, 5, r.a5Azimuth);
        if (p.m_A6 != 0.0f)
            fold(p.m_A6 * 1e7f * t5, 6, r.a6Azimuth);
    }
    *dx = x;
    *dy = y;
}

void Wrap_Into_Image(const ProbeParameters& p, float x, float y, int width, int height, int* ix, int* iy,
                     float pixel)
{
    *ix = WrapOffset(x / pixel, p.m_ronchiShiftX, width);
    *iy = WrapOffset(y / pixel, p.m_ronchiShiftY, height) + 1;
}

bool Load_Amorphous_Specimen(AmorphousSpecimen& specimen, const std::filesystem::path& path)
{
    if (specimen.loaded)
        return true;
    // Only a regular file is opened: a pipe in its place would block.
    std::ifstream file;
    if (IsRegularFile(path))
        file.open(path, std::ios::binary);
    // A path that is not a regular file leaves the stream closed and gets the same message as a
    // missing file.
    if (!file.is_open()) {
        AfxMessageBox("Can't open the File....");
        return false;
    }
    CDIB dib;
    if (!dib.Read(file)) {
        AfxMessageBox("Amorphous for Ronchi.bmp is not a readable 8-bit BMP image.");
        return false;
    }
    specimen.dib = std::move(dib);
    specimen.loaded = 1;
    specimen.pixel = kAmorphousPixel;
    return true;
}

std::filesystem::path AmorphousSpecimenPath() { return DataDirectory() / kAmorphousFileName; }

bool Begin_Ronchigram(ProbeParameters& p, const AmorphousSpecimen& specimen, CDIB& ronchi)
{
    if (!specimen.loaded)
        return false;
    const CDIB& src = specimen.dib;
    const int w = src.Width();
    const int h = src.Height();
    // The output is re-created only when its size differs. The flags are refreshed only after
    // sizing succeeds, and before any row is traced.
    if ((ronchi.Width() != w || ronchi.Height() != h) && !ronchi.Create(w, h))
        return false;
    Update_Aberration_Flags(p);
    return true;
}

void Calc_Ronchigram_Rows(const ProbeParameters& p, const AmorphousSpecimen& specimen, CDIB& ronchi, int j0, int j1)
{
    const CDIB& src = specimen.dib;
    const int w = src.Width();
    const int h = src.Height();
    if (!specimen.loaded || ronchi.Width() != w || ronchi.Height() != h)
        return;
    j0 = std::max(j0, 0);
    j1 = std::min(j1, h / 2);
    // Rows are indexed by their stride: a width that is no multiple of 4
    // pads every row.
    const uint8_t* in = src.GetBits();
    const int inStride = src.Stride();
    uint8_t* out = ronchi.GetBits();
    const int outStride = ronchi.Stride();
    const float s = p.m_ronchiDk;
    // Each (i, j) stands for the four mirrored vectors (+-i, +-j). On an axis, where i or j is 0,
    // two of them coincide, and the same pixel is written twice with the same value.
    static constexpr int kSigns[4][2] = {{1, 1}, {-1, -1}, {-1, 1}, {1, -1}};
    for (int j = j0; j < j1; ++j) {
        for (int i = 0; i < w / 2; ++i) {
            for (const auto& sign : kSigns) {
                const int si = sign[0] * i, sj = sign[1] * j;
                const float tx = static_cast<float>(si) * s;
                const float ty = static_cast<float>(sj) * s;
                const float k2 = tx * tx + ty * ty;
                float dx = 0.0f, dy = 0.0f;
                Calc_Ray_Deflection(p, tx, ty, k2, &dx, &dy);
                int ix = 0, iy = 0;
                Wrap_Into_Image(p, dx, dy, w, h, &ix, &iy, specimen.pixel);
                // An odd height lets iy + 1 reach one row past the picture:
                // wrap it back in.
                const int row = ((h / 2 - iy) % h + h) % h;
                const int col = ((w / 2 + ix) % w + w) % w;
                // Since j < h/2 and i < w/2, an even size reaches stored rows 1 .. h-1 and columns
                // 1 .. w-1 only.
                out[static_cast<size_t>(h / 2 - sj) * outStride + static_cast<size_t>(w / 2 + si)] =
                    in[static_cast<size_t>(row) * inStride + static_cast<size_t>(col)];
            }
        }
    }
}

bool Calc_Ronchigram(ProbeParameters& p, const AmorphousSpecimen& specimen, CDIB& ronchi)
{
    if (!Begin_Ronchigram(p, specimen, ronchi))
        return false;
    Calc_Ronchigram_Rows(p, specimen, ronchi, 0, specimen.dib.Height() / 2);
    return true;
}
