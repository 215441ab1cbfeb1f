#pragma once
// What the main view needs of the result windows that the later subsystems
// build: the structure-factor window, the cluster window, the diffraction
// window and the electron-beam simulator. Each window class of those
// subsystems derives from the matching class here.

#include <string>

#include "havrel/core/ui/resultview.h"

class DiffractionWindow;
class ClusterWindow;
struct StructureFactorMap;  // havrel/gpu/structure_factors.h

// The diffraction window (CDiffView): the result of one calculation.
class DiffractionWindow : public CResultView {
public:
    DiffractionWindow(CHavrelView* mainView, CView* owner) : CResultView(WindowKind::Diffraction, mainView, owner) {}
    // "Image": forms the image of this pattern in a new image window.
    virtual void Calc_Image_Now() = 0;
};

// The cluster window (CPrptView): one specimen's potentials, phase gratings
// and propagators; it keeps up to 30 diffraction windows.
class ClusterWindow : public CResultView {
public:
    ClusterWindow(CHavrelView* mainView, CView* owner) : CResultView(WindowKind::Cluster, mainView, owner) {}
    // Diff(MSS): the multislice calculation for the specimen thickness into a
    // new diffraction window in the first free slot (slot 0 for a window
    // that has none yet).
    virtual void RunDiffMss() = 0;
    // Diff(MSS) as a step of a run that asked the memory rule for it before
    // its first step (Cystal  Image Calc): the run's memory is not asked
    // again, and its per-slice records are kept only when
    // `keepSliceRecords` (the run has told the user when not).
    virtual void RunAskedDiffMss(bool keepSliceRecords)
    {
        (void)keepSliceRecords;
        RunDiffMss();
    }
    // The diffraction window in `slot` (0..29); null when the slot is free.
    virtual DiffractionWindow* DiffractionWindowAt(int slot) const = 0;
};

// The structure-factor window (CFhklVew): the F(hkl) map of the zone axis.
class FhklWindow : public CResultView {
public:
    FhklWindow(CHavrelView* mainView, CView* owner) : CResultView(WindowKind::StructureFactor, mainView, owner) {}
    // Takes the structure factors computed for it with its copies of the
    // model, the zone-axis geometry and the conditions, its title and its
    // slot; called once, before its window is shown.
    virtual void SetStructureFactors(StructureFactorMap map) = 0;
    // Draws the map of its structure factors; once its window is shown.
    virtual void Draw_Fhkl_Map() = 0;
    // Replaces the cluster window this window owns by a new one holding the
    // projected potential of the cell, shown and made the active view.
    virtual void Show_Phase_Grating() = 0;
    // The cluster window this window owns; null when it has none.
    virtual ClusterWindow* OwnedClusterWindow() const = 0;
};

// The electron-beam simulator (CBeamDiaView) with its "Beam radius calc"
// panel, its STEM panel and its Ronchigram window.
class BeamSimulatorWindow : public CResultView {
public:
    explicit BeamSimulatorWindow(CHavrelView* mainView)
        : CResultView(WindowKind::ElectronBeamSimulator, mainView, nullptr)
    {
    }
    // The display size S in pixels (512 after construction).
    virtual int DisplaySize() const = 0;
    // Once its window has been placed: seeds the optics from the
    // application's TEM condition, derives them, creates the "Beam radius
    // calc" panel and computes the first beam and Ronchigram.
    virtual void SetUp() = 0;
    // "Probe Forming and STEM" while it exists: opens the STEM panel again
    // when it has no window, restores the panels and the Ronchigram window.
    virtual void ShowAgain() = 0;
    // The TEM dialog's values for the "Beam radius calc" panel's text fields
    // (accelerating voltage in kV, Cs and Cc in mm, energy spread in eV); the
    // panel shows them, the simulator takes them only when the panel applies.
    virtual void SetParameterPanelTexts(const std::string& accKv, const std::string& csMm, const std::string& ccMm,
                                        const std::string& energySpreadEv) = 0;
    // Grid size 256 in the simulator and on its "Beam radius calc" panel.
    virtual void SelectArray256() = 0;
    // Its panels and Ronchigram window; null while they have no window.
    virtual QWidget* StemPanel() const = 0;
    virtual QWidget* BeamRadiusPanel() const = 0;
    virtual QWidget* RonchiWindow() const = 0;
    // The 3-D crystal view has just been opened: a STEM panel with a window
    // shows its scan area on it.
    virtual void ShowScanAreaInViewer() {}
    // The model has changed (the crystal editor's OK, a new structure, a
    // ".car" file opened, a new cut-out): the STEM panel's "Reuse Prpt"
    // option is cleared and, when the panel has a window, its controls show
    // its fields again.
    virtual void OnCrystalEdited() {}
    // A crystal text or ".xyz" file has been opened; `unitX`, `unitY` are
    // the main view's cluster unit (angstrom). The STEM panel's "Reuse Prpt"
    // option is cleared. When the panel has a window: a unit whose width and
    // height are both non-zero becomes the scan area, centred on the cluster
    // (start -unitX / 2, -unitY / 2), followed by Default_Scan_Points and
    // Check_Detector_Limit; Check_Detector_Limit runs again in any case; the
    // 3-D viewer's scan-area marker and the panel's "Show scan area on 3D
    // crystal viewer" option go on, Show_Scan_Area runs and the panel's
    // controls show its fields.
    virtual void OnStructureOpened(double unitX, double unitY) {}
    // The STEM panel's detector limit checked again (the cell has changed)
    // and its fields shown, when the panel has a window.
    virtual void CheckStemDetectorLimit() {}
    // The STEM panel's own six run buttons on or off.
    virtual void EnableStemRunButtons(int on) { (void)on; }
    // One of the STEM panel's runs started for the New Cluster dialog
    // (0 CBD, 1 CBD Cc, 2 CBD F.Phonon, 3 STEM, 4 STEM Cc, 5 STEM F.Phonon):
    // the controls read first (CBD), the run, and after a CBD run "Reuse
    // Prpt" cleared and the controls shown. Nothing without a panel window.
    virtual void RunStemPanelButton(int which) { (void)which; }
};
