#pragma once
// The 3-D crystal view without its window: the site list taken from the
// crystal model (with the boundary images of atoms on the cell faces), the
// view's texts and numbers, the draw records in the viewing frame sorted far
// to near, the cell and scan-area box corners, the shaded sphere sprite, the
// depth-order lists handed to the cluster calculations and the slice
// highlighting. The dialog holds one of these and shows its texts.
//
// Frames: fractional (cell coordinates); Cartesian angstrom of the cell (x
// along a, y in the a-b plane); viewing frame in display units (angstrom /
// m_scale), x right, y up, z towards the viewer.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "havrel/viewer3d/new_cluster_fields.h"
#include "havrel/viewer3d/supercell_file.h"
#include "havrel/viewer3d/view_geometry.h"

struct CrystalModel;

struct ViewAtomPos {
    float x = 0.0f, y = 0.0f, z = 0.0f; // fractional
    int32_t modelIndex = 0;              // position in the model's site record
    int32_t flag = 0;                    // -10 hidden, 0 shown, 1 atom 1, 2 atom 2
};

struct ViewSiteEntry {
    char name[4] = {};
    int32_t count = 0;
    int32_t atomicNumber = 0;
    std::vector<ViewAtomPos> positions;
};

struct AtomDrawRecord {
    double x = 0.0, y = 0.0, z = 0.0;
    int32_t atomicNumber = 0, siteIndex = 0, positionIndex = 0, drawIndex = 0, flag = 0;
    char name[4] = {};
};

inline constexpr int32_t kHiddenAtomFlag = -10;

// 1 when p's z is greater, -1 when q's is, 0 when equal.
int Compare_Double3_Z_Ascending(const AtomDrawRecord& p, const AtomDrawRecord& q);

// The images of a position on the cell faces (coordinates exactly 0), in
// their order: 7, 3, 1 or none.
std::vector<Vec3> BoundaryImages(float x, float y, float z);

// The drawing style the view's opening gives a model of n positions.
enum class ViewOpenStyle { Spheres, Circles, AskHeavy, AskVeryHeavy };
ViewOpenStyle OpeningStyleFor(long long positions);
long long ModelPositionCount(const CrystalModel& model);

inline constexpr const char* kHeavyJobText = "This may cause some heavy job.. continue ?";
inline constexpr const char* kVeryHeavyJobText = "NO. of atoms contained will cause heavy job.. continue ?";

// The imaging unit of a cluster cut out of the view (the New Cluster
// dialog's X, Y, Z) and what the cut-out works with.
struct ClusterUnit {
    double X = 0.0, Y = 0.0, Z = 0.0;   // angstrom
    double minExtent[3] = {0.0, 0.0, 0.0};
    // 1: X, Y, Z as typed, kept between the atoms' extent and 20 times it;
    // 0: grown to the atoms' bounding-sphere diameter by the next cut-out.
    int32_t typedSizes = 0;
};

// The view's edit and static texts, by field.
struct CrystalViewTexts {
    std::string amp = "0.0", dir = "0.0";
    std::string u = "0", v = "0", w = "1";
    std::string rot = "0.0";
    std::string mag = "0.3", size = "8";
    std::string lightX = "-0.3", lightY = "-0.3", lightZ = "1.0";
    std::string repeatA = "1", repeatB = "1", repeatC = "1";
    std::string atom1X = "0.0", atom2X = "0.0", atom1Y = "0.0", atom2Y = "0.0";
    std::string projected = "0.0", actual = "0.0", dz = "0.0";
    std::string atom1Z, atom2Z;
    std::string originX = "0.5", originY = "0.5", originZ = "0.5";
};

class CrystalViewModel {
public:
    CrystalViewTexts t;

