/*
 * Holds the 3-D crystal view's state and computes what it draws. FillFromModel copies each model
 * record's positions into m_sites, adding face images unless the model is a cluster. BuildAtomList
 * or Drag_Rotate then projects them through the cell matrix and a tilt matrix divided by m_scale
 * into m_draw, sorted by depth, and Rotate_In_Plane turns them by the rot text. The texts in t
 * serve as both input and output: commands read them, derive tilt, azimuth and u v w, and write
 * them back, while mouse and wheel handlers change them before redrawing.
 */
#include "havrel/viewer3d/crystal_view_model.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "havrel/core/crystal_model.h"
#include "havrel/core/leading_number.h"
#include "havrel/core/text_format.h"

using namespace view3d;

namespace {

void CopyName(char (&dst)[4], const char* src)
{
    // Symbols are one or two letters; a longer name is cut to three.
    std::memset(dst, 0, sizeof dst);
    // Only three of the four bytes are ever written, so dst always ends with a zero.
    for (int i = 0; i < 3 && src[i]; ++i)
        dst[i] = src[i];
}

// Corners of the unit cell in fractions: index 3 is the origin, and 0, 1 and 2 are the ends of the
// a, b and c edges. Longest_Axis_Angle relies on this layout.
const Vec3 kCorners[8] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}, {1, 0, 1}, {0, 1, 1}, {1, 1, 0}, {1, 1, 1}};

// Rot reduced into [0, 360] one turn at a time; a value too large for
// single turns is first reduced modulo 360.
double WrapRot(double r)
{
    if (!std::isfinite(r))
        return 0.0;
    // Above 1e6 the loops below would run too many turns. fmod keeps the sign, so the second loop
    // lifts a negative result: -2e6 gives -200, then 160.
    if (std::fabs(r) > 1e6)
        r = std::fmod(r, 360.0);
    // Exactly 360 and exactly 0 are both left as they are.
    while (r > 360.0)
        r -= 360.0;
    while (r < 0.0)
        r += 360.0;
    return r;
}

// Turns p about z by the angle whose cosine and sine are given; z is unchanged.
void TurnXY(Vec3& p, double c, double s)
{
    const double x = p[0], y = p[1];
    p[0] = x * c - y * s;
    p[1] = x * s + y * c;
}

} // namespace

// Three-way comparison used in depth sorting; if either z is NaN it returns 0.
int Compare_Double3_Z_Ascending(const AtomDrawRecord& p, const AtomDrawRecord& q)
{
    if (p.z > q.z)
        return 1;
    if (q.z > p.z)
        return -1;
    return 0;
}

// Returns the extra copies of an atom lying on the faces at 0, so it also shows at 1. An atom at
// the origin gets the other seven corners, one on an edge (two zeros) gets three, and one on a
// face gets one. For example, (0, 0.3, 0) gives (1, 0.3, 1), (0, 0.3, 1) and (1, 0.3, 0).
// Coordinates equal to 1 get no copy at 0.
std::vector<Vec3> BoundaryImages(float xf, float yf, float zf)
{
    const double x = xf, y = yf, z = zf;
    // The tests are exact equality with 0, so a coordinate of 1e-7 gets no image.
    const bool X = x == 0.0, Y = y == 0.0, Z = z == 0.0;
    if (X && Y && Z)
        return {{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}, {0, 1, 0}, {0, 1, 1}, {0, 0, 1}};
    if (X && Y)
        return {{1, 1, z}, {0, 1, z}, {1, 0, z}};
    if (Y && Z)
        return {{x, 1, 1}, {x, 1, 0}, {x, 0, 1}};
    if (X && Z)
        return {{1, y, 1}, {0, y, 1}, {1, y, 0}};
    if (X)
        return {{1, y, z}};
    if (Y)
        return {{x, 1, z}};
    if (Z)
        return {{x, y, 1}};
    return {};
}

// Above 50000 positions gives AskVeryHeavy, 20000 up to 50000 gives AskHeavy, 8000 to 19999 gives
// Circles, and fewer gives Spheres. Exactly 50000 is AskHeavy because the first test is strict.
ViewOpenStyle OpeningStyleFor(long long n)
{
    if (n > 50000)
        return ViewOpenStyle::AskVeryHeavy;
    if (n >= 20000)
        return ViewOpenStyle::AskHeavy;
    if (n >= 8000)
        return ViewOpenStyle::Circles;
    return ViewOpenStyle::Spheres;
}

// Sums siteCount over the records, counting negatives as 0; a null array gives 0. Face images are
// not included.
long long ModelPositionCount(const CrystalModel& model)
{
    long long n = 0;
    for (int i = 0; i < model.elementCount && model.elements; ++i)
        n += std::max(0, model.elements[i].siteCount);
    return n;
}

// ---------------------------------------------------------------- filling

