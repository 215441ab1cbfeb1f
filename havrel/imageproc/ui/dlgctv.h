#pragma once
// The modeless "CT" dialog: computed tomography from 360 projections at
// 1-degree steps (ct_reconstruction.h). It reconstructs one slice ("Get 2D")
// or a range of slices ("Get 3D") on the GPU, shows a projection or a slice
// in its picture area with contrast and brightness, measures the distance
// of two picked points, saves and loads the volume, and hands the shown
// picture to a measurement window. It keeps the system's standard look.
// No menu opens it: whoever does sets m_mainView.

#include <QDialog>
#include <functional>
#include <string>

#include "havrel/imageproc/ct_reconstruction.h"

class CDataExchange;
class CHavrelView;
class QAbstractButton;
class QLabel;
class QLineEdit;
class QPushButton;

// A file dialog of the CT dialog: the chosen path, or empty on cancel.
using CtFileChooser = std::function<std::string(QWidget* parent)>;

class CDlg_CT_V : public QDialog, public CtReconstruction {
public:
    enum : int {
        IDD = 105,
        IDC_PICTURE = 1583,
        IDC_ANGLE = 1585,
        IDC_FAN_TO_P = 1587,
        IDC_U_FILTER = 1589,
        IDC_CENTRE_LOW = 1591,
        IDC_Z_POS = 1594,
        IDC_PRJ_DATA = 1595,
        IDC_XY_FLT = 1596,
        IDC_XY_RL = 1597,
        IDC_BRIGHTNESS = 1600,
        IDC_CONTRAST = 1599,
        IDC_SLICE = 1602,
        IDC_BOTTOM = 1604,
        IDC_TOP = 1603,
        IDC_CLEAR_3D = 1605,
        IDC_CENTRE_HIGH = 1606,
        IDC_INVERSE = 1607,
        IDC_CCW = 1608,
        IDC_R_FILTER = 1609,
        IDC_SHOW_3D = 1614,
        IDC_SHOW_Z = 1613,
        IDC_AUTO = 1618,
        IDC_DISTANCE = 1620,
        IDC_RL_SIN = 1615,
        IDC_DATA_A = 1616,
        IDC_DATA_B = 1617,
        IDC_DATA_C = 1320,
        IDC_DATA_TEM = 1633,
        IDC_GET_2D = 1,
        IDC_GET_3D = 1601,
        IDC_BYE = 2,
        IDC_P1 = 1619,
        IDC_P2 = 1331,
        IDC_MEASURE = 1588,
        IDC_SAVE_3D = 1610,
        IDC_LOAD_3D = 1611,
    };

    explicit CDlg_CT_V(QWidget* parent = nullptr);
    ~CDlg_CT_V() override;

    CHavrelView* m_mainView = nullptr;

    void DoDataExchange(CDataExchange& dx);
    // true: controls into members (false when a field is not a number);
    // false: members into controls and the picture repainted.
    bool UpdateData(bool saveAndValidate = true);

    // Handlers.
    void OnGet2D();
    void OnGet3D();
    void OnBye();
    void OnPrjData();
    void OnSliceDisplay(int display);
    void OnDataSet(int dataSet);
    void OnAuto();
    void OnInverse();
    void OnPoint(int which);
    void OnMeasure();
    void OnSave3D();
    void OnLoad3D();
    // A click at (x, y) in the picture area's client coordinates.
    void ClickAt(int x, int y);
    // The mouse wheel (delta in 1/8 degree, 120 a notch).
    void OnWheel(int delta);
    void OnFieldFocus(int field);

    // Test and embedding hooks: the save and open dialogs, and the
    // measurement window's opener (picture, pixel size).
    void SetSaveChooser(CtFileChooser c) { saveChooser_ = std::move(c); }
    void SetOpenChooser(CtFileChooser c) { openChooser_ = std::move(c); }
    void SetMeasureOpener(std::function<void(const CDIB&, double)> f) { measureOpener_ = std::move(f); }

    QLineEdit* Field(int id) const;
    QAbstractButton* Control(int id) const;
    QWidget* Picture() const { return picture_; }

protected:
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void reject() override { OnBye(); }
    void accept() override { OnGet2D(); }

private:
    void PaintPicture();
    void Show();
    QLineEdit* NewEdit(int id, int width = 60);
    QAbstractButton* NewButton(QAbstractButton* b, int id);

    QWidget* picture_ = nullptr;
    CtFileChooser saveChooser_, openChooser_;
    std::function<void(const CDIB&, double)> measureOpener_;
};
