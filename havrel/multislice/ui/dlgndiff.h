#pragma once
// The "n-Diff" dialog: the thickness range, the number of patterns and the
// size of their windows for n-Diff(MSS). "Calc" takes the values and closes
// with OK; "OK" only takes and checks them; "Close" cancels.

#include <functional>

#include "havrel/core/ui/themeddialog.h"

// A series of several patterns runs from Begin up to End.
inline constexpr const char* kNDiffRangeMessage = "Begin must not be larger than End.";
inline bool NDiffRangeValid(double begin, double end, int count) { return count <= 1 || begin <= end; }

class CDlgNDiff : public ThemedDialog {
public:
    enum : int {
        IDC_NDIFF_DISP_SIZE = 1104,
        IDC_NDIFF_BEGIN = 1175,
        IDC_NDIFF_END = 1176,
        IDC_NDIFF_COUNT = 1182,
        IDC_NDIFF_CALC = 1184,
        IDC_NDIFF_DELETE_PREVIOUS = 1189,
        IDC_NDIFF_OK = 1,
        IDC_NDIFF_CLOSE = 2,
    };

    explicit CDlgNDiff(QWidget* parent = nullptr);

    double m_end = 0.0;        // "End", 0..3000 A
    double m_begin = 0.0;      // "Begin", 0..1000 A
    int32_t m_dispSize = 128;  // "Disp. size", 64..256 pixels
    int32_t m_count = 4;       // "n", 1..20
    int32_t m_deletePrevious = 1;  // "Del.pre.diff"

    void DoDataExchange(CDataExchange& dx) override;
    // "Calc" and "OK" take the values; a series whose Begin lies beyond its
    // End is refused with kNDiffRangeMessage and the dialog stays open.
    void OnCalc();
    void OnOK();

private:
    bool TakeValues();
};

// Runs the dialog modally (tests replace it): IDOK or IDCANCEL.
int RunNDiffDialog(CDlgNDiff& dialog);
void ReplaceNDiffDialogForTests(std::function<int(CDlgNDiff&)> run);
