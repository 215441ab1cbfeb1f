/*
 * Masks picked on a Fourier-transform display are kept in a list with a 1-based current index,
 * which Add_Mask, Delete_Mask and Set_Mask_Corners edit. MaskCircleCentres turns a record into the
 * circle centres to draw. Apply_Masks sizes each mask's rows and makes zero arrays in bands. It
 * then adds each record's scaled source elements under its circle and symmetric copies, finding
 * them through Element, and finally scales the zero frequency. Apply_CTF_Mask multiplies elements
 * by a factor taken from a table by radius. Both run in row bands that a RunControl can stop.
 */
#include "havrel/imageproc/ft_masks.h"

#include <cmath>
#include <algorithm>
#include <complex>
#include <vector>

#include "havrel/core/message_sink.h"

namespace {

// Maps frequency (kx, ky) to its array index; the double modulo keeps negative frequencies in
// range. For example, nx = ny = 8, kx = -3, ky = 2 gives x = 5, y = 6, index 53.
inline std::size_t Element(int kx, int ky, int nx, int ny)
{
    const int x = ((kx % nx) + nx) % nx;
    const int y = (((-ky) % ny) + ny) % ny;
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(nx) + static_cast<std::size_t>(x);
}

} // namespace

MaskPoint Rotate_Point(MaskPoint p, MaskPoint c, double degrees)
{
    const double a = degrees * 3.141592654 / 180.0;
    return Rotate_Point(p, c, std::cos(a), std::sin(a));
}

MaskPoint Rotate_Point(MaskPoint p, MaskPoint c, double cosine, double sine)
{
    const double dx = p.x - c.x, dy = p.y - c.y;
    MaskPoint r;
    // The turned offset is cut toward zero first, then the centre added.
    r.x = static_cast<int>(dx * cosine - dy * sine) + c.x;
    r.y = static_cast<int>(dx * sine + dy * cosine) + c.y;
    return r;
}

void Init_Mask(FtMask& mask, int index, int size, int sign, int kind, double divisor, MaskPoint click, int width,
               int height)
{
    mask.index = index;
    mask.sign = sign;
    mask.kind = kind;
    mask.divisor = divisor;
    // Single: centre (W/2, H/2), radius the click's distance. For example, 256 x 256 with a click
    // at (140, 128) gives cx = cy = 128 and radius 12.
    if (kind == kMaskSingle) {
        mask.cx = width / 2;
        mask.cy = height / 2;
        const double dx = click.x - mask.cx, dy = click.y - mask.cy;
        mask.radius = static_cast<int>(std::sqrt(dx * dx + dy * dy));
    } else {
        mask.cx = click.x;
        mask.cy = click.y;
        mask.radius = size;
    }
    mask.square = {mask.cx - mask.radius, mask.cy - mask.radius, mask.cx + mask.radius, mask.cy + mask.radius};
}

void Add_Mask(FtMaskList& list, int size, int sign, int kind, double divisor, MaskPoint click, int width, int height)
{
    FtMask m;
    // The index is the count before the push, so it is the record's 0-based position.
    Init_Mask(m, list.Count(), size, sign, kind, divisor, click, width, height);
    list.masks.push_back(m);
    // Current is 1-based, so Count() after the push names the new record.
    list.current = list.Count();
}

void Set_Mask_Corners(FtMaskList& list)
{
    if (FtMask* m = list.Current())
        m->square = {m->cx - m->radius, m->cy - m->radius, m->cx + m->radius, m->cy + m->radius};
}

void Delete_Mask(FtMaskList& list)
{
    if (list.masks.empty())
        return;
    // A lone record is removed whatever current holds, and current becomes 0.
    if (list.Count() == 1) {
        list.masks.clear();
        list.current = 0;
        return;
    }
    // With current 0 or out of range, nothing is erased.
    if (list.current >= 1 && list.current <= list.Count())
        list.masks.erase(list.masks.begin() + (list.current - 1));
    // Erasing the last record clamps current. For example, 3 records with current 3 leave 2
    // records and current 2.
    if (list.current > list.Count())
        list.current = list.Count();
}

