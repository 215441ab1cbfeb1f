// The cluster cut-out of the 3-D crystal view: every atom of the shown
// structure re-expressed in an orthogonal cell whose axes are the screen's
// x and y and the viewing direction, centred on the view's origin.

#include <algorithm>
#include <cmath>

#include "havrel/core/crystal_model.h"
#include "havrel/core/leading_number.h"
#include "havrel/core/text_format.h"
#include "havrel/viewer3d/crystal_view_model.h"

using namespace view3d;

namespace {

// A right angle in radians. It is used for all three angles of the orthogonal cut-out cell and to
// recognise such a cell in ExtractCluster.
constexpr double kRightAngle = 1.57079632675;

} // namespace

// Makes m_cutSites match the shape of m_sites: the same names, counts and atomic numbers, with
// each position list the same length but value-initialised, ready for Store_Box_Coordinates to
// fill.
void CrystalViewModel::Copy_Site_List_Layout()
{
    m_cutSites.clear();
    m_cutSites.reserve(m_sites.size());
    for (const ViewSiteEntry& s : m_sites) {
        ViewSiteEntry c;
        std::copy(std::begin(s.name), std::end(s.name), std::begin(c.name));
        c.count = s.count;
        c.atomicNumber = s.atomicNumber;
        c.positions.assign(s.positions.size(), ViewAtomPos{});
        m_cutSites.push_back(std::move(c));
    }
}

// Writes each drawn atom's view-frame coordinates into its slot in m_cutSites as fractions of
// m_cell, plus 0.5 so the view origin lands at the cell centre, and returns how many slots it
// filled. Draw records are in units of 1/m_scale, so multiplying by m_scale restores the cell's
// length unit. For example, x = 0.2 with m_scale 10 and a = 40 gives 0.2·10/40 + 0.5 = 0.55.
int CrystalViewModel::Store_Box_Coordinates()
{
    int n = 0;
    for (const AtomDrawRecord& d : m_draw) {
        const size_t i = static_cast<size_t>(d.siteIndex), j = static_cast<size_t>(d.positionIndex);
        // A record whose indices fall outside either list is skipped, so the count returned can be
        // smaller than m_draw.size().
        if (i >= m_cutSites.size() || i >= m_sites.size() || j >= m_cutSites[i].positions.size() ||
            j >= m_sites[i].positions.size())
            continue;
        ViewAtomPos& p = m_cutSites[i].positions[j];
        p.x = static_cast<float>(d.x * m_scale / m_cell.a + 0.5);
        p.y = static_cast<float>(d.y * m_scale / m_cell.b + 0.5);
        p.z = static_cast<float>(d.z * m_scale / m_cell.c + 0.5);
        // The model index and flag come from the shown list, so hidden atoms stay hidden in the
        // cut-out.
        p.modelIndex = m_sites[i].positions[j].modelIndex;
        p.flag = m_sites[i].positions[j].flag;
        ++n;
    }
    return n;
}

// Exchanges the shown and stored lists and flips m_cutShown. With nothing stored it returns
// without flipping the flag.
void CrystalViewModel::Swap_Site_Lists()
{
    if (m_cutSites.empty())
        return;
    std::swap(m_sites, m_cutSites);
    m_cutShown = !m_cutShown;
}

