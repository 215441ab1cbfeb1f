#pragma once
// "New Cluster X Y Z": the panel of a cluster cut out of the 3-D crystal
// view. It edits the imaging unit (the cluster's cell) and re-cuts the
// cluster (Reunit, or the wheel on a size), saves it as a cluster file
// (Save Cluster) and gives the crystal back to the view (Quit).

#include "havrel/core/ui/themeddialog.h"

struct ClusterUnit;
class CCrystalViewDlg;

enum : int {
    IDC_CLUSTER_X = 1552,
    IDC_CLUSTER_Y = 1553,
    IDC_CLUSTER_Z = 1554,
    IDC_CLUSTER_REUNIT = 1556,
    IDC_CLUSTER_SAVE = 1,
    IDC_CLUSTER_QUIT = 2,
    IDC_CLUSTER_TEM_IMAGING = 1557,
    IDC_CLUSTER_IMAGING_TEST = 1331,
    IDC_CLUSTER_IMAGING_SAVE = 1627,
    IDC_CLUSTER_STEM = 1640,
    IDC_CLUSTER_STEM_CC = 1419,
    IDC_CLUSTER_STEM_FP = 1661,
    IDC_CLUSTER_CBD = 1644,
    IDC_CLUSTER_CBD_CC = 1429,
    IDC_CLUSTER_CBD_FP = 1660,
};

class CNewClusterDialog : public ThemedDialog {
public:
    CNewClusterDialog(ClusterUnit& unit, CCrystalViewDlg* viewer);

    void DoDataExchange(CDataExchange& dx) override;
    void OnReunit();
    // The cluster file, then the crystal back in the view; the window goes.
    void OnSaveCluster();
    // The crystal back in the view; the window goes.
    void OnQuit();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void End();

    ClusterUnit& unit_;
    CCrystalViewDlg* viewer_;
    int wheelTarget_ = 0;
    bool ended_ = false;
};