std::vector<MaskPoint> MaskCircleCentres(const FtMask& mask, int width, int height)
{
    // The centre row is H/2 - 1, the same as Apply_Masks' cy.
    const MaskPoint c{width / 2, height / 2 - 1};
    const int dx = mask.cx - c.x, dy = mask.cy - c.y;
    std::vector<MaskPoint> out;
    switch (mask.kind) {
    case kMaskSingle:
        out.push_back({c.x + dx, c.y + dy});
        break;
    case kMaskPair:
        out = {{c.x + dx, c.y + dy}, {c.x - dx, c.y - dy}};
        break;
    case kMaskQuad:
        // Quad adds the two quarter turns. For example, dx = 10, dy = 0 gives C+(10,0), C-(10,0),
        // C+(0,10), C-(0,10).
        out = {{c.x + dx, c.y + dy}, {c.x - dx, c.y - dy}, {c.x - dy, c.y + dx}, {c.x + dy, c.y - dx}};
        break;
    case kMaskHex: {
        MaskPoint p{c.x - dx, c.y - dy};
        out = {{c.x + dx, c.y + dy}, p};
        // Each pass adds p turned 60 degrees about C and that point's mirror through C, and the
        // mirror becomes the next p. Two passes reach six centres.
        while (out.size() < 6) {
            const MaskPoint q = Rotate_Point(p, c, 60.0);
            const MaskPoint m{2 * c.x - q.x, 2 * c.y - q.y};
            out.push_back(q);
            out.push_back(m);
            p = m;
        }
        break;
    }
    case kMaskNotYet:
        break;
    default:
        AfxMessageBox(kMaskUnknownKindMessage);
        break;
    }
    return out;
}

namespace {

// The rows of the mask `m` (ky from its first to its last) and where they start.
struct MaskRows {
    int first = 0, last = 0;
};

// Rows are counted in frequency units (pixel offset / ay). For example, ay = 2, top 40, cy 63 and
// radius 10 give y0 = -23, y1 = -3, first = -11, last = -1: ten rows.
MaskRows RowsOf(const FtMask& m, int cy, double ay)
{
    const int y0 = m.square.top - cy, y1 = y0 + 2 * m.radius;
    MaskRows r;
    r.first = static_cast<int>(y0 / ay);
    r.last = r.first;
    // The rows ky with ky < y1 / ay, as the sum below visits them.
    while (r.last < y1 / ay)
        ++r.last;
    return r;
}

// Zeros of nx x ny in `target`'s arrays (the display array only where it is
// stored), made in bands of rows with the check points of `control` (may be
// null); false when stopped (then `target` is as it was).
bool AllocInBands(FtData& target, int nx, int ny, RunControl* control)
{
    // Negative sizes count as zero.
    const std::size_t w = static_cast<std::size_t>(std::max(0, nx));
    const std::size_t n = w * static_cast<std::size_t>(std::max(0, ny));
    const bool store = target.storeDisplay;
    std::vector<double> re, im, display;
    re.reserve(n);
    im.reserve(n);
    if (store)
        display.reserve(n);
    // The arrays grow one band at a time so a stop can fall between bands. They are locals, so a
    // stop leaves `target` untouched.
    if (!ForRowBands(ny, w, control, [&](int, int last) {
            const std::size_t end = static_cast<std::size_t>(last) * w;
            re.resize(end);
            im.resize(end);
            if (store)
                display.resize(end);
        }))
        return false;
    // Committed only after every band is made.
    target.nx = std::max(0, nx);
    target.ny = std::max(0, ny);
    target.re = std::move(re);
    target.im = std::move(im);
    target.display = std::move(display);
    target.shown = FtShown::Array;
    return true;
}

} // namespace