// Sizes the cut-out cell from the drawn atoms. minExtent on each axis is 2.4 times the largest
// coordinate magnitude on that axis in cell units, truncated, with a floor of 5; for example,
// m_scale 10 and a largest |x| of 1.5 give 36. When typed is non-zero, each unit length is clamped
// to [minExtent, 20·minExtent]. Otherwise every unit becomes at least 2.4 times the farthest
// atom's distance, truncated, and typed is set so later calls clamp instead.
void CrystalViewModel::Cluster_Bounding_Box(int32_t& typed)
{
    // The bounds are seeded at ±1e10 so the first record sets both.
    double lo[3] = {1e10, 1e10, 1e10}, hi[3] = {-1e10, -1e10, -1e10}, r2 = 0.0;
    for (const AtomDrawRecord& d : m_draw) {
        const double v[3] = {d.x, d.y, d.z};
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], v[k]);
            hi[k] = std::max(hi[k], v[k]);
        }
        r2 = std::max(r2, d.x * d.x + d.y * d.y + d.z * d.z);
    }
    double* unit[3] = {&m_unit.X, &m_unit.Y, &m_unit.Z};
    for (int k = 0; k < 3; ++k) {
        // With no records the extent is 0, which the floor of 5 then replaces.
        const double big = m_draw.empty() ? 0.0 : std::max(std::fabs(lo[k]), std::fabs(hi[k]));
        double e = static_cast<double>(static_cast<long long>(m_scale * 2 * 1.2 * big));
        if (e <= 5.0)
            e = 5.0;
        m_unit.minExtent[k] = e;
    }
    if (typed) {
        for (int k = 0; k < 3; ++k) {
            *unit[k] = std::max(*unit[k], m_unit.minExtent[k]);
            *unit[k] = std::min(*unit[k], 20.0 * m_unit.minExtent[k]);
        }
    } else {
        const double D = static_cast<double>(static_cast<long long>(m_scale * std::sqrt(r2) * 1.2 * 2));
        for (double* u : unit)
            *u = std::max(*u, D);
        typed = 1;
    }
    // A non-positive unit would give a cell with no extent, so 5 is used in its place.
    for (double* u : unit)
        if (*u <= 0.0)
            *u = 5.0;
    // The cut-out cell is orthogonal, with the three unit lengths as its edges.
    m_cell = {m_unit.X, m_unit.Y, m_unit.Z, kRightAngle, kRightAngle, kRightAngle};
}

// Composes the stored base orientation (m_azimuth0, m_tilt0) with the current one less m_rot0,
// then reads back tilt, azimuth and an in-plane angle psi from where the z axis goes. Azimuth and
// psi are set only when that image is off the z axis; otherwise the azimuth keeps its value and
// psi is 0. Returns m_rot0 + psi.
double CrystalViewModel::Compose_Cut_Orientation()
{
    const Mat3 A = Tilt_Matrix(m_azimuth0, m_tilt0);
    const Mat3 B = Tilt_Matrix(m_azimuth - m_rot0, m_tilt);
    Mat3 C, Ci;
    Mat3_Mul(A, B, C); // B A
    Mat3_Inverse(C, Ci);
    const Vec3 v = Mat3_Apply(C, {0, 0, 1});
    // Clamping keeps acos defined when rounding pushes the component just past ±1.
    m_tilt = std::acos(std::clamp(v[2], -1.0, 1.0)) * kRadToDeg;
    const Vec3 w = Mat3_Apply(Ci, {0, 0, 1});
    double psi = 0.0;
    if (std::fabs(v[0]) + std::fabs(v[1]) > 1e-12) {
        const double a1 = std::atan2(v[1], v[0]) * kRadToDeg;
        m_azimuth = std::atan2(-w[1], -w[0]) * kRadToDeg;
        psi = a1 - m_azimuth;
    }
    return m_rot0 + psi;
}

// Takes the origin's offset from the cell centre, in the cut-out cell's length unit, turns it by
// the cut orientation with the tilt negated, and divides it by the crystal's edges to get
// fractions. It then adds these fractions to the origin saved at the cut. An edge of length 0 adds
// no shift on its axis.
void CrystalViewModel::Shift_Origin_For_Cut(const ViewCell& crystal)
{
    const Vec3 d = {m_cell.a * (m_origin[0] - 0.5), m_cell.b * (m_origin[1] - 0.5), m_cell.c * (m_origin[2] - 0.5)};
    const Vec3 e = Mat3_Apply(Tilt_Matrix(m_cutAzimuth, -m_cutTilt), d);
    const double L[3] = {crystal.a, crystal.b, crystal.c};
    for (int k = 0; k < 3; ++k)
        m_origin[k] = m_originAtCut[k] + (L[k] != 0.0 ? e[k] / L[k] : 0.0);
    // The result becomes the reference point for the next shift.
    m_originAtCut = m_origin;
}

// Returns the view to the crystal frame: the cut's stored angles become the base orientation, the
// combined orientation is composed, the origin is shifted, the crystal cell is restored, the atoms
// are rebuilt, and the summed in-plane angle is applied. The steps must run in this order:
// Shift_Origin_For_Cut reads m_cell while it is still the cut-out cell, and Tilt_To_UVW and
// BuildAtomList need the crystal cell.
double CrystalViewModel::Apply_Cut_Orientation(const ViewCell& crystal)
{
    m_tilt0 = m_cutTilt;
    m_azimuth0 = m_cutAzimuth;
    m_rot0 = m_cutRot;
    const double t0 = Compose_Cut_Orientation();
    Shift_Origin_For_Cut(crystal);
    // The rotation text is read before BuildAtomList and rewritten afterwards as r + t0.
    const double r = LeadingDouble(t.rot);
    m_cell = crystal;
    Tilt_To_UVW();
    BuildAtomList();
    t.rot = StrPrintf("%.2lf", r + t0);
    Rotate_In_Plane();
    return r + t0;
}

