#pragma once
// The cluster window (CPrptView): shows one specimen's projected potential
// and holds its specimen record (havrel/multislice/cluster_specimen.h) with
// the phase grating and propagator made from it. Its Diff(MSS) and
// n-Diff(MSS) commands (from its own menu or the main menu while it is the
// active view) make diffraction windows in its 30 slots; closing it closes
// them.

#include <QPointer>

#include "havrel/core/dib.h"
#include "havrel/core/ui/result_windows.h"
#include "havrel/multislice/cluster_specimen.h"
#include "havrel/multislice/slot_registry.h"

class CHavrelView;

class CPrptView : public ClusterWindow {
public:
    CPrptView(CHavrelView* mainView, CView* owner);
    ~CPrptView() override;

    // ClusterWindow.
    void RunDiffMss() override;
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
    const CDIB& Picture() const { return m_dib; }
    const CDIB* PrintPicture() const override { return &m_dib; }

    ClusterSpecimen specimen;
    SlotRegistry<DiffractionWindow> diffViews{kDiffractionWindowSlots, kTooManyWindowsMessage};
    // The result window of a cluster image calculation; null when none.
    QPointer<DiffractionWindow> resultView;

protected:
    void paintEvent(QPaintEvent* event) override;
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