bool Apply_Masks(const FtData& source, const FtMaskList& list, double amp, double phase, FtData& target,
                 RunControl* control)
{
    const int nx = source.nx, ny = source.ny;
    // An empty or short source gives a zero target of its size.
    if (nx < 1 || ny < 1 || source.re.size() < source.Size() || source.im.size() < source.Size())
        return AllocInBands(target, nx, ny, control);
    double ax = 1.0, ay = 1.0;
    // The shorter axis is scaled. For example, nx = 128, ny = 256 gives ax = 2, so the client x
    // offset 20 is kx 10.
    if (nx < ny)
        ax = static_cast<double>(ny) / nx;
    else
        ay = static_cast<double>(nx) / ny;
    const int cx = nx / 2, cy = ny / 2 - 1;
    // The bar by the elements written: the three arrays, then each mask's
    // rows (its circle's square and its symmetric copies).
    const auto copiesOf = [](const FtMask& m) {
        return m.kind == kMaskPair ? 2LL : m.kind == kMaskQuad ? 4LL : m.kind == kMaskHex ? 6LL : 1LL;
    };
    const auto rowWork = [&](const FtMask& m) { return copiesOf(m) * std::max(1LL, 2LL * m.radius); };
    // Bar weights: the arrays count three elements per pixel, and each mask counts rows times
    // copies times its width.
    const long long arrayWork = 3LL * nx * ny;
    long long maskWork = 0;
    for (const FtMask& m : list.masks)
        if (m.kind != kMaskNotYet) {
            const MaskRows r = RowsOf(m, cy, ay);
            maskWork += std::max(0, r.last - r.first) * rowWork(m);
        }
    const long long total = arrayWork + maskWork;
    // The first share of the bar covers making the arrays.
    RunPart arrays(control, 0, arrayWork, total);
    if (!AllocInBands(target, nx, ny, control ? &arrays : nullptr))
        return false;
    // The turns of a Hex mask, their cosines and sines taken once.
    const double a60 = 60.0 * 3.141592654 / 180.0, a180 = 180.0 * 3.141592654 / 180.0;
    const double c60 = std::cos(a60), s60 = std::sin(a60), c180 = std::cos(a180), s180 = std::sin(a180);
    long long workBefore = arrayWork;
    for (const FtMask& m : list.masks) {
        if (m.kind == kMaskNotYet)
            continue;
        const int r2 = m.radius * m.radius;
        const int x0 = m.square.left - cx, y0 = m.square.top - cy;
        const int x1 = x0 + 2 * m.radius, y1 = y0 + 2 * m.radius;
        const int xc = (x0 + x1) / 2, yc = (y0 + y1) / 2;
        const MaskRows rows = RowsOf(m, cy, ay);
        const int rowCount = std::max(0, rows.last - rows.first);
        // Each mask advances the bar by its own share after the arrays'.
        RunPart part(control, workBefore, rowCount * rowWork(m), total);
        workBefore += rowCount * rowWork(m);
        // Sign 0 adds and 1 subtracts.
        double s = 1.0;
        if (m.sign == 1)
            s = -1.0;
        else if (m.sign != 0) {
            // Never made by the dialog: the record adds nothing.
            AfxMessageBox(kMaskApplyUnknownSignMessage);
            continue;
        }
        // A zero divisor gives factor 0, so the record adds nothing.
        const double f = m.divisor != 0.0 ? s / m.divisor : 0.0;
        auto add = [&](int kx, int ky) {
            const std::size_t e = Element(kx, ky, nx, ny);
            target.re[e] += f * source.re[e];
            target.im[e] += f * source.im[e];
        };
        // Row by row in order (a symmetric copy may fall on an element of
        // another row: the sums keep the order of a single pass).
        const auto sumRows = [&](int first, int last) {
            for (int ky = rows.first + first; ky < rows.first + last; ++ky)
                for (int kx = static_cast<int>(x0 / ax); kx < x1 / ax; ++kx) {
                    // The distance test is in client pixels; elements on the circle itself are
                    // left out.
                    const double ex = ax * kx - xc, ey = ay * ky - yc;
                    if (ex * ex + ey * ey >= r2)
                        continue;
                    add(kx, ky);
                    switch (m.kind) {
                    case kMaskPair:
                        add(-kx, -ky);
                        break;
                    case kMaskQuad:
                        add(-kx, -ky);
                        add(ky, -kx);
                        add(-ky, kx);
                        break;
                    // Hex: the mirror, then four more points from alternating 60- and 180-degree
                    // turns about the origin, giving six adds.
                    case kMaskHex: {
                        add(-kx, -ky);
                        const MaskPoint o{0, 0};
                        MaskPoint p{kx, ky};
                        MaskPoint q = Rotate_Point(p, o, c60, s60);
                        add(q.x, q.y);
                        p = Rotate_Point(q, o, c180, s180);
                        add(p.x, p.y);
                        q = Rotate_Point(p, o, c60, s60);
                        add(q.x, q.y);
                        p = Rotate_Point(q, o, c180, s180);
                        add(p.x, p.y);
                        break;
                    }
                    default:
                        break;
                    }
                }
        };
        // The band-size hint is the circle's width in pixels.
        const std::size_t rowLength = static_cast<std::size_t>(std::max(1, 2 * m.radius));
        if (!ForRowBands(rowCount, rowLength, control ? &part : nullptr, sumRows))
            return false;
    }
    // Element(0, 0) is index 0, the zero frequency.
    const std::complex<double> z0(target.re[0], target.im[0]);
    // Phase is in half turns. For example, amp 2 and phase 0.5 multiply by 2i, and phase 1
    // multiplies by -amp.
    const std::complex<double> w = z0 * std::polar(amp, phase * 3.1415926535);
    target.re[0] = w.real();
    target.im[0] = w.imag();
    return true;
}

