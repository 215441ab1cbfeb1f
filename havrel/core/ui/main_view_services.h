#pragma once
// The services the main view calls in the later subsystems: the multislice
// engine, diffraction and image formation, the probe and STEM simulation,
// the 3-D crystal view and the image processing. Each subsystem's window
// layer implements its interface and the program installs them at start-up;
// a service that is not installed leaves its commands without effect (the
// main view notes it in the log).

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QWidget;
class CHavrelView;
class CHavrelApp;
class RunControl;
class BeamSimulatorWindow;
class FhklWindow;

// How a member of the New Cluster image series that the user stopped while
// it was made left the windows.
enum class SeriesMemberStop {
    None,               // the member was not stopped by the user
    FirstNoWindow,      // the first member, before its windows: none was opened
    FirstWithoutImage,  // the first member's cluster and result windows, without its image
    LaterNothing,       // a later member, before its pattern: the windows show the member before
    LaterWithoutImage,  // a later member's pattern, its image window keeps the member before's image
};

// Multislice engine.
class MultisliceService {
public:
    virtual ~MultisliceService() = default;
    // "Cluster Image Calc": asks for the cluster calculation's settings and
    // runs it into a new cluster window of the main view (clusterWindows);
    // nothing on Cancel.
    virtual void OnClusterImageCalc(CHavrelView& view) = 0;
    // The New Cluster dialog's image series.
    virtual void CalcClusterImageSeries(CHavrelView& view) = 0;
    // One member of that series in cluster-window slot `slot` (-1: the first
    // member takes a free slot) with slice thickness `dz`; the slot to pass
    // to the next member, -1 when no cluster window could be used.
    virtual int CalcClusterImageSeries(CHavrelView& view, double dz, int slot)
    {
        (void)view;
        (void)dz;
        (void)slot;
        return -1;
    }
    // The current image window of the result window of cluster-window slot
    // `slot`: its image written without a dialog (format 0 8-bit BMP, 1 raw
    // 32-bit float) together with its conditions as a side text at
    // `sideTextPath` (neither replaced unless both are written). False when
    // there is no such image or it could not be written.
    virtual bool ExportCurrentImage(CHavrelView& view, int slot, const std::string& path, int format,
                                    const std::string& sideTextPath)
    {
        (void)view;
        (void)slot;
        (void)path;
        (void)format;
        (void)sideTextPath;
        return false;
    }
    // The current image window of the current cluster window records the
    // amorphous layers of its run (for its side file).
    virtual void SetCurrentImageAmorphous(CHavrelView& view, float lower, float upper, float density, float bFactor,
                                          const std::string& element, int ice)
    {
        (void)view;
        (void)lower;
        (void)upper;
        (void)density;
        (void)bFactor;
        (void)element;
        (void)ice;
    }
    // The defocus of the slot's current image window from the application's
    // TEM condition, and its Image Control panel opened.
    virtual void ShowCurrentImageControl(CHavrelView& view, int slot)
    {
        (void)view;
        (void)slot;
    }
    // Every cluster window of the main view's ten slots destroyed.
    virtual void CloseMainClusterWindows(CHavrelView& view) { (void)view; }
    // The same, once the next series' first member has been made: a first
    // member that is refused leaves the windows. KeepMainClusterWindows takes
    // back a close that has not happened yet.
    virtual void CloseMainClusterWindowsWithFirstMember(CHavrelView& view) { CloseMainClusterWindows(view); }
    virtual void KeepMainClusterWindows(CHavrelView& view) { (void)view; }
    // The share of a series' progress that the next members' runs move
    // (their slices, then their images: RunPart positions 0..200); null:
    // they move none. While a share is set the series says how far it got
    // when the user stops a member: the member's stop is not said, only
    // kept for TakeMemberStop; without one it is said at once.
    virtual void SetSeriesMemberPart(CHavrelView& view, RunControl* part)
    {
        (void)view;
        (void)part;
    }
    // How the last member asked of the view's series ended when the user
    // stopped it while it was made (None when not), once: the next call
    // gives None.
    virtual SeriesMemberStop TakeMemberStop(CHavrelView& view)
    {
        (void)view;
        return SeriesMemberStop::None;
    }
};