void CrystalViewModel::FillFromModel(const CrystalModel& model,
                                     const std::function<int(const std::string&)>& atomicNumberOf)
{
    // m_clusterMode decides below whether face images are added.
    m_clusterMode = model.clusterFlag;
    const int sites = model.elements ? std::max(0, model.elementCount) : 0;
    // One view site per model record; the stored cut-out list is dropped because it no longer fits
    // the new sites.
    m_sites.assign(static_cast<size_t>(sites), ViewSiteEntry{});
    m_cutSites.clear();
    m_maxZ = 0;
    size_t total = 0;
    for (int i = 0; i < sites; ++i) {
        const Element& e = model.elements[i];
        ViewSiteEntry& s = m_sites[static_cast<size_t>(i)];
        CopyName(s.name, e.name);
        // A supplied lookup overrides the model's atomic number and is keyed by the copied name of
        // at most three letters.
        s.atomicNumber = atomicNumberOf ? atomicNumberOf(std::string(s.name)) : e.atomicNumber;
        m_maxZ = std::max(m_maxZ, s.atomicNumber);
        const int n = e.sites ? std::max(0, e.siteCount) : 0;
        s.positions.reserve(static_cast<size_t>(n));
        for (int j = 0; j < n; ++j) {
            const Atmcoordi& p = e.sites[j];
            // Each model position is followed directly by its images, and all of them carry model
            // index j, so one model atom can own several view positions.
            s.positions.push_back({p.x, p.y, p.z, j, 0});
            if (m_clusterMode)
                continue;
            for (const Vec3& im : BoundaryImages(p.x, p.y, p.z))
                s.positions.push_back({static_cast<float>(im[0]), static_cast<float>(im[1]), static_cast<float>(im[2]), j, 0});
        }
        // count includes the images.
        s.count = static_cast<int32_t>(s.positions.size());
        total += s.positions.size();
    }
    // m_draw is only sized here; the next projection fills it.
    m_draw.assign(total, AtomDrawRecord{});
    // The angles come from the current texts, so the model opens at the angles shown in the
    // fields.
    m_tilt = LeadingDouble(t.amp);
    m_azimuth = LeadingDouble(t.dir);
    m_cell = {model.a, model.b, model.c, model.alpha, model.beta, model.gamma};
    Update_Scale();
    // The picked atoms and pick mode are reset, since the old indices may not exist in the new
    // model.
    m_atom1Pos = m_atom2Pos = m_atom1Site = m_atom2Site = 0;
    m_pickMode = 0;
    m_cutShown = false;
}

void CrystalViewModel::Update_Scale()
{
    // The larger in-plane edge. Projections divide by it, so with a = 20 and b = 10 an a edge
    // spans length 1.
    m_scale = std::max(m_cell.a, m_cell.b);
    // A cell without extent would divide every record by zero.
    if (!(m_scale > 0.0))
        m_scale = 1.0;
}

void CrystalViewModel::Free_Lists()
{
    m_sites.clear();
    m_cutSites.clear();
    m_draw.clear();
    m_cutShown = false;
}

// ---------------------------------------------------------------- settings

void CrystalViewModel::Reset_View_Settings()
{
    // Texts return to their defaults, all angles to zero, the light to (-0.3, -0.3, 1) and the
    // origin to the cell centre; the lists are untouched.
    t = CrystalViewTexts{};
    m_tilt = m_azimuth = m_tilt0 = m_azimuth0 = m_rot0 = 0.0;
    m_light = {-0.3, -0.3, 1.0};
    m_leftDrag = m_rightDrag = m_wheelTarget = m_pickMode = 0;
    m_atom1Pos = m_atom2Pos = m_atom1Site = m_atom2Site = 0;
    m_origin = {0.5, 0.5, 0.5};
}

void CrystalViewModel::Reset_Rotation_Settings()
{
    // Texts and angles are set for looking down [0 0 1] with no rotation and the origin centred.
    // The light, the picked atom indices and the lists are kept.
    t.amp = t.dir = "0.0";
    t.u = "0";
    t.v = "0";
    t.w = "1";
    t.rot = "0.0";
    t.originX = t.originY = t.originZ = "0.5";
    m_tilt = m_azimuth = m_tilt0 = m_azimuth0 = m_rot0 = 0.0;
    m_leftDrag = m_rightDrag = m_wheelTarget = m_pickMode = 0;
}

void CrystalViewModel::Read_View_Fields()
{
    m_light = {LeadingDouble(t.lightX), LeadingDouble(t.lightY), LeadingDouble(t.lightZ)};
    const int size = LeadingInt(t.size);
    // A sprite larger than the picture is of no use; the bound keeps the
    // multiplication and the sprite allocation sane for any typed text.
    m_spriteSize = std::clamp(size, 0, 1000) * 4;
    // The zoom is read without bounds; Pick_Atom multiplies screen offsets by it.
    m_zoom = LeadingDouble(t.mag);
    m_origin = {LeadingDouble(t.originX), LeadingDouble(t.originY), LeadingDouble(t.originZ)};
}