bool Apply_CTF_Mask(FtData& data, const std::vector<double>& ctfTable, RunControl* control)
{
    const int nx = data.nx, ny = data.ny;
    // Arrays shorter than nx * ny are left as they are, and the call reports success.
    if (data.re.size() < data.Size() || data.im.size() < data.Size())
        return true;
    return ForRowBands(ny, static_cast<std::size_t>(std::max(0, nx)), control, [&](int first, int last) {
        ForRowsOnCores(first, last, static_cast<std::size_t>(std::max(0, nx)), [&](int a, int b) {
            for (int y = a; y < b; ++y)
                for (int x = 0; x < nx; ++x) {
                    // Upper-half indices are folded to negative frequencies. For example, nx =
                    // 256, x = 200: 200 & 128 = 128, so kx = -56.
                    const int kx = x - 2 * (x & (nx / 2)), ky = y - 2 * (y & (ny / 2));
                    const auto r =
                        static_cast<std::size_t>(std::sqrt(static_cast<double>(kx) * kx + static_cast<double>(ky) * ky));
                    // Radii beyond the table are left unchanged.
                    if (r >= ctfTable.size())
                        continue;
                    const double t = ctfTable[r];
                    // Near-zero entries are skipped and their elements kept.
                    if (std::fabs(t) < 0.01)
                        continue;
                    // For example, t = 0.5 gives k = -0.5 / 0.26, about -1.92.
                    const double k = -t / (t * t + 0.01);
                    const std::size_t i = static_cast<std::size_t>(y) * nx + x;
                    data.re[i] *= k;
                    data.im[i] *= k;
                }
        });
    });
}

MaskPoint DragMarkerEnd(MaskPoint current, int x, int y, int nx, int ny)
{
    // r0 is both the circle's radius and each coordinate of its centre.
    const int r0 = nx / 2 - 5;
    const int dx = x - nx / 2, dy = y - ny / 2;
    const int r = static_cast<int>(std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy));
    if (r == 0)
        return current;
    // Integer division truncates. For example, nx = ny = 256 and a drag to (200, 128) give dx =
    // 72, r = 72, end (246, 123).
    return {r0 + dx * r0 / r, r0 + dy * r0 / r};
}