// The New Cluster dialog's amorphous-layer and ice values, as the cluster
// calculations read them.
struct ClusterEmbeddingValues {
    float lowerThickness = 0.0f, upperThickness = 0.0f;  // A
    int ice = 0;
    float pitch = 2.0f;     // A
    float density = 0.95f;  // g/cm3
    std::string element = "O";
    float bFactor = 2.0f;   // A^2
};

// The CTF display of the main view: the CTF window, its control panel and
// the display's values. One per main view, made with it.
class CtfDisplay {
public:
    virtual ~CtfDisplay() = default;
    // Copies the optics of the application object into the display's values.
    virtual void InitCtfConditions() = 0;
    // The aberration-function coefficients and envelope terms.
    virtual void CalcCtfCoefficients() = 0;
    // Renders the curve or map into the off-screen picture.
    virtual void DrawCtfDisplay() = 0;
    // Copies the off-screen picture into the CTF window when both exist.
    virtual void PaintCtfWindow() = 0;
    // "Show CTF": opens or closes the CTF window and its control panel.
    virtual void OnShowCtf() = 0;
    virtual bool IsShown() const = 0;
    // The TEM condition has changed (Condition › TEM): a display that shows
    // it draws it again.
    virtual void TemConditionChanged() {}
};

// Diffraction and image formation.
class ImagingService {
public:
    virtual ~ImagingService() = default;
    // The main view's CTF display. Called by the main view's construction,
    // after the settings exist; seeds the display's values.
    virtual std::unique_ptr<CtfDisplay> NewCtfDisplay(CHavrelView& view) = 0;
    // A structure-factor window object, its window not created yet.
    virtual FhklWindow* NewFhklWindow(CHavrelView& view) = 0;
    // The memory the Fhkl command takes with the application's settings,
    // for the memory rule asked before its first step; 0 when not known
    // (nothing is asked).
    virtual unsigned long long FhklBytes(const CHavrelApp&) const { return 0; }
    // The memory rule asked for the whole crystal road ("Cystal  Image
    // Calc") with the application's settings, before its first step:
    // nullopt when it is refused (the refusal told); otherwise whether the
    // per-slice records of its Diff(MSS) fit beside the rest of it (when
    // not, the user has been told, and the road goes on without them).
    // Nothing is asked by default.
    virtual std::optional<bool> AskCrystalImageRoadMemory(const CHavrelApp&) const { return true; }
};

// Probe, STEM, CBED and Ronchigram simulation.
class ProbeService {
public:
    virtual ~ProbeService() = default;
    // A new electron-beam simulator, its window not created yet.
    virtual BeamSimulatorWindow* NewElectronBeamSimulator(CHavrelView& view) = 0;
};

