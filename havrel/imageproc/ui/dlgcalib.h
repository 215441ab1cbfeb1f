#pragma once
// The modeless "Caliblation" dialog of an imported-image window: shows the
// length of the window's red line in pixels and takes the real length it
// covers; "Update" turns them into the window's pixel size.

#include <QPointer>
#include <string>

#include "havrel/core/ui/themeddialog.h"

// "Update" with a real length of 0 or less: refused, the pixel size stays.
inline constexpr const char* kCalibRealLengthMessage =
    "The real length must be greater than 0 A: the pixel size was not changed.";

class CImpView;

class CDlgCalib : public ThemedDialog {
public:
    enum : int { IDC_REAL_LENGTH = 1190, IDC_LINE = 1192, IDC_REAL_LABEL = 1191 };

    explicit CDlgCalib(CImpView* window);

    CImpView* imageWindow() const { return window_.data(); }
    double m_realLength = 0.0;  // angstrom
    std::string m_lineText;     // the line's length in pixels as shown

    void DoDataExchange(CDataExchange& dx) override;
    // The line's length and the real length it covers into the controls.
    void UpdateLineLength();
    // "Update": pixel size := real length / line length (a line of zero
    // length changes nothing).
    void OnOK();
    // "Close": calibration mode off, the line disappears, the window goes.
    void OnCancel();
    // The label in front of the real length ("Real (A) =").
    void SetRealLabel(const std::string& text);

protected:
    void reject() override { OnCancel(); }
    void accept() override { OnOK(); }

private:
    QPointer<CImpView> window_;
};
