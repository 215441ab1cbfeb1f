#pragma once
// "New Cluster X Y Z": the panel of a cluster cut out of the 3-D crystal
// view. It edits the imaging unit (the cluster's cell) and re-cuts the
// cluster (Reunit, or the wheel on a size), saves it as a cluster file
// (Save Cluster), images it with the TEM cluster calculation once (TEM
// Imaging) or as a series of orientations (Imaging Test, Imaging and Save,
// which also writes every image with its side file), starts the STEM
// panel's six runs on it, holds the amorphous-layer and ice settings the
// cluster runs read while it exists, and gives the crystal back to the view
// (Quit).

#include <functional>
#include <string>

#include "havrel/core/ui/themeddialog.h"

struct ClusterUnit;
struct NewClusterFields;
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
    IDC_CLUSTER_LONGITUDINAL = 1626,
    IDC_CLUSTER_STEP_1 = 1623,
    IDC_CLUSTER_STEP_5 = 1624,
    IDC_CLUSTER_STEP_10 = 1625,
    IDC_CLUSTER_LOWER = 1635,
    IDC_CLUSTER_UPPER = 1634,
    IDC_CLUSTER_ICE = 1636,
    IDC_CLUSTER_PITCH = 1637,
    IDC_CLUSTER_DENSITY = 1638,
    IDC_CLUSTER_ELEMENT = 1639,
    IDC_CLUSTER_BFACTOR = 1641,
    IDC_CLUSTER_RANDOM_COUNT = 1734,
    IDC_CLUSTER_RANDOM = 1733,
    IDC_CLUSTER_SHOT_NOISE = 1652,
    IDC_CLUSTER_DOSE = 1653,
    IDC_CLUSTER_FORMAT_BMP = 1677,
    IDC_CLUSTER_FORMAT_RAW = 1678,
};

// The save dialog of "Imaging and Save" (format 0 BMP, 1 raw): the chosen
// path, empty on Cancel. Tests install their own; an empty function
// restores the dialog.
using ClusterSeriesChooser = std::function<std::string(QWidget* parent, int format)>;
void SetClusterSeriesChooser(ClusterSeriesChooser chooser);

class CNewClusterDialog : public ThemedDialog {
public:
    CNewClusterDialog(ClusterUnit& unit, NewClusterFields& fields, CCrystalViewDlg* viewer);

    void DoDataExchange(CDataExchange& dx) override;
    void OnReunit();
    // The cluster file, then the crystal back in the view; the window goes.
    void OnSaveCluster();
    // The crystal back in the view; the window goes.
    void OnQuit();
    void Close_Dialog() { OnQuit(); }

    // "TEM Imaging": one image of the cut-out through Cluster Image Calc.
    void OnTemImaging();
    // "Imaging Test" / "Imaging and Save": the series of orientations,
    // random or in steps, without or with files.
    void OnImagingTest();
    void OnImagingAndSave();
    void Imaging_Test_Random() { Imaging_Action(false, true); }
    void Imaging_Test_Steps() { Imaging_Action(false, false); }
    void Image_Series_Random() { Imaging_Action(true, true); }
    void Image_Series_Steps() { Imaging_Action(true, false); }
    // The six STEM and CBD buttons: the STEM panel's run on the cut-out.
    void OnCbd() { Stem_Action(0); }
    void OnCbdCc() { Stem_Action(1); }
    void OnCbdFrozenPhonon() { Stem_Action(2); }
    void OnStem() { Stem_Action(3); }
    void OnStemCc() { Stem_Action(4); }
    void OnStemFrozenPhonon() { Stem_Action(5); }
    void OnAddShotNoise();
    void EnableStemCbdButtons(int on);
    // The dose kept below the image window's limit and made whole.
    void Limit_Dose();
    // The window goes (its own end, or the 3-D view's Quit, which takes
    // its child windows with it): the STEM panel starts its own runs again.
    void OnDestroy();

    NewClusterFields& Fields() const { return fields_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void End();
    void Imaging_Action(bool save, bool random);
    void Stem_Action(int which);
    // The cut orientation and the amorphous values into the application.
    void Copy_Run_Settings_To_App(bool tilt);
    // The cluster tilt, layer thicknesses and ice flag of the application
    // back to 0 after a run.
    void Clear_Run_Settings_In_App();

    ClusterUnit& unit_;
    NewClusterFields& fields_;
    CCrystalViewDlg* viewer_;
    int wheelTarget_ = 0;
    bool ended_ = false;
    bool destroyed_ = false;
};
