#include "havrel/core/ui/crystalcommands.h"

#include "havrel/core/havrel_app.h"
#include "havrel/core/ui/dialogc.h"
#include "havrel/core/ui/havrelview.h"
#include "havrel/core/ui/main_view_services.h"
#include "havrel/core/ui/result_windows.h"

namespace {

// The position fields start from position 0 of record 0, when there is one.
void SeedPosition(const CHavrelApp& app, CDialogC& dlg)
{
    if (app.elementCount > 0 && app.elements[0].siteCount > 0) {
        const Atmcoordi& s = app.elements[0].sites[0];
        dlg.x = s.x;
        dlg.y = s.y;
        dlg.z = s.z;
    }
}

} // namespace

void RunCrystalEditor(CHavrelApp& app, CHavrelView* view, const CrystalEditorStart& start)
{
    CDialogC dlg(app, view);
    ModelSnapshot snapshot;
    snapshot.Take(app);
    dlg.mainView = view;
    if (start.newStructure) {
        dlg.a = dlg.b = dlg.c = 1.0f;
        dlg.alp = dlg.bet = dlg.gam = 90.0f;
        dlg.newStructureMark = 1;
        app.crystalSystem = 6;
        app.spaceGroup = "p1";
    } else {
        SeedPosition(app, dlg);
        dlg.SetLatticeFields(app);
        if (start.record >= 0)
            dlg.SetListLine(start.record, start.position);
    }

    if (dlg.exec() == QDialog::Accepted) {
        dlg.StoreAngles(app);
        // A new structure changes the model as much as an edit: stored slice
        // potentials of the beam simulator no longer fit.
        if (view && view->beamView)
            view->beamView->OnCrystalEdited();
        if (view && !start.newStructure) {
            if (CrystalViewer* viewer = view->GetCrystalView())
                viewer->OnCrystalEdited();
        }
    } else {
        snapshot.Restore(app);
    }
    snapshot.Discard();
}
