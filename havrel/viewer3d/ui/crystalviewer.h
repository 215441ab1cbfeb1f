#pragma once
// The main view's 3-D crystal view: the view's numbers and texts (kept for
// the main view's lifetime) and its window, made by "Crystal 3D Viewing "
// and destroyed by its Quit. Fills the view from the application's crystal
// model, refills it after the model changed, and keeps the depth-order lists
// of the cluster calculations and the slice highlighting.

#include <QPointer>
#include <string>
#include <vector>

#include "havrel/core/ui/main_view_services.h"
#include "havrel/viewer3d/crystal_view_model.h"

#include "havrel/viewer3d/ui/crystalviewdlg.h"
class CHavrelView;

class CCrystalViewer : public CrystalViewer {
public:
    explicit CCrystalViewer(CHavrelView& view);
    ~CCrystalViewer() override;

    void SeedNewClusterDialog() override;
    void OnCrystal3DView() override;
    QWidget* ViewerWindow() const override;
    QWidget* NewClusterWindow() const override;
    void OnCrystalEdited() override;
    void OnStructureOpened() override;
    bool FillDepthOrderLists() override;
    bool StoreDepthOrderLists() override;
    void ShowScanArea(double left, double top, double width, double height) override;
    void HideScanArea() override;
    void ClusterRunEnded() override;
    bool ShownCellAB(double& a, double& b) const override;
    bool NewClusterEmbedding(ClusterEmbeddingValues& out) override;
    void EnableNewClusterStemButtons(int on) override;
    void MarkSliceAtoms(int count, const std::vector<int>& sites, const std::vector<int>& positions) override
    {
        Mark_Selected_Atoms(count, sites, positions);
    }

    void ShowViewDirection(const std::string& u, const std::string& v, const std::string& w,
                           bool quitNewCluster) override;

    // Refills an open window from the model and draws along [0 0 1].
    void PrepareCrystal3DView();
    // The site list from the application's crystal model.
    void BuildCrystal3DAtomList();

    // Before a cluster calculation: the records of the model's atoms,
    // unrotated, sorted by depth, and the main view's depth-order lists
    // from them.
    void Build_Model_Depth_List();
    void Store_Depth_Order_In_View();
    // Slice highlighting: the first `count` atoms of the lists shown, every
    // other atom hidden; then redrawn (nothing without a window).
    void Mark_Selected_Atoms(int count, const std::vector<int>& sites, const std::vector<int>& positions);

    CrystalViewModel& Model() { return model_; }
    CCrystalViewDlg* Dialog() const { return dialog_; }

private:
    CHavrelView& view_;
    CrystalViewModel model_;
    QPointer<CCrystalViewDlg> dialog_;
};