// Saves the current orientation as the cut's and builds a first cut-out from the present draw
// records with a unit equal to the shown cell. It then shows that cut-out, resets the rotation
// settings and calls ExtractCluster to re-cut it.
void CrystalViewModel::Start_Cluster_Cut(const ViewCell& crystal)
{
    m_cutTilt = m_tilt;
    m_cutAzimuth = m_azimuth;
    m_cutRot = LeadingDouble(t.rot);
    Copy_Site_List_Layout();
    m_unit.X = m_cell.a;
    m_unit.Y = m_cell.b;
    m_unit.Z = m_cell.c;
    m_unit.typedSizes = 1;
    // Reset_Rotation_Settings below zeroes the u, v and rot texts, so ExtractCluster's early
    // return would otherwise fire for a tilted or rotated view. Raising Z by 0.1 makes the unit
    // differ from the cell, which forces the cut. The 0.1 is removed again at the end.
    const bool raised = std::fabs(LeadingDouble(t.u)) + std::fabs(LeadingDouble(t.v)) + std::fabs(LeadingDouble(t.rot)) > 0.1;
    if (raised)
        m_unit.Z += 0.1;
    Store_Box_Coordinates();
    Swap_Site_Lists();
    // The origin at this moment is the base that Shift_Origin_For_Cut adds to.
    m_originAtCut = m_origin;
    Reset_Rotation_Settings();
    ExtractCluster(crystal);
    if (raised)
        m_unit.Z -= 0.1;
}

bool CrystalViewModel::ExtractCluster(const ViewCell& crystal)
{
    // Nothing to do only when the view looks along the c axis of an
    // orthogonal cell that equals the unit: the stored box fractions are
    // then the cell's own. An oblique cell (hexagonal, monoclinic, ...) is
    // always cut, so that the cut-out gets its orthogonal cell and every
    // atom stays where the view shows it.
    auto right = [](double angle) { return std::fabs(angle - kRightAngle) < 1e-6; };
    if (std::fabs(LeadingDouble(t.u)) < 0.001 && std::fabs(LeadingDouble(t.v)) < 0.001 &&
        std::fabs(m_unit.X - m_cell.a) < 0.001 && std::fabs(m_unit.Y - m_cell.b) < 0.001 &&
        std::fabs(m_unit.Z - m_cell.c) < 0.001 && right(m_cell.alpha) && right(m_cell.beta) && right(m_cell.gamma))
        return false;
    // This swap puts the stored, crystal-shaped positions back on show, so Apply_Cut_Orientation
    // rebuilds the draw records from them. The bounding box and box coordinates below are then
    // taken from those records.
    Swap_Site_Lists();
    // The summed angle becomes the cut's in-plane angle, and the composed tilt and azimuth become
    // its orientation for the next Apply_Cut_Orientation.
    m_cutRot = Apply_Cut_Orientation(crystal);
    m_cutTilt = m_tilt;
    m_cutAzimuth = m_azimuth;
    // typedSizes is passed by reference, so the first untyped call marks the sizes as set.
    Cluster_Bounding_Box(m_unit.typedSizes);
    Copy_Site_List_Layout();
    Store_Box_Coordinates();
    Swap_Site_Lists();
    // The cut-out is viewed along its own z axis, so all angles return to zero.
    Reset_Rotation_Settings();
    return true;
}

// Swaps back to the crystal list, turns the view into the crystal frame, and writes the shifted
// origin into the origin texts. The stored list is then dropped, and m_cutShown is set to false
// whatever the swap did.
void CrystalViewModel::Restore_Crystal_View(const ViewCell& crystal)
{
    Swap_Site_Lists();
    Apply_Cut_Orientation(crystal);
    t.originX = StrPrintf("%.4lf", m_origin[0]);
    t.originY = StrPrintf("%.4lf", m_origin[1]);
    t.originZ = StrPrintf("%.4lf", m_origin[2]);
    m_cutSites.clear();
    m_cutShown = false;
}