    ViewCell m_cell;
    double m_scale = 10.0;
    double m_zoom = 0.3;
    int32_t m_clusterMode = 0;
    // (1,0,0), (0,1,0), (0,0,1), (0,0,0), (1,0,1), (0,1,1), (1,1,0), (1,1,1).
    Vec3 m_cellCorners[8] = {};
    Vec3 m_origin = {0.5, 0.5, 0.5};
    Vec3 m_originAtCut = {0.5, 0.5, 0.5};
    double m_boxRect[4] = {}; // left, top, width, height (angstrom)
    int32_t m_boxShown = 0;
    Vec3 m_boxCorners[8] = {};
    int32_t m_atom1Pos = 0, m_atom2Pos = 0, m_atom1Site = 0, m_atom2Site = 0;
    std::vector<ViewSiteEntry> m_sites;
    std::vector<ViewSiteEntry> m_cutSites;
    std::vector<AtomDrawRecord> m_draw;
    double m_tilt = 0.0, m_azimuth = 0.0;
    double m_tilt0 = 0.0, m_azimuth0 = 0.0, m_rot0 = 0.0;
    double m_cutTilt = 0.0, m_cutAzimuth = 0.0, m_cutRot = 0.0;
    Vec3 m_light = {-0.3, -0.3, 1.0};
    int32_t m_ambientLevel = 100;
    int32_t m_wheelTarget = 0;
    int32_t m_pickMode = 0;
    // Sprite of m_spriteSize x m_spriteSize pixels, rows top to bottom:
    // grey shade inside the disc (0 outside), and the mask 0 inside, 255
    // outside.
    std::vector<uint8_t> m_sphereImage, m_sphereMask;
    int32_t m_spriteSize = 32;
    int32_t m_maxZ = 1;
    int32_t m_leftDrag = 0, m_rightDrag = 0;
    int32_t m_showRotation = 0, m_showUnitCell = 1, m_showAxes = 1, m_sphere = 1;
    // The New Unit cell dialog's values (kept between its openings).
    NewUnitCellFields m_unitCell;
    // Told the picked pair's absolute horizontal and vertical separation and
    // the projected text after every read-out (the New Unit cell dialog's
    // feed); empty while nobody listens.
    std::function<void(double dx, double dy, const std::string& projected)> m_pairFeed;

    int SiteCount() const { return static_cast<int>(m_sites.size()); }
    int DrawCount() const { return static_cast<int>(m_draw.size()); }

    // ---- filling ----
    // The site list from the model (BuildCrystal3DAtomList): boundary
    // images unless the model is a cluster, atomic numbers through
    // `atomicNumberOf` (-1 for an unknown symbol), tilt and azimuth from the
    // Amp and Dir texts, the cell and scale, atom indices 0.
    void FillFromModel(const CrystalModel& model, const std::function<int(const std::string&)>& atomicNumberOf);
    void Update_Scale();
    void Free_Lists();

    // ---- view settings ----
    void Reset_View_Settings();
    void Reset_Rotation_Settings();
    // Light, sprite size (4 x Size), zoom (Mag) and origin from the texts.
    void Read_View_Fields();
    void Build_Sphere_Sprites();

    // ---- geometry ----
    // The draw records, cell corners and box corners for tilt and azimuth
    // (no in-plane rotation).
    void BuildAtomList();
    // Wraps Rot into [0, 360] (written "%.2lf") and turns records and corners.
    void Rotate_In_Plane();
    void Tilt_To_UVW();
    void UVW_To_Tilt();
    double Longest_Axis_Angle() const;
    // The drag composition from the start orientation (m_tilt0, m_azimuth0,
    // m_rot0) and the drag's tilt (m_tilt) and direction (m_azimuth).
    void Drag_Rotate();
    // The atom 1 / atom 2 read-out texts. With `align` the in-plane
    // rotation is first turned so that the line from atom 1 to atom 2 lies
    // horizontal or vertical (the records are rebuilt for it).
    void Update_Atom_Pair(int align = 0);
    // Radians that lay the line (x1, y1)-(x2, y2) horizontal / vertical.
    static double Angle_To_Horizontal(double x1, double y1, double x2, double y2);
    static double Angle_To_Vertical(double x1, double y1, double x2, double y2);

    // ---- picking and the mouse ----
    // A click at (px, py) in the picture's client coordinates (y down) of a
    // width x height picture, mode 1 (atom 1), 2 (atom 2) or 3 (origin):
    // the index of the draw record taken, or -1 (nothing within 5 pixels,
    // or the nearest such atom hidden).
    int Pick_Atom(int px, int py, int width, int height, int mode);
    // A left drag from the press point to (x, y), dialog coordinates: the
    // whole drag composed with the orientation at the press.
    void Left_Drag_To(int pressX, int pressY, int x, int y);
    // A right drag: Rot = the Rot at the press - y + pressY.
    void Right_Drag_To(int pressY, double pressRot, int y);
    // What the window does after a wheel step.
    enum class WheelFollowUp { None, Repaint, ApplyPolar, ApplyUVW };
    // One wheel message on the field of m_wheelTarget.
    WheelFollowUp Wheel(int zDelta);

