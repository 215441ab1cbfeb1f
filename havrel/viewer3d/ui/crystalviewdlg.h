#pragma once
// "3D Crystal View": the modeless window in which the user looks at the
// current crystal or cluster in three dimensions, tilts and turns it (typed
// angles or a crystal direction [u v w]), zooms, sizes and lights the atoms,
// and reads the positions of two atoms. The numbers and texts live in a
// CrystalViewModel owned by the main view's viewer object, so they outlive
// the window; the window is made on demand and destroyed by Quit.

#include <QHash>
#include <QPointer>
#include <QRect>

#include <functional>
#include <optional>
#include <string>

#include "havrel/core/ui/themeddialog.h"

class CHavrelView;
class CNewClusterDialog;
class CNewUnitDlg;
class CrystalPicture;
class CrystalViewModel;
class QCheckBox;
class RunControl;

// Said at the mouse when the user stopped a save of the view's cluster or
// supercell.
inline constexpr const char* kSaveStoppedNote = "Stopped: nothing was written; a file of that name is as it was.";

// Control ids.
enum : int {
    IDC_V3D_PICTURE = 1323,
    IDC_V3D_AMP = 1325,
    IDC_V3D_DIR = 1324,
    IDC_V3D_U = 1326,
    IDC_V3D_V = 1327,
    IDC_V3D_W = 1328,
    IDC_V3D_ROT = 1330,
    IDC_V3D_MAG = 1225,
    IDC_V3D_SIZE = 1104,
    IDC_V3D_LIGHT_X = 1332,
    IDC_V3D_LIGHT_Y = 1334,
    IDC_V3D_LIGHT_Z = 1333,
    IDC_V3D_REPEAT_A = 1218,
    IDC_V3D_REPEAT_B = 1075,
    IDC_V3D_REPEAT_C = 1336,
    IDC_V3D_ATOM1_X = 1404,
    IDC_V3D_ATOM2_X = 1406,
    IDC_V3D_ATOM1_Y = 1405,
    IDC_V3D_ATOM2_Y = 1407,
    IDC_V3D_PROJECTED = 1408,
    IDC_V3D_ACTUAL = 1411,
    IDC_V3D_DZ = 1413,
    IDC_V3D_ATOM1_Z = 1504,
    IDC_V3D_ATOM2_Z = 1505,
    IDC_V3D_ORIGIN_X = 1538,
    IDC_V3D_ORIGIN_Y = 1540,
    IDC_V3D_ORIGIN_Z = 1541,
    IDC_V3D_ROTATION = 1549,
    IDC_V3D_UNIT_CELL = 1550,
    IDC_V3D_ABC = 1548,
    IDC_V3D_SPHERE = 1643,
    IDC_V3D_CRYSTAL = 1335,
    IDC_V3D_SUPERCELL_SAVE = 1392,
    IDC_V3D_CLUSTER_SAVE = 1555,
    IDC_V3D_QUIT = 2,
    IDC_V3D_SELECT_ORIGIN = 1543,
    IDC_V3D_RESET_ORIGIN = 1542,
    IDC_V3D_CHECK = 1393,
    IDC_V3D_POLAR_DRAW = 1,
    IDC_V3D_UVW_DRAW = 1329,
    IDC_V3D_UVW_RESET = 1735,
    IDC_V3D_EDIT1 = 1502,
    IDC_V3D_SELECT1 = 1399,
    IDC_V3D_EDIT2 = 1503,
    IDC_V3D_SELECT2 = 1331,
};

class CCrystalViewDlg : public ThemedDialog {
public:
    CCrystalViewDlg(CrystalViewModel& model, CHavrelView& mainView, QWidget* parent);
    ~CCrystalViewDlg() override;

    void DoDataExchange(CDataExchange& dx) override;