// Renders one lit sphere of side m_spriteSize into a grey image plus a mask that is 0 inside and
// 255 outside. An inside pixel's value is the ambient level plus (255 − ambient) times the cosine
// between the surface normal (x, y, z) and m_light, floored at 0 and capped at 255. For example,
// ambient 50 and cosine 0.5 give 152.
void CrystalViewModel::Build_Sphere_Sprites()
{
    const int n = std::max(0, m_spriteSize);
    // For n = 8 the centre is 3.5, midway between pixels 3 and 4.
    const double cr = n / 2.0 - 0.5; // centre
    const int r = n / 2;
    m_sphereImage.assign(static_cast<size_t>(n) * n, 0);
    m_sphereMask.assign(static_cast<size_t>(n) * n, 0);
    const double A = m_ambientLevel;
    // Row `row` counted from the top of the picture; the stored bottom-up
    // row i is n - 1 - row, so y = (n - 1 - i) - c = row - c.
    for (int row = 0; row < n; ++row)
        for (int j = 0; j < n; ++j) {
            const size_t k = static_cast<size_t>(row) * n + j;
            m_sphereMask[k] = 255;
            const double y = row - cr, x = j - cr;
            // The test is strict, so a pixel exactly on the radius stays outside.
            if (static_cast<double>(r) * r > x * x + y * y) {
                const double z = std::sqrt(r * r - x * x - y * y);
                const double cosine = Vector_Cosine({x, y, z}, m_light);
                int value = static_cast<int>((255.0 - A) * cosine + A);
                if (!(value > 0)) // also a light of length 0 (undefined cosine)
                    value = 0;
                m_sphereMask[k] = 0;
                m_sphereImage[k] = static_cast<uint8_t>(std::min(value, 255));
            }
        }
}

// ---------------------------------------------------------------- geometry

void CrystalViewModel::FillRecords(const Mat3& view)
{
    // Turns each position into a draw record: the fraction minus the origin goes through the cell
    // matrix to Cartesian, then through view. Records are written in site-then-position order, and
    // drawIndex holds that order before any sort.
    const Mat3 M = CellMatrix(m_cell);
    size_t total = 0;
    for (const ViewSiteEntry& s : m_sites)
        total += s.positions.size();
    m_draw.resize(total);
    int k = 0;
    for (size_t i = 0; i < m_sites.size(); ++i) {
        const ViewSiteEntry& s = m_sites[i];
        for (size_t j = 0; j < s.positions.size(); ++j) {
            const ViewAtomPos& p = s.positions[j];
            const Vec3 cart = Mat3_Apply(
                M, {double(p.x) - m_origin[0], double(p.y) - m_origin[1], double(p.z) - m_origin[2]});
            const Vec3 v = Mat3_Apply(view, cart);
            AtomDrawRecord& d = m_draw[static_cast<size_t>(k)];
            d.x = v[0];
            d.y = v[1];
            d.z = v[2];
            d.atomicNumber = s.atomicNumber;
            d.siteIndex = static_cast<int32_t>(i);
            d.positionIndex = static_cast<int32_t>(j);
            d.drawIndex = k;
            d.flag = p.flag;
            std::memcpy(d.name, s.name, sizeof d.name);
            ++k;
        }
    }
}

// Projects the cell's eight corners with the same transform as the atoms. While the box is shown,
// it also rebuilds the box in Cartesian units and projects its corners too.
void CrystalViewModel::UpdateCorners(const Mat3& view)
{
    const Mat3 M = CellMatrix(m_cell);
    for (int i = 0; i < 8; ++i) {
        const Vec3 d = {kCorners[i][0] - m_origin[0], kCorners[i][1] - m_origin[1], kCorners[i][2] - m_origin[2]};
        m_cellCorners[i] = Mat3_Apply(view, Mat3_Apply(M, d));
    }
    if (m_boxShown) {
        Build_Cluster_Box();
        for (Vec3& k : m_boxCorners)
            k = Mat3_Apply(view, k);
    }
}

void CrystalViewModel::BuildAtomList()
{
    // Dividing the matrix by m_scale puts the records in units of the larger in-plane edge.
    Mat3 R = Tilt_Matrix(m_azimuth, m_tilt);
    for (double& e : R)
        e /= m_scale;
    FillRecords(R);
    // Update_Atom_Pair runs before the sort; it reads m_sites, not m_draw.
    Update_Atom_Pair();
    // Ascending z puts the largest z last. Pick_Atom scans from the end, so those records are
    // found first.
    std::sort(m_draw.begin(), m_draw.end(),
              [](const AtomDrawRecord& p, const AtomDrawRecord& q) { return Compare_Double3_Z_Ascending(p, q) < 0; });
    UpdateCorners(R);
}

void CrystalViewModel::Rotate_In_Plane()
{
    // The rot text is normalised and written back before use, so it always shows a value in [0,
    // 360].
    const double r = WrapRot(LeadingDouble(t.rot));
    t.rot = StrPrintf("%.2lf", r);
    const double s = std::sin(r * kViewPi / 180.0), c = std::cos(r * kViewPi / 180.0);
    // This acts on records BuildAtomList already projected; calling it twice without a rebuild
    // turns them twice.
    for (AtomDrawRecord& d : m_draw) {
        const double x = d.x, y = d.y;
        d.x = x * c - y * s;
        d.y = x * s + y * c;
    }
    for (Vec3& p : m_cellCorners)
        TurnXY(p, c, s);
    if (m_boxShown)
        for (Vec3& p : m_boxCorners)
            TurnXY(p, c, s);
}

