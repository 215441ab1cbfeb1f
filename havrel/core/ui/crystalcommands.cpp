#include "havrel/core/ui/crystalcommands.h"

#include "havrel/core/havrel_app.h"
#include "havrel/core/ui/dialogc.h"
#include "havrel/core/ui/havrelview.h"
#include "havrel/core/ui/main_view_services.h"
#include "havrel/core/ui/result_windows.h"

namespace {

constexpr double kPi = 3.1415926535;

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
        dlg.a = static_cast<float>(app.a);
        dlg.b = static_cast<float>(app.b);
        dlg.c = static_cast<float>(app.c);
        dlg.alp = static_cast<float>(app.alpha * 180.0 / kPi);
        dlg.bet = static_cast<float>(app.beta * 180.0 / kPi);
        dlg.gam = static_cast<float>(app.gamma * 180.0 / kPi);
        if (start.record >= 0)
            dlg.SetListLine(start.record, start.position);
    }

    if (dlg.exec() == QDialog::Accepted) {
        app.alpha = dlg.alp * kPi / 180.0;
        app.beta = dlg.bet * kPi / 180.0;
        app.gamma = dlg.gam * kPi / 180.0;
        if (view && !start.newStructure) {
            if (view->beamView)
                view->beamView->OnCrystalEdited();
            if (CrystalViewer* viewer = view->GetCrystalView())
                viewer->OnCrystalEdited();
        }
    } else {
        snapshot.Restore(app);
    }
    snapshot.Discard();
}