    // Draw of the Polar control group: every edit applied, the view rebuilt
    // and repainted.
    void OnOK();
    void Apply_And_Redraw() { OnOK(); }
    // Draw of the UVW control group: the direction [U V W] applied.
    void OnClickedDraw();
    void Redraw() { OnClickedDraw(); }
    void OnClickedReset();
    void OnClickedCheck();
    void OnClickedSelectOrigin();
    void OnClickedResetOrigin();
    // Quit (also Escape): the main view's title refresh, then the window goes.
    void OnCancel();
    // Picking: the next click on the picture takes atom 1 / atom 2.
    void OnClickedSelect1();
    void OnClickedSelect2();
    // The crystal editor on the picked atom's site and position.
    void OnClickedEdit1();
    void OnClickedEdit2();
    // "Super Cell:  Save": the New Unit cell dialog (one window at most),
    // and the view turned so that the picked pair lies horizontal or
    // vertical.
    void OnClickedSuperCellSave();
    CNewUnitDlg* UnitDialog() const;
    // The picked pair laid horizontal or vertical; controls and picture follow.
    void AlignPickedPair();
    // "Cluster: Save or Imaging ": the New Cluster dialog (one window at
    // most) and the cut-out of the shown structure at the present view.
    void OnClickedClusterSaveOrImaging();
    CNewClusterDialog* ClusterDialog() const;
    // The New Cluster dialog's Reunit: the cut-out again for its unit.
    void Recut();
    // One TEM run on the cut-out, installed as the application's model for
    // the run and put back after it: slot -2 or less runs Cluster Image Calc
    // (with its dialog) and returns the slot; a larger slot runs one member
    // of the image series there and returns the slot for the next member
    // (-1: no cluster window could be used).
    int Image_Cluster(int slot);
    // The tilt of the series' next image (Amp and Dir texts, U V W, controls).
    void Set_View_Tilt(double direction, double amplitude);
    void Step_View_Tilt(double step, double direction);
    CHavrelView& MainView() const { return mainView_; }
    // Asks for a file name and writes the shown cut-out there.
    void SaveClusterCrt();
    // The crystal shown again at the orientation the cut-out reached.
    void RestoreCrystalView();
    // Asks for a file name and writes the supercell block there.
    void SaveSuperCell(double X, double Y, double nx, double ny, double Z);
    void Repaint();
    void Set_Rotation_Texts(const std::string& amp, const std::string& dir, const std::string& rot);
    void Enable_Edit1_Button(bool on);
    void Enable_Edit2_Button(bool on);
    void Set_Select1_Label(const QString& text);
    void Set_Select2_Label(const QString& text);
    void Set_Origin_Label(const QString& text);

    bool CrystalChecked() const;
    void SetCrystalChecked(bool on);
    CrystalPicture* Picture() const { return picture_; }
    // The scene as the picture control shows it at its present size.
    QImage RenderScene() const;
    CrystalViewModel& Model() const { return model_; }

protected:
    void OnInitDialog() override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // Left button: a pending pick, else a drag that tilts the view; right
    // button: a drag that turns it in plane; the wheel changes the field
    // whose edit has the focus.
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildControls();
    // The file at `path` made by `make` (given the run's control, and a
    // refusal's message to fill) and written, both inside a run of `kind`.
    void SaveInRun(const char* kind, const std::string& path,
                   const std::function<std::optional<std::string>(RunControl&, std::string&)>& make);
    // Writes Size and Mag into the structure file's "3D Viewer" section and
    // the application's viewer texts; clears the pick mode and the lists.
    void OnDestroy();

    CrystalViewModel& model_;
    CHavrelView& mainView_;
    CrystalPicture* picture_ = nullptr;
    QCheckBox* crystal_ = nullptr;
    bool destroyed_ = false;
    // Where the mouse acts (dialog coordinates, bounds inclusive).
    QRect dragRect_{50, 80, 650, 570};
    QPoint pressPoint_;
    double pressRot_ = 0.0;
    QPointer<CNewUnitDlg> unitDlg_;
    QPointer<CNewClusterDialog> clusterDlg_;
    // Edit id -> wheel target.
    QHash<QObject*, int> wheelTargets_;
};