// Turns tilt and azimuth into a view direction, maps it to cell coordinates with the inverse cell
// matrix, and scales it so one chosen component becomes ±1. The chosen component is u if |u| > |v|
// and u ≠ 0, else v, and then w unless the first choice's square exceeds w's. For example, (0.2,
// 0.1, 0.8) is divided by 0.8, giving (0.25, 0.125, 1).
void CrystalViewModel::Tilt_To_UVW()
{
    const double th = m_tilt * kDegToRad, ph = m_azimuth * kDegToRad;
    // The tilt enters negated, so at azimuth 0 a positive tilt gives a negative x component.
    const Vec3 d = {std::sin(-th) * std::cos(ph), std::sin(-th) * std::sin(ph), std::cos(-th)};
    Mat3 inv;
    Mat3_Inverse(CellMatrix(m_cell), inv);
    Vec3 uvw = Mat3_Apply(inv, d);
    double m = (uvw[0] * uvw[0] > uvw[1] * uvw[1] && uvw[0] != 0.0) ? uvw[0] : uvw[1];
    if (!(m * m > uvw[2] * uvw[2] && m != 0.0))
        m = uvw[2];
    // A zero vector is written unscaled.
    if (m != 0.0)
        for (double& e : uvw)
            e /= std::fabs(m);
    t.u = StrPrintf("%.4lf", uvw[0]);
    t.v = StrPrintf("%.4lf", uvw[1]);
    t.w = StrPrintf("%.4lf", uvw[2]);
}

// The inverse of Tilt_To_UVW: u v w goes through the cell matrix to a Cartesian direction, the
// azimuth is 180 plus the angle from the x and y cosines, and the tilt is the angle to z. For
// example, [1 0 0] in a cubic cell gives azimuth 180 and tilt 90, which Tilt_To_UVW maps back to
// [1 0 0].
void CrystalViewModel::UVW_To_Tilt()
{
    const Vec3 uvw = {LeadingDouble(t.u), LeadingDouble(t.v), LeadingDouble(t.w)};
    const Vec3 d = Mat3_Apply(CellMatrix(m_cell), uvw);
    // A zero direction leaves the angles and their texts as they were.
    if (d[0] == 0.0 && d[1] == 0.0 && d[2] == 0.0)
        return;
    m_azimuth = kRadToDeg * std::atan2(Vector_Cosine(d, {0, 1, 0}), Vector_Cosine(d, {1, 0, 0})) + 180.0;
    m_tilt = kRadToDeg * std::acos(std::clamp(Vector_Cosine(d, {0, 0, 1}), -1.0, 1.0));
    t.dir = StrPrintf("%.2lf", m_azimuth);
    t.amp = StrPrintf("%.2lf", m_tilt);
}

// Takes whichever projected a, b or c edge from the origin corner is longest on screen and returns
// its angle to the x axis in degrees. Ties go to a, then b.
double CrystalViewModel::Longest_Axis_Angle() const
{
    const Vec3& O = m_cellCorners[3];
    double dx[3], dy[3], L[3];
    for (int i = 0; i < 3; ++i) {
        dx[i] = m_cellCorners[i][0] - O[0];
        dy[i] = m_cellCorners[i][1] - O[1];
        L[i] = dx[i] * dx[i] + dy[i] * dy[i];
    }
    const int k = (L[0] >= L[1] && L[0] >= L[2]) ? 0 : (L[1] >= L[2] ? 1 : 2);
    return std::atan2(dy[k], dx[k]) * 180.0 / kViewPi;
}