// The 3-D crystal view with its New Cluster dialog. One per main view.
class CrystalViewer {
public:
    virtual ~CrystalViewer() = default;
    // The New Cluster dialog's values at the main view's first display.
    virtual void SeedNewClusterDialog() = 0;
    // "Crystal 3D Viewing ": shows the crystal model in the 3-D view.
    virtual void OnCrystal3DView() = 0;
    // The viewer's window and the New Cluster dialog's; null while they
    // have none.
    virtual QWidget* ViewerWindow() const = 0;
    virtual QWidget* NewClusterWindow() const = 0;
    // The crystal editor has changed the model. When the viewer has a
    // window: its three rotation texts are kept; a New Cluster dialog with a
    // window quits (and the texts are put back); the viewer is rebuilt from
    // the model (PrepareCrystal3DView) and turned back to the kept rotation
    // (Set_Rotation_Texts).
    virtual void OnCrystalEdited() {}
    // A structure file has been opened; called only while the viewer has a
    // window. Its Mag and size fields take the application's viewerMagText
    // and viewerSizeText, a New Cluster dialog with a window quits
    // (CNewClusterDialog::OnQuit), the STEM scan-area marker goes off and the
    // viewer is refilled from the model (PrepareCrystal3DView).
    virtual void OnStructureOpened() {}
    // Before a cluster calculation: while the viewer has a window, its
    // records of the model's atoms, unrotated and sorted by depth, fill the
    // main view's depth-order lists (DepthOrderLists); without a New Cluster
    // dialog the view is first turned back to [0 0 1]. False, and the lists
    // untouched, while the viewer has no window.
    virtual bool FillDepthOrderLists() { return false; }
    // The STEM scan area as a box in the view (left, top, width, height in
    // angstrom from the cell centre): stored, shown, and drawn when the
    // viewer has a window. HideScanArea takes the box off again.
    virtual void ShowScanArea(double left, double top, double width, double height)
    {
        (void)left;
        (void)top;
        (void)width;
        (void)height;
    }
    virtual void HideScanArea() {}
    // Before a STEM or CBED run: while the viewer has a window, the main
    // view's depth-order lists from its records of the model's atoms (the
    // view itself is drawn again as it was); false, lists untouched, without
    // a window.
    virtual bool StoreDepthOrderLists() { return false; }
    // After that calculation: the lists are freed and the view drawn again.
    virtual void ClusterRunEnded() {}
    // Slice highlighting: every atom of the viewer hidden except the first
    // `count` named by the lists (site indices, position indices), then
    // redrawn; nothing while the viewer has no window.
    virtual void MarkSliceAtoms(int count, const std::vector<int>& sites, const std::vector<int>& positions)
    {
        (void)count;
        (void)sites;
        (void)positions;
    }
    // The shown cell's a and b (A) while the viewer has a window; false
    // otherwise.
    virtual bool ShownCellAB(double& a, double& b) const
    {
        (void)a;
        (void)b;
        return false;
    }
    // While the viewer and its New Cluster dialog both have windows: the
    // dialog's controls read and its amorphous-layer and ice values given;
    // false otherwise.
    virtual bool NewClusterEmbedding(ClusterEmbeddingValues& out)
    {
        (void)out;
        return false;
    }
    // The New Cluster dialog's six STEM and CBD buttons on or off (when it
    // has a window).
    virtual void EnableNewClusterStemButtons(int on) { (void)on; }
    // Image matching: the UVW group's texts become u, v, w and the view is
    // drawn along that direction (the UVW Draw); with `quitNewCluster` an
    // open New Cluster dialog quits first. Nothing while the viewer has no
    // window.
    virtual void ShowViewDirection(const std::string& u, const std::string& v, const std::string& w,
                                   bool quitNewCluster)
    {
        (void)u;
        (void)v;
        (void)w;
        (void)quitNewCluster;
    }
};

// 3-D crystal view and cluster construction.
class Viewer3dService {
public:
    virtual ~Viewer3dService() = default;
    // The main view's 3-D crystal view (made with the main view).
    virtual std::unique_ptr<CrystalViewer> NewCrystalViewer(CHavrelView& view) = 0;
};

// Image processing, analysis and image files.
class ImageProcService {
public:
    virtual ~ImageProcService() = default;
    // "Import Image": reads an image into a new imported-image window of the
    // main view (importWindows).
    virtual void OnImportImage(CHavrelView& view) = 0;
};

struct MainViewServices {
    MultisliceService* multislice = nullptr;
    ImagingService* imaging = nullptr;
    ProbeService* probe = nullptr;
    Viewer3dService* viewer3d = nullptr;
    ImageProcService* imageproc = nullptr;
};

// Installs the services (not owned) for main views made afterwards and for
// the commands run afterwards; tests install their own.
void SetMainViewServices(const MainViewServices& services);
const MainViewServices& GetMainViewServices();
