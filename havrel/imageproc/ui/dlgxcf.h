#pragma once
// The "Cross Correlation" dialog: the partner of a correlation, chosen among
// the open imported-image windows and Fourier-transform windows of the same
// size, with weights for the real and imaginary parts of the product and
// the switch to a convolution.

#include <QPointer>
#include <string>
#include <vector>

#include "havrel/core/ui/themeddialog.h"

class CImpView;
class FtView;
class QComboBox;

class CDlgXCF : public ThemedDialog {
public:
    enum : int { IDC_TITLE = 1216, IDC_PARTNER = 1215, IDC_REAL = 1228, IDC_IMG = 1229, IDC_CONVOLUTION = 1496 };

    explicit CDlgXCF(QWidget* parent);

    std::vector<QPointer<CImpView>> imageWindows;
    std::vector<QPointer<FtView>> ftWindows;
    std::string title;
    int selection = 0;  // image windows first, then FT windows; -1 none
    double imgWeight = 1.0;
    double realWeight = 1.0;
    int convolution = 0;

    int ImageWindowCount() const { return static_cast<int>(imageWindows.size()); }
    // The captions of the list, in order.
    std::vector<std::string> Entries() const;
    void DoDataExchange(CDataExchange& dx) override;
    // "Calc"/"OK" closes only when every field passes its check.
    void accept() override
    {
        if (UpdateData(true))
            QDialog::accept();
    }

protected:
    void OnInitDialog() override;

private:
    QComboBox* list_ = nullptr;
};