// Applies the drag angles on top of the base orientation (m_azimuth0, m_tilt0, m_rot0). It reads
// the tilt, azimuth and in-plane angle from the composed matrix C and writes their texts. It then
// projects the atoms through C turned by m_rot0 and divided by m_scale, instead of calling
// Rotate_In_Plane.
void CrystalViewModel::Drag_Rotate()
{
    const Mat3 A = Tilt_Matrix(m_azimuth0, m_tilt0);
    const Mat3 B = Tilt_Matrix(m_azimuth - m_rot0, m_tilt);
    Mat3 C;
    Mat3_Mul(A, B, C); // C = B A
    m_tilt = std::acos(std::clamp(C[8], -1.0, 1.0)) * kRadToDeg;
    if (std::fabs(C[2]) > 1e-6)
        m_azimuth = std::atan(C[7] / C[6]) * kRadToDeg;
    else
        m_azimuth = m_azimuth0;
    // atan returns values in (−90, 90); adding 180 selects the other half-turn when element 6 is
    // not clearly negative.
    if (1e-6 > -C[6])
        m_azimuth += 180.0;
    t.amp = StrPrintf("%.2lf", m_tilt);
    t.dir = StrPrintf("%.2lf", m_azimuth);
    double psi = 0.0;
    // psi stays 0 when the two diagonal terms sum to nearly zero.
    if (std::fabs(C[0] + C[4]) > 1e-6)
        psi = std::atan((C[3] - C[1]) / (C[0] + C[4])) * kRadToDeg;
    const double ph = m_azimuth * kDegToRad, th = m_tilt * kDegToRad;
    const double c1 = std::cos(ph), s1 = std::sin(ph), c2 = std::cos(th);
    const double Q = c1 * c1 * c2 + s1 * s1 + s1 * s1 * c2 + c1 * c1;
    // The sign of that sum over Q decides whether psi moves by a half-turn.
    if (std::fabs(Q) > 1e-6 && (C[0] + C[4]) / Q < 1e-6)
        psi += 180.0;
    t.rot = StrPrintf("%.2lf", m_rot0 + psi);
    Mat3 D = C;
    Turn_Matrix_Rows(D, m_rot0);
    for (double& e : D)
        e /= m_scale;
    FillRecords(D);
    Update_Atom_Pair();
    std::sort(m_draw.begin(), m_draw.end(),
              [](const AtomDrawRecord& p, const AtomDrawRecord& q) { return Compare_Double3_Z_Ascending(p, q) < 0; });
    UpdateCorners(D);
}

// Returns the angle in radians that levels the segment. A segment more than 20 times as tall as it
// is wide returns a right angle directly.
double CrystalViewModel::Angle_To_Horizontal(double x1, double y1, double x2, double y2)
{
    if (0.05 * std::fabs(y1 - y2) > std::fabs(x1 - x2))
        return 1.57079632675;
    return std::atan2(y2 - y1, x1 - x2);
}

// The same rule with the axes exchanged: a segment more than 20 times as wide as it is tall
// returns a right angle.
double CrystalViewModel::Angle_To_Vertical(double x1, double y1, double x2, double y2)
{
    if (0.05 * std::fabs(x1 - x2) > std::fabs(y1 - y2))
        return 1.57079632675;
    return std::atan2(x1 - x2, y1 - y2);
}

// Either writes the two picked atoms' turned view coordinates and their projected and true
// distances into the texts, or, when align is set, turns the view so the pair lies level or
// upright. Nothing happens unless both picks index existing positions.
void CrystalViewModel::Update_Atom_Pair(int align)
{
    auto valid = [this](int site, int pos) {
        return site >= 0 && site < SiteCount() && pos >= 0 &&
               pos < static_cast<int>(m_sites[static_cast<size_t>(site)].positions.size());
    };
    // A model without positions at the picked indices has nothing to read out.
    if (!valid(m_atom1Site, m_atom1Pos) || !valid(m_atom2Site, m_atom2Pos))
        return;
    const Mat3 R = Tilt_Matrix(m_azimuth, m_tilt);
    auto point = [&](int site, int pos) {
        const ViewAtomPos& p = m_sites[static_cast<size_t>(site)].positions[static_cast<size_t>(pos)];
        // These coordinates are not divided by m_scale, so the distances are in the cell's length
        // unit.
        return Mat3_Apply(R, Frac_To_Cart(m_cell, p.x, p.y, p.z, m_origin));
    };
    Vec3 p1 = point(m_atom1Site, m_atom1Pos), p2 = point(m_atom2Site, m_atom2Pos);
    const double r = LeadingDouble(t.rot) * kViewPi / 180.0;
    const Vec3 u1 = p1, u2 = p2;
    TurnXY(p1, std::cos(r), std::sin(r));
    TurnXY(p2, std::cos(r), std::sin(r));
    if (align) {
        double A = r;
        // Levelling is chosen when the turned pair is more than twice as wide as it is tall, and
        // upright when it is more than twice as tall as it is wide. Otherwise A stays r. The angle
        // itself comes from the unturned points u1 and u2.
        if (0.5 * std::fabs(p1[0] - p2[0]) > std::fabs(p1[1] - p2[1]))
            A = Angle_To_Horizontal(u1[0], u1[1], u2[0], u2[1]);
        if (0.5 * std::fabs(p1[1] - p2[1]) > std::fabs(p1[0] - p2[0]))
            A = Angle_To_Vertical(u1[0], u1[1], u2[0], u2[1]);
        // When A is 0.314 rad (about 18°) or more away from r, it moves toward r by half-turns, at
        // most ten, and the nearer of the last two values is kept. A pair turned by π lies along
        // the same line.
        if (!(std::fabs(A - r) < 0.31415926535000005)) {
            double P = A;
            const double step = A > r ? -kViewPi : kViewPi;
            for (int i = 0; i < 10 && (step < 0 ? A > r : A < r); ++i) {
                P = A;
                A += step;
            }
            if (std::fabs(P - r) <= std::fabs(A - r))
                A = P;
        }
        // The angle is stored in degrees to four decimals, then the view is rebuilt and turned.
        t.rot = StrPrintf("%.4lf", A * 180.0 / kViewPi);
        BuildAtomList();
        if (LeadingDouble(t.rot) != 0.0)
            Rotate_In_Plane();
        return;
    }
    const double dx = std::fabs(p1[0] - p2[0]), dy = std::fabs(p1[1] - p2[1]), dz = std::fabs(p1[2] - p2[2]);
    t.atom1X = StrPrintf("%.3lf", p1[0]);
    t.atom1Y = StrPrintf("%.3lf", p1[1]);
    t.atom1Z = StrPrintf("%.3lf", p1[2]);
    t.atom2X = StrPrintf("%.3lf", p2[0]);
    t.atom2Y = StrPrintf("%.3lf", p2[1]);
    t.atom2Z = StrPrintf("%.3lf", p2[2]);
    t.projected = StrPrintf("%.3lf", std::sqrt(dx * dx + dy * dy));
    // m_pairFeed, when set, receives the horizontal and vertical separations and the
    // projected-distance text; actual and dz are written after it.
    if (m_pairFeed)
        m_pairFeed(dx, dy, t.projected);
    t.actual = StrPrintf("%.3lf", std::sqrt(dx * dx + dy * dy + dz * dz));
    t.dz = StrPrintf("%.3lf", dz);
}