std::string ClusterFileText(const CrystalViewModel& view, const CrystalModel& model)
{
    // With no control there is no way to stop early, so the optional always holds text.
    return *ClusterFileText(view, model, nullptr);
}

// Writes the shown sites as a structure text with CRLF line ends. It has a header with the
// orthogonal cell, then a block for each site with a visible atom, then a cluster trailer. Each
// block holds the visible count, the name, the occupancy and Debye factor from the model record
// with the same index (1 and 0 when there is no such record), and the visible coordinates.
std::optional<std::string> ClusterFileText(const CrystalViewModel& view, const CrystalModel& model,
                                           RunControl* control)
{
    // atoms counts every position, hidden or not, as the progress total.
    std::size_t atoms = 0, visited = 0;
    for (const ViewSiteEntry& s : view.m_sites)
        atoms += s.positions.size();
    std::string body;
    int written = 0;
    for (size_t i = 0; i < view.m_sites.size(); ++i) {
        const ViewSiteEntry& s = view.m_sites[i];
        int n = 0;
        for (const ViewAtomPos& p : s.positions)
            n += p.flag != kHiddenAtomFlag;
        // A site whose atoms are all hidden is left out, and written counts only the sites kept,
        // so the header's count matches the blocks.
        if (n == 0)
            continue;
        ++written;
        const bool rec = model.elements && static_cast<int>(i) < model.elementCount;
        body += "NO of atomic sites: " + StrPrintf("%d\r\n", n);
        body += std::string("Element: ") + s.name + "\r\n";
        body += "Site ocp.: " + StrPrintf("%.2lf\r\n", rec ? double(model.elements[i].occupancy) : 1.0);
        body += "Dby fctr.: " + StrPrintf("%.2lf\r\n", rec ? double(model.elements[i].debyeB) : 0.0);
        body += "Atomic coordinate( x  y  z)\r\n";
        for (const ViewAtomPos& p : s.positions) {
            // Progress is reported, and a stop checked for, every kClusterTextCheckAtoms
            // positions, hidden ones included. A stop returns nullopt and discards the partial
            // text.
            if (control && ++visited % kClusterTextCheckAtoms == 0) {
                control->SetPos(RunPosition(static_cast<long long>(visited), static_cast<long long>(atoms)));
                if (!control->KeepRunning())
                    return std::nullopt;
            }
            if (p.flag != kHiddenAtomFlag)
                body += StrPrintf("%.5lf   %.5lf   %.5lf\r\n", double(p.x), double(p.y), double(p.z));
        }
    }
    // The header is assembled after the body because it needs the number of sites written.
    std::string out = StrPrintf("%d\r\n", 6) + "p1\r\n" + StrPrintf("%d\r\n", written);
    out += "a=" + StrPrintf("%.5lf\r\n", view.m_cell.a);
    out += "b=" + StrPrintf("%.5lf\r\n", view.m_cell.b);
    out += "c=" + StrPrintf("%.5lf\r\n", view.m_cell.c);
    out += "alp=" + StrPrintf("%.2lf\r\n", 90.0);
    out += "beta=" + StrPrintf("%.2lf\r\n", 90.0);
    out += "gam=" + StrPrintf("%.2lf\r\n", 90.0);
    out += body;
    out += "Cluster\r\n";
    out += "unit X (in A) = " + StrPrintf("%.4lf\n", 5.0) + "\r\n";
    out += "unit Y (in A) = " + StrPrintf("%.4lf\n", 5.0) + "\r\n";
    return out;
}

// Sets the tilt and azimuth and their texts, then refreshes the u v w texts; the draw records are
// not rebuilt here.
void CrystalViewModel::Set_View_Tilt(double direction, double amplitude)
{
    m_tilt = amplitude;
    m_azimuth = direction;
    t.amp = StrPrintf("%.2lf", amplitude);
    t.dir = StrPrintf("%.2lf", direction);
    Tilt_To_UVW();
}

// Adds step to the tilt and sets the azimuth, but writes only the tilt text; the direction text
// keeps its previous value.
void CrystalViewModel::Step_View_Tilt(double step, double direction)
{
    m_tilt += step;
    m_azimuth = direction;
    t.amp = StrPrintf("%.2lf", m_tilt);
    Tilt_To_UVW();
}
