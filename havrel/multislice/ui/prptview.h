#pragma once
// The cluster window (CPrptView): shows one specimen's projected potential
// and holds its specimen record (havrel/multislice/cluster_specimen.h) with
// the phase grating and propagator made from it. Its Diff(MSS) and
// n-Diff(MSS) commands (from its own menu or the main menu while it is the
// active view) make diffraction windows in its 30 slots; closing it closes
// them. Its own commands besides: Mis-uvw (the MisTilt dialog), Export BMP
// with the picture's text file, TEM, Align, and a context menu of them; the
// other commands of the main menu go to the main view.

#include <QPointer>
#include <functional>
#include <string>

#include "havrel/core/dib.h"
#include "havrel/core/ui/result_windows.h"
#include "havrel/multislice/cluster_specimen.h"
#include "havrel/multislice/slot_registry.h"

class CHavrelView;
class QMenu;

class CPrptView : public ClusterWindow {
public:
    // Context-menu items.
    enum : int {
        kMenuMisUvw = 4006,
        kMenuFhkl = 4010,
        kMenuDiffMss = 4014,
        kMenuNDiffMss = 4015,
        kMenuExportBmp = 4021,
        kMenuAlign = 4026,
    };

    CPrptView(CHavrelView* mainView, CView* owner);
    ~CPrptView() override;

    // ClusterWindow.
    void RunDiffMss() override;
    void RunAskedDiffMss(bool keepSliceRecords) override;
    DiffractionWindow* DiffractionWindowAt(int slot) const override;

    // n-Diff(MSS).
    void OnNDiffMss();

    // Closes every diffraction window of this window.
    void CloseDiffractionWindows();
    // A diffraction window of slot `slot` has gone.
    void DiffractionWindowClosed(int slot);

    // "Phase Grtng: " + name + zone label + " kv=" + kV (6 significant digits).
    void SetPhaseGratingTitle(double voltage);
    // Draws the potential shown into the window's image (dispSize square;
    // strongest potential black, zero white; the cell repeats).
    void RenderProjectedPotential();

    // "Mis-uvw": the MisTilt dialog at this window's top-right corner; OK
    // stores the crystal mistilt and the beam tilt for the next Diff(MSS).
    void OnMisUvw();
    // "Export BMP (256 gray)": the picture as an 8-bit BMP and, beside it,
    // its text file (cluster_window_display.h).
    void OnExportBmp();
    // "Align": the diffraction windows in slot order 10, 20, ... pixels right
    // of and below this window (behind it), then the owning structure-factor
    // map; in cluster mode the result window at 10.
    void AlignDiffractionWindows();

    // The context menu (its actions carry the item ids) and running an item.
    void BuildContextMenu(QMenu& menu) const;
    void RunContextCommand(int id);

    // The BMP export's file chooser (tests replace it): the path chosen, or
    // empty on Cancel; `folder` is where it starts.
    using ExportChooser = std::function<std::string(QWidget* parent, const std::string& folder)>;
    static void SetExportChooser(ExportChooser chooser);
    const CDIB& Picture() const { return m_dib; }
    const CDIB* PrintPicture() const override { return &m_dib; }

    ClusterSpecimen specimen;
    SlotRegistry<DiffractionWindow> diffViews{kDiffractionWindowSlots, kTooManyWindowsMessage};
    // The result window of a cluster image calculation; null when none.
    QPointer<DiffractionWindow> resultView;

protected:
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void OnActivateView(bool activate, CView* activateView, CView* deactiveView) override;

private:
    CDIB m_dib;
};

// Phase.Grtng without its map window: a cluster window holding the
// projected potential of one period of the crystal made from `map` (its
// F(hkl) transformed on the current device), shown in the main view at
// `topLeft`, made the active view. Null (nothing shown) when an allocation
// or the transform failed; the user has been told.
CPrptView* OpenCrystalClusterWindow(CHavrelView& view, const StructureFactorMap& map, QPoint topLeft,
                                    CView* owner = nullptr);
