#pragma once
// The modeless "Over sampling Demo" dialog of an imported-image window:
// iterative phase retrieval from the oversampled modulus of the window's
// picture (phase_retrieval.h). It opens three Fourier-transform windows of
// twice the picture's size: "Mask" (the support), "Image" (the current
// estimate) and "Modulus" (the measured modulus), and runs a number of
// iterations per press of "Process".

#include <QPointer>
#include <string>

#include "havrel/core/dib.h"
#include "havrel/core/ui/themeddialog.h"
#include "havrel/imageproc/phase_retrieval.h"

class CImpView;
class FtView;

class CDialog_OVS_demo : public ThemedDialog {
public:
    enum : int {
        IDD = 165,
        IDC_COUNT = 1457,
        IDC_FIRST_ORDER = 1459,
        IDC_X = 1318,
        IDC_Y = 1319,
        IDC_OUTER = 1462,
        IDC_INNER = 1463,
        IDC_IMAGE = 1464,
        IDC_WIDTH_Y = 1461,
        IDC_WIDTH_X = 1460,
        IDC_THIRD_ORDER = 1014,
        IDC_RANDOM = 1465,
        IDC_REAL_SYMMETRY = 1194,
        IDC_BLUR_START = 1298,
        IDC_ITERATIONS = 1467,
        IDC_IMAGINARY_TEXT = 1466,
        IDC_REAL_TEXT = 1468,
        IDC_BLUR = 1470,
        IDC_IMG_PK = 1472,
        IDC_REL_PK = 1471,
        IDC_PROCESS = 1,
        IDC_RESTART = 1469,
        IDC_QUIT = 2,
    };

    explicit CDialog_OVS_demo(CImpView* window);

    int32_t m_count = 0;
    double m_firstOrder = -5.0;
    int32_t m_X = 0, m_Y = 0;
    double m_outer = 0.3;
    double m_inner = 0.3;
    double m_image = 0.3;
    int32_t m_widthY = 256;
    int32_t m_widthX = 256;
    double m_thirdOrder = 1.0;
    int32_t m_startMode = kOvsRandom;
    int32_t m_iterations = 5;
    std::string m_imaginaryText;
    std::string m_realText;
    double m_blur = 0.0;
    int32_t m_imgPk = 0;
    int32_t m_relPk = 0;

    // Opens the dialog and the three windows (nothing when it is shown).
    void Open();
    void DoDataExchange(CDataExchange& dx) override;
    // "Process", "Restart", "Quit".
    void OnProcess();
    void OnRestart();
    void OnQuit();

    FtView* ModulusWindow() const { return modulus_.data(); }
    FtView* EstimateWindow() const { return estimate_.data(); }
    FtView* SupportWindow() const { return support_.data(); }
    // The random generator's seed of the next fresh start (0: the time).
    void SetSeed(uint32_t seed) { seed_ = seed; }

protected:
    void reject() override { OnQuit(); }
    void accept() override { OnProcess(); }

private:
    // The three windows, made (again) where missing; false when the
    // picture is empty or there is no main view.
    bool Make_Demo_Views();
    void Open_Demo_Window(FtView* window, const std::string& title);
    void CloseWindows();
    // Stage `stage` (0 .. kOvsStages - 1) of one iteration; false when a
    // transform failed.
    bool IterationStage(int stage);

    CImpView* window_;
    // The image window's three demonstration windows (modulus, estimate,
    // support); the dialog never outlives the window.
    QPointer<FtView>& modulus_;
    QPointer<FtView>& estimate_;
    QPointer<FtView>& support_;
    CDIB modulusImage_, estimateImage_, supportImage_;
    OvsRandom random_{1};
    double realMean_ = 0.0, imagMean_ = 0.0;
    uint32_t seed_ = 0;
};