    // ---- the dialog's commands, without the window ----
    // Draw of the Polar control group (OnOK): texts applied, U V W from the
    // angles, sprites, records, in-plane rotation.
    void ApplyPolar();
    // Draw of the UVW control group: the angles from U V W, then as above.
    void ApplyUVW();
    // Reset of the UVW group: U V W 0 0 1 ("0.0" "0.0" "1.0"), Rot "0.0".
    void ResetUVWTexts();
    // Check: Rot minus the angle of the longest projected cell axis.
    void CheckRotation();

    // ---- cluster cut-out ----
    ClusterUnit m_unit;
    // The uncut site list's layout into m_cutSites (positions left to the cut-out).
    void Copy_Site_List_Layout();
    // The draw records as fractional coordinates of m_cell into m_cutSites;
    // the number of records.
    int Store_Box_Coordinates();
    void Swap_Site_Lists();
    // Extents, imaging unit and the shown cell from the draw records.
    void Cluster_Bounding_Box(int32_t& typedSizes);
    double Compose_Cut_Orientation();
    // The uncut structure at the cut orientation combined with the tilt
    // given since, in the crystal's cell `crystal`; the new in-plane angle.
    double Apply_Cut_Orientation(const ViewCell& crystal);
    void Shift_Origin_For_Cut(const ViewCell& crystal);
    // Starts a cut-out of the shown structure (the "Cluster: Save or
    // Imaging " button): the orientation kept, the unit = the shown cell,
    // the first cut. The caller then draws along [U V W].
    void Start_Cluster_Cut(const ViewCell& crystal);
    // Recomputes the cut-out; false when nothing changes (untilted, unit =
    // cell, and the cell orthogonal). The caller then draws along [U V W].
    bool ExtractCluster(const ViewCell& crystal);
    // The uncut structure shown again at the reached orientation; the caller
    // then draws along [U V W].
    void Restore_Crystal_View(const ViewCell& crystal);
    bool CutOutShown() const { return m_cutShown; }
    // The New Cluster dialog's other values (kept between its openings).
    NewClusterFields m_newCluster;
    // The tilt set absolutely (the Amp and Dir texts "%.2lf", U V W follow).
    void Set_View_Tilt(double direction, double amplitude);
    // The tilt raised by `step` at `direction` (only Amp rewritten, "%.2lf";
    // U V W follow).
    void Step_View_Tilt(double step, double direction);

    // ---- depth order and slice highlighting ----
    // The draw records from the model's positions (unrotated, divided by
    // the scale) sorted by z ascending.
    void Build_Model_Depth_List(const CrystalModel& model);
    // lists[0] site indices, lists[1] position indices, descending z, one
    // entry more than records.
    void Store_Depth_Order(std::vector<int> (&lists)[2]) const;
    // Every atom hidden, then the first `count` atoms named by the lists shown.
    void Mark_Selected_Atoms(int count, const std::vector<int>& sites, const std::vector<int>& positions);
    void Set_Scan_Area_Marker(double left, double top, double width, double height);
    void Build_Cluster_Box();

private:
    bool m_cutShown = false;
    void FillRecords(const Mat3& view);
    void UpdateCorners(const Mat3& view);
};

// The cut-out cluster as a crystal text file (lines end with CR LF): the
// shown sites with their atoms not hidden (a site without such atoms is
// left out), the shown cell, the occupancy and Debye-Waller factor of the
// model's record of the same index, and a "Cluster" section. `control`
// (may be null) is given the progress over the atoms and asked every
// kClusterTextCheckAtoms of them; when it stops the run, nullopt.
inline constexpr std::size_t kClusterTextCheckAtoms = std::size_t{1} << 16;
std::optional<std::string> ClusterFileText(const CrystalViewModel& view, const CrystalModel& model,
                                           RunControl* control);
std::string ClusterFileText(const CrystalViewModel& view, const CrystalModel& model);