// ---------------------------------------------------------------- mouse

int CrystalViewModel::Pick_Atom(int px, int py, int width, int height, int mode)
{
    // Finds the topmost record within 5 pixels of the click. A record's screen offset from the
    // centre is zoom·height times its x and y, with screen y flipped so up is positive, and the
    // search runs from the end of the depth-sorted list.
    const int cx = width / 2, cy = height / 2;
    const int dx = px - cx, dy = cy - py;
    int hit = -1;
    for (int k = DrawCount() - 1; k >= 0; --k) {
        const AtomDrawRecord& d = m_draw[static_cast<size_t>(k)];
        const long long X = static_cast<long long>(m_zoom * height * d.x);
        const long long Y = static_cast<long long>(m_zoom * height * d.y);
        // The comparison is strict, so a record exactly 5 pixels away misses.
        if ((X - dx) * (X - dx) + (Y - dy) * (Y - dy) < 25) {
            hit = k;
            break;
        }
    }
    if (hit < 0)
        return -1;
    AtomDrawRecord& h = m_draw[static_cast<size_t>(hit)];
    // A hidden record found first ends the search with no pick, even if a visible one lies beneath
    // it.
    if (h.flag == kHiddenAtomFlag)
        return -1;
    auto posOf = [this](const AtomDrawRecord& d) -> ViewAtomPos& {
        return m_sites[static_cast<size_t>(d.siteIndex)].positions[static_cast<size_t>(d.positionIndex)];
    };
    // Mode 3 only copies the atom's fractions into the origin texts; no flag changes.
    if (mode == 3) {
        const ViewAtomPos& p = posOf(h);
        t.originX = StrPrintf("%.4lf", double(p.x));
        t.originY = StrPrintf("%.4lf", double(p.y));
        t.originZ = StrPrintf("%.4lf", double(p.z));
        return hit;
    }
    // The flag is kept both in the draw record and in its position, so the previous holder of the
    // same mode is cleared in both before the new atom takes it.
    for (AtomDrawRecord& d : m_draw)
        if (d.flag == mode) {
            d.flag = 0;
            posOf(d).flag = 0;
        }
    h.flag = mode;
    posOf(h).flag = mode;
    // Mode 1 sets the first atom; any other mode sets the second.
    if (mode == 1) {
        m_atom1Pos = h.positionIndex;
        m_atom1Site = h.siteIndex;
    } else {
        m_atom2Pos = h.positionIndex;
        m_atom2Site = h.siteIndex;
    }
    return hit;
}

void CrystalViewModel::Left_Drag_To(int pressX, int pressY, int x, int y)
{
    // The drag length in pixels becomes the tilt in degrees and its direction the azimuth, with up
    // positive. A drag 30 right and 40 up gives tilt 50 and azimuth about 53.13.
    m_tilt = std::sqrt(double(y - pressY) * (y - pressY) + double(x - pressX) * (x - pressX));
    m_azimuth = std::atan2(double(pressY - y), double(x - pressX)) * 180.0 / kViewPi;
    Drag_Rotate();
    Tilt_To_UVW();
}

void CrystalViewModel::Right_Drag_To(int pressY, double pressRot, int y)
{
    // Rotation changes by one degree per pixel of vertical drag from its value at the press;
    // dragging down lowers it.
    t.rot = StrPrintf("%.2lf", pressRot - y + pressY);
    BuildAtomList();
    Rotate_In_Plane();
}

