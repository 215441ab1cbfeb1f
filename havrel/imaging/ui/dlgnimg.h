#pragma once
// The "n-Images" dialog of the defocus series: the defocus range and step,
// the image size (in dwell mode the dwell time), whether earlier images go
// and how the frames are saved.

#include <functional>

#include "havrel/core/ui/themeddialog.h"

class CDlgNImg : public ThemedDialog {
public:
    enum : int {
        IDC_NIMG_BEGIN = 1178,
        IDC_NIMG_END = 1179,
        IDC_NIMG_INC = 1076,
        IDC_NIMG_SIZE = 1104,
        IDC_NIMG_SIZE_LABEL = 1664,
        IDC_NIMG_DELETE_PREVIOUS = 1663,
        IDC_NIMG_SAVE_NONE = 1665,
        IDC_NIMG_SAVE_BMP = 1666,
        IDC_NIMG_SAVE_TIF = 1667,
    };

    explicit CDlgNImg(QWidget* parent = nullptr);

    double m_begin = 0.0;      // "Begin" (A), -10000..10000
    double m_end = 0.0;        // "End" (A), -10000..10000
    double m_inc = 0.0;        // "Inc." (A), -1000..1000
    int32_t m_imageSize = 0;   // "Image  size" (pixels), or the dwell time (ms), 10..4096
    int32_t m_dwellMode = 0;   // 1: the dwell-time series of one image window
    int32_t m_deletePrevious = 1;
    int32_t m_saveMode = 0;    // 0 "None", 1 "BMP(8)", 2 "TIF(16)"

    void DoDataExchange(CDataExchange& dx) override;

protected:
    // In dwell mode the check box goes and the size label reads
    // "Dwell time(msec)".
    void OnInitDialog() override;
    void accept() override;
};

// Runs the dialog modally (tests replace it): IDOK or IDCANCEL.
int RunNImgDialog(CDlgNImg& dialog);
void ReplaceNImgDialogForTests(std::function<int(CDlgNImg&)> run);
