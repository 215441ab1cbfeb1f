#pragma once
// The "Display" dialog: diffraction and image display settings, the
// orientation of the vector display, the viewpoint, the way a running
// calculation can be aborted, and the GPU the calculations use. Only the GPU
// list and its "Remove" button reach the application while the dialog is
// open; "Remove" takes the device out of use at once, and Cancel does not
// bring it back.

#include <cstdint>

#include "havrel/core/ui/themeddialog.h"

class CHavrelApp;
class QComboBox;
class QGridLayout;

class CDialogDisp : public ThemedDialog {
public:
    enum : int {
        IDC_E1 = 1040,
        IDC_DIFF_MAG = 1041,
        IDC_E2 = 1043,
        IDC_DIFF_WINDOW = 1044,
        IDC_MIN_INTENSITY = 1046,
        IDC_IMAGE_MAG = 1047,
        IDC_IMAGE_WINDOW = 1048,
        IDC_LINEAR = 1138,
        IDC_LOG = 1139,
        IDC_SHIFT_KEY = 1194,
        IDC_MESSAGE_BOX = 1298,
        IDC_ANGLE = 1491,
        IDC_NORMAL = 1492,
        IDC_TOP_DOWN = 1572,
        IDC_BOTTOM_UP = 1573,
        IDC_NOT_USE = 1649,
        IDC_GPU = 1675,
        IDC_REMOVE = 1676,
        IDOK_BUTTON = 1,
        IDCANCEL_BUTTON = 2,
    };

    explicit CDialogDisp(CHavrelApp& app, QWidget* parent = nullptr);

    uint32_t maxIndexE2 = 0;
    double diffMag = 0.0;
    uint32_t maxIndexE1 = 0;
    double minIntensity = 0.0;
    int32_t diffWindowSize = 0;
    double imageMag = 0.0;
    int32_t displayType = 0;   // 0 "Linear", 1 "Log"
    double angleE2ToY = 0.0;   // degree
    int32_t normalOrientation = 1;
    int32_t gpuChoice = 0;     // entry of the device table; deviceCount: all GPUs
    int32_t imageWindowSize = 0;
    int32_t viewpoint = 0;     // 0 "Top Down", 1 "Bottom Up"
    int32_t abortMode = 0;     // 0 "Not use", 1 "Shift key catch", 2 "Message Box"

    void DoDataExchange(CDataExchange& dx) override;
    void OnLinear() { displayType = 0; }
    void OnLog() { displayType = 1; }
    void OnSelchangeGpu(int index) { gpuChoice = index; }
    // "Remove": takes the selected device out of use in the application.
    void OnRemove();
    // OK: reads the fields; closes when every field passes its check.
    void OnOK();

    QComboBox* GpuCombo() const { return gpu_; }

protected:
    // Also fills the GPU list from the device table.
    void OnInitDialog() override;

private:
    void AddRow(QGridLayout* grid, int row, QWidget* parent, const char* label, int id);

    CHavrelApp& app_;
    QComboBox* gpu_ = nullptr;
};
