/*
 * Adds three 3-D viewer dialog cases: the view's own dialog, and the New Cluster and New Unit cell
 * dialogs that open from it. The viewer is opened once through the view's 3-D command and cached
 * in `p.viewer`. The two child dialogs are created by clicking the view dialog's save buttons when
 * they do not exist yet. The field lambdas ignore the dialog they are given and read the viewer's
 * model, so they rely on `open` having returned a dialog from that viewer. Each OK clicks a button
 * through `Click`, which requires the button to be enabled.
 */
#include "tests/app/dialog_fields.h"

#include <QPushButton>

#include "havrel/viewer3d/crystal_view_model.h"
#include "havrel/viewer3d/ui/crystalviewdlg.h"
#include "havrel/viewer3d/ui/crystalviewer.h"
#include "havrel/viewer3d/ui/newclusterdialog.h"
#include "havrel/viewer3d/ui/newunitdlg.h"

namespace dialog_fields {

namespace {

// The 3-D view of the structure (opened once).
CCrystalViewer* Viewer(Program& p)
{
    // Opened only on the first call. If the crystal view is not a `CCrystalViewer`, the cache
    // stays null and the command runs again next time.
    if (!p.viewer) {
        p.run.View().OnCrystal3DView();
        p.viewer = dynamic_cast<CCrystalViewer*>(p.run.View().GetCrystalView());
    }
    return p.viewer;
}

} // namespace

void AddViewerDialogCases(Program& p, std::vector<DialogCase>& cases)
{
    const DialogCase table[] = {
        // ---- the 3-D view and the cut-outs ----
        {"3-D view",
         [&p]() -> QDialog* {
             CCrystalViewer* v = Viewer(p);
             return v ? v->Dialog() : nullptr;
         },
         [&p](QDialog&) -> std::vector<FieldCase> {
             // The test calls `fields` only after `open` returned a non-null dialog, so
             // `Viewer(p)` is non-null here.
             CrystalViewTexts& t = Viewer(p)->Model().t;
             // (Rot is normalised by the Draw and written with two
             // decimals, as the view's rotation is.)
             return {Text("Amp", IDC_V3D_AMP, t.amp, "10.1234567"),
                     Text("Dir", IDC_V3D_DIR, t.dir, "20.1234567"),
                     Text("Mag", IDC_V3D_MAG, t.mag, "0.31234567"),
                     Text("Size", IDC_V3D_SIZE, t.size, "8.12345678"),
                     Text("Light x", IDC_V3D_LIGHT_X, t.lightX, "-0.3123456"),
                     Text("Light y", IDC_V3D_LIGHT_Y, t.lightY, "-0.3234567"),
                     Text("Light z", IDC_V3D_LIGHT_Z, t.lightZ, "1.01234567"),
                     Text("Origin x", IDC_V3D_ORIGIN_X, t.originX, "0.51234567"),
                     Text("Origin y", IDC_V3D_ORIGIN_Y, t.originY, "0.52345678"),
                     Text("Origin z", IDC_V3D_ORIGIN_Z, t.originZ, "0.53456789")};
         },
         [](QDialog& d) { Click(d, IDC_V3D_POLAR_DRAW); }},
        {"New Cluster",
         [&p]() -> QDialog* {
             CCrystalViewer* v = Viewer(p);
             if (!v || !v->Dialog())
                 return nullptr;
             // The save button is clicked only when no cluster dialog exists, so repeat runs reuse
             // the first dialog.
             if (!v->Dialog()->ClusterDialog())
                 v->Dialog()->Button(IDC_V3D_CLUSTER_SAVE)->click();
             // If the click made no dialog, this returns null and the case fails at the test's
             // check.
             return v->Dialog()->ClusterDialog();
         },
         [&p](QDialog&) -> std::vector<FieldCase> {
             CrystalViewModel& m = Viewer(p)->Model();
             NewClusterFields& f = m.m_newCluster;
             // X, Y and Z are the double members of `m_unit`, not of the new-cluster fields. The
             // remaining entries are float members of `m_newCluster`.
             return {Real("X", IDC_CLUSTER_X, m.m_unit.X, 12.345678),
                     Real("Y", IDC_CLUSTER_Y, m.m_unit.Y, 12.456789),
                     Real("Z", IDC_CLUSTER_Z, m.m_unit.Z, 12.567891),
                     Single("Lower", IDC_CLUSTER_LOWER, f.lowerThickness, 12.345678),
                     Single("Upper", IDC_CLUSTER_UPPER, f.upperThickness, 23.456789),
                     Single("Pitch", IDC_CLUSTER_PITCH, f.pitch, 2.3456789),
                     Single("Density", IDC_CLUSTER_DENSITY, f.density, 0.95123456),
                     Single("B factor", IDC_CLUSTER_BFACTOR, f.bFactor, 2.3456789),
                     Single("Dose", IDC_CLUSTER_DOSE, f.dose, 12.345678)};
         },
         [](QDialog& d) { Click(d, IDC_CLUSTER_REUNIT); }},
        {"New Unit cell",
         [&p]() -> QDialog* {
             CCrystalViewer* v = Viewer(p);
             if (!v || !v->Dialog())
                 return nullptr;
             // Same pattern as the cluster case, using the supercell save button to create the
             // unit dialog.
             if (!v->Dialog()->UnitDialog())
                 v->Dialog()->Button(IDC_V3D_SUPERCELL_SAVE)->click();
             return v->Dialog()->UnitDialog();
         },
         [&p](QDialog&) -> std::vector<FieldCase> {
             NewUnitCellFields& f = Viewer(p)->Model().m_unitCell;
             // All three members are doubles, so each must come back exact.
             return {Real("X", IDC_UNIT_X, f.X, 5.4312345), Real("Y", IDC_UNIT_Y, f.Y, 7.6812345),
                     Real("Z", IDC_UNIT_Z, f.Z, 12.345678)};
         },
         [](QDialog& d) { Click(d, IDC_UNIT_SAVE); }},

    };
    // The cases are appended after the earlier ones, and their lambdas hold `p` by reference.
    cases.insert(cases.end(), std::begin(table), std::end(table));
}

} // namespace dialog_fields