// m_wheelTarget selects what the wheel changes. At 120 per notch, targets 1–3 move an angle by 2
// degrees, 4–6 the light by 0.1, 10 the magnification by 0.01, 11–13 u v w by 0.1, 14 the size by
// 1 and 15–17 the origin by 0.025. Repaint means the view was already rebuilt, ApplyPolar or
// ApplyUVW means only a text changed and the caller must apply it, and None is returned for any
// other target.
CrystalViewModel::WheelFollowUp CrystalViewModel::Wheel(int zDelta)
{
    switch (m_wheelTarget) {
    case 1:
    case 2:
        if (m_wheelTarget == 1) {
            m_tilt += zDelta / 60.0;
            t.amp = StrPrintf("%.2lf", m_tilt);
        } else {
            m_azimuth += zDelta / 60.0;
            t.dir = StrPrintf("%.2lf", m_azimuth);
        }
        Tilt_To_UVW();
        BuildAtomList();
        if (LeadingDouble(t.rot) != 0.0)
            Rotate_In_Plane();
        return WheelFollowUp::Repaint;
    case 3:
        t.rot = StrPrintf("%.2lf", LeadingDouble(t.rot) + zDelta / 60.0);
        BuildAtomList();
        Rotate_In_Plane();
        return WheelFollowUp::Repaint;
    case 4:
    case 5:
    case 6: {
        const int k = m_wheelTarget - 4;
        m_light[k] += zDelta / 1200.0;
        std::string* texts[3] = {&t.lightX, &t.lightY, &t.lightZ};
        *texts[k] = StrPrintf("%.2lf", m_light[k]);
        Build_Sphere_Sprites();
        return WheelFollowUp::Repaint;
    }
    case 10:
        t.mag = StrPrintf("%.2lf", LeadingDouble(t.mag) + zDelta / 12000.0);
        return WheelFollowUp::ApplyPolar;
    case 11:
    case 12:
    case 13: {
        std::string* texts[3] = {&t.u, &t.v, &t.w};
        std::string& s = *texts[m_wheelTarget - 11];
        s = StrPrintf("%.2lf", LeadingDouble(s) + zDelta / 1200.0);
        return WheelFollowUp::ApplyUVW;
    }
    case 14:
        // Integer division means a delta smaller than 120 in magnitude changes nothing.
        t.size = StrPrintf("%d", LeadingInt(t.size) + zDelta / 120);
        return WheelFollowUp::ApplyPolar;
    case 15:
    case 16:
    case 17: {
        const int k = m_wheelTarget - 15;
        std::string* texts[3] = {&t.originX, &t.originY, &t.originZ};
        // The base value is read from the text, not m_origin, so a typed but unapplied value
        // counts.
        m_origin[k] = LeadingDouble(*texts[k]) + zDelta / 4800.0;
        *texts[k] = StrPrintf("%.4lf", m_origin[k]);
        return WheelFollowUp::ApplyPolar;
    }
    default:
        return WheelFollowUp::None;
    }
}

// ---------------------------------------------------------------- commands

void CrystalViewModel::ApplyPolar()
{
    // Tilt and azimuth lead here: the view fields are read, the angles come from their texts, u v
    // w is derived, sprites and atoms are rebuilt, and rot is applied only when non-zero.
    Read_View_Fields();
    m_azimuth = LeadingDouble(t.dir);
    m_tilt = LeadingDouble(t.amp);
    Tilt_To_UVW();
    Build_Sphere_Sprites();
    BuildAtomList();
    if (LeadingDouble(t.rot) != 0.0)
        Rotate_In_Plane();
}

void CrystalViewModel::ApplyUVW()
{
    Read_View_Fields();
    // u v w leads here: UVW_To_Tilt writes the angle texts, which are then read back, so the
    // angles carry the texts' two-decimal rounding.
    UVW_To_Tilt();
    m_azimuth = LeadingDouble(t.dir);
    m_tilt = LeadingDouble(t.amp);
    Build_Sphere_Sprites();
    BuildAtomList();
    if (LeadingDouble(t.rot) != 0.0)
        Rotate_In_Plane();
}

void CrystalViewModel::ResetUVWTexts()
{
    // Only the texts change; the angles and the drawn view stay as they are until the next apply.
    t.u = "0.0";
    t.v = "0.0";
    t.w = "1.0";
    t.rot = "0.0";
}

void CrystalViewModel::CheckRotation()
{
    // Subtracting the screen angle of the longest projected edge from rot levels that edge at the
    // next rebuild; nothing is redrawn here.
    t.rot = StrPrintf("%.2lf", LeadingDouble(t.rot) - Longest_Axis_Angle());
}

// ---------------------------------------------------------------- depth order

