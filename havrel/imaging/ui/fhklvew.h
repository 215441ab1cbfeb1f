#pragma once
// CFhklVew: the structure-factor map window. It holds the structure factors
// F(hkl) of the zone-axis plane computed for it by the main view's Fhkl
// command (with its copies of the model, the geometry and the conditions)
// and shows them as a map of reciprocal-lattice points: a black disc for
// every reflection whose |F|^2 exceeds the minimum intensity, growing with
// log10 |F|^2, optionally labelled (fhkl_map.h). The mouse wheel zooms; the
// context menu offers "Diff.Index", "Fhkl", "Phase.Grtng" and
// "Export BMP (256 gray)". Phase.Grtng turns the map into the projected
// potential of one period in a cluster window owned by the map
// (OpenCrystalClusterWindow); a second Phase.Grtng replaces the first.

#include <QPoint>
#include <QPointer>
#include <string>

#include "havrel/core/dib.h"
#include "havrel/core/ui/result_windows.h"
#include "havrel/gpu/structure_factors.h"
#include "havrel/imaging/fhkl_map.h"

class CDialogDff;
class QMenu;

class CFhklVew : public FhklWindow {
public:
    // Context-menu items.
    enum : int { kMenuDiffIndex = 4005, kMenuFhkl = 4010, kMenuPhaseGrating = 4011, kMenuExportBmp = 4021 };

    // Takes the magnification and minimum intensity of the application's
    // diffraction display.
    CFhklVew(CHavrelView* mainView, CView* owner);
    ~CFhklVew() override;

    // FhklWindow
    void SetStructureFactors(StructureFactorMap map) override;
    void Draw_Fhkl_Map() override;
    void Show_Phase_Grating() override;
    ClusterWindow* OwnedClusterWindow() const override { return m_phaseWindow.data(); }
    const CDIB* PrintPicture() const override { return &m_dib; }
    void OnActivateView(bool activate, CView* activateView, CView* deactiveView) override;

    // "Diff.Index": opens the "Diff Condition" panel beside the map, with the
    // map's magnification and minimum intensity when it is not up, its
    // overlay checks greyed.
    void OnDiffIndex();
    // "Export BMP (256 gray)".
    void ExportBmp();
    // m_zoneLabel from the zone axis; m_title = "Fhkl: " + name + m_zoneLabel.
    void Build_Title();

    // What the "Diff Condition" panel sets when it applies (its values
    // already clamped); the map is redrawn.
    void ApplyDiffCondition(double mag, double minIntensity, int labelMode);

    // The context menu's items (submenus "Condition", "Calc", "Export"),
    // each action's data the item's id; and running a chosen item.
    void BuildContextMenu(QMenu& menu) const;
    void RunContextCommand(int id);

    const StructureFactorMap& Record() const { return map_; }
    const CDIB& Dib() const { return m_dib; }
    double Mag() const { return m_mag; }
    double MinIntensity() const { return m_minIntensity; }
    int LabelMode() const { return m_labelMode; }
    int Slot() const { return m_slot; }
    const std::string& Title() const { return m_title; }
    int PhaseWindowOpen() const { return m_phaseWindow ? 1 : 0; }
    // Where the Phase.Grtng window goes: 10 pixels right of and below the
    // map's top-left corner, in the main view's frame.
    QPoint PhaseWindowTopLeft() const;

    // The "Diff Condition" panel (a member; shown on demand).
    CDialogDff& DiffDlg() const { return *m_diffDlg; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    int m_isCluster = 0;
    CDIB m_dib;
    // The record: Re F, Im F, |F|^2 and their maximum, the geometry, the
    // copies of the site records and the TEM condition.
    StructureFactorMap map_;
    std::string m_name;
    std::string m_zoneLabel;
    std::string m_title;
    QPointer<ClusterWindow> m_phaseWindow;
    int m_slot = -1;
    int m_nx = 0, m_ny = 0;
    int m_maxH = 0, m_maxK = 0;
    int m_dispSize = 0;
    double m_mag = 80.0;
    double m_minIntensity = 1.0;
    // The label mode of the "Diff Condition" panel ("No index" until it applies).
    int m_labelMode = kLabelNone;
    CDialogDff* m_diffDlg = nullptr;
};