void CrystalViewModel::Build_Model_Depth_List(const CrystalModel& model)
{
    // Projects positions directly through the model cell, with a along x and b in the xy plane,
    // divided by m_scale with no tilt, then sorts by depth. A model position takes precedence over
    // the view's own position when both exist. The angles are in radians.
    const double ca = std::cos(model.alpha), cb = std::cos(model.beta), cg = std::cos(model.gamma);
    double sg = std::sin(model.gamma);
    // v2 equals 1 − cos²α − cos²β − cos²γ + 2cosα·cosβ·cosγ, which is 1 for a right-angled cell.
    double v2 = sg * sg - cb * cb - ca * ca + 2.0 * ca * cb * cg;
    if (std::fabs(sg) < 1e-12 || v2 < 0.0) { // degenerate cell: taken as orthogonal
        sg = 1.0;
        v2 = 1.0;
    }
    const double v = std::sqrt(v2);
    const double s = m_scale;
    size_t total = 0;
    for (const ViewSiteEntry& e : m_sites)
        total += e.positions.size();
    m_draw.assign(total, AtomDrawRecord{});
    int k = 0;
    for (size_t i = 0; i < m_sites.size(); ++i) {
        const ViewSiteEntry& e = m_sites[i];
        const bool inModel = model.elements && static_cast<int>(i) < model.elementCount;
        for (size_t j = 0; j < e.positions.size(); ++j) {
            // The model's position; an atom the model does not hold (a
            // boundary image) is taken from the view's own record.
            double x = e.positions[j].x, y = e.positions[j].y, z = e.positions[j].z;
            if (inModel && model.elements[i].sites && static_cast<int>(j) < model.elements[i].siteCount) {
                const Atmcoordi& p = model.elements[i].sites[j];
                x = p.x;
                y = p.y;
                z = p.z;
            }
            const double dx = x - m_origin[0], dy = y - m_origin[1], dz = z - m_origin[2];
            AtomDrawRecord& d = m_draw[static_cast<size_t>(k)];
            // With all angles right these lines reduce to a·dx, b·dy and c·dz, each divided by
            // m_scale.
            d.x = (model.a * dx + model.b * cg * dy + model.c * cb * dz) / s;
            d.y = (model.b * sg * dy + model.c * (ca - cb * cg) / sg * dz) / s;
            d.z = model.c * v / sg * dz / s;
            d.atomicNumber = e.atomicNumber;
            d.siteIndex = static_cast<int32_t>(i);
            d.positionIndex = static_cast<int32_t>(j);
            d.drawIndex = k;
            d.flag = e.positions[j].flag;
            std::memcpy(d.name, e.name, sizeof d.name);
            ++k;
        }
    }
    std::sort(m_draw.begin(), m_draw.end(),
              [](const AtomDrawRecord& p, const AtomDrawRecord& q) { return Compare_Double3_Z_Ascending(p, q) < 0; });
}

// Writes the site and position indices in reverse m_draw order, so the largest z comes first. Each
// list gets n + 1 entries, ending with a zero.
void CrystalViewModel::Store_Depth_Order(std::vector<int> (&lists)[2]) const
{
    const size_t n = m_draw.size();
    lists[0].assign(n + 1, 0);
    lists[1].assign(n + 1, 0);
    for (size_t k = 0; k < n; ++k) {
        lists[0][n - 1 - k] = m_draw[k].siteIndex;
        lists[1][n - 1 - k] = m_draw[k].positionIndex;
    }
}

// Hides every position, then shows only the listed site and position pairs. The number of pairs
// used is the smallest of count and the two list lengths, and any pair out of range is skipped. A
// count of 0 hides everything.
void CrystalViewModel::Mark_Selected_Atoms(int count, const std::vector<int>& sites, const std::vector<int>& positions)
{
    for (ViewSiteEntry& e : m_sites)
        for (ViewAtomPos& p : e.positions)
            p.flag = kHiddenAtomFlag;
    const int n = std::min<long long>(std::max(0, count), std::min(sites.size(), positions.size()));
    for (int i = 0; i < n; ++i) {
        const int si = sites[static_cast<size_t>(i)], pj = positions[static_cast<size_t>(i)];
        if (si < 0 || si >= SiteCount())
            continue;
        auto& pos = m_sites[static_cast<size_t>(si)].positions;
        if (pj >= 0 && pj < static_cast<int>(pos.size()))
            pos[static_cast<size_t>(pj)].flag = 0;
    }
}

void CrystalViewModel::Set_Scan_Area_Marker(double left, double top, double width, double height)
{
    // Only the rectangle is stored; Build_Cluster_Box turns it into corners during UpdateCorners
    // while the box is shown.
    m_boxRect[0] = left;
    m_boxRect[1] = top;
    m_boxRect[2] = width;
    m_boxRect[3] = height;
}

// Builds the scan box's eight corners in Cartesian units: the stored rectangle in x and y, and
// half the c edge on either side of z = 0. The box is shifted against the origin's offset from the
// cell centre, as the atoms are. Corners 0–3 form the lower face and 4–7 the upper.
void CrystalViewModel::Build_Cluster_Box()
{
    const double L = m_boxRect[0], T = m_boxRect[1], W = m_boxRect[2], H = m_boxRect[3];
    const double h = m_cell.c / 2.0;
    const Vec3 k[8] = {{L, T, -h},     {L + W, T, -h},     {L, T + H, -h},     {L + W, T + H, -h},
                       {L, T, +h},     {L + W, T, +h},     {L, T + H, +h},     {L + W, T + H, +h}};
    const double shift[3] = {(m_origin[0] - 0.5) * m_cell.a, (m_origin[1] - 0.5) * m_cell.b,
                             (m_origin[2] - 0.5) * m_cell.c};
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 3; ++j)
            m_boxCorners[i][j] = k[i][j] - shift[j];
}
