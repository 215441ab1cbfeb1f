#pragma once
// The "Sampling" dialog: a square region of an imported picture, placed with
// two scroll bars over a preview, resampled to 128 ... 1024 pixels square at
// a magnification, by nearest pixel or (Smooth) bilinearly.

#include <string>

#include "havrel/core/ui/themeddialog.h"
#include "havrel/imageproc/imp_analysis.h"

class CDIB;
class QComboBox;
class QScrollBar;
class QWidget;

class CDlgSmpl : public ThemedDialog {
public:
    enum : int {
        IDC_SOURCE_NAME = 1224,
        IDC_NEW_NAME = 1218,
        IDC_MAG = 1225,
        IDC_SIZE = 1220,
        IDC_SMOOTH = 1227,
        IDC_PREVIEW = 1223,
        IDC_HSCROLL = 1222,
        IDC_VSCROLL = 1221,
        IDC_OK = 1226,
    };

    CDlgSmpl(QWidget* parent, const CDIB* source);

    const CDIB* source = nullptr;
    SamplingState state;  // size, ranges, x0/y0, magnification, smooth
    std::string newName = "NewImage";
    std::string sourceName;

    void DoDataExchange(CDataExchange& dx) override;
    // The list's selection into the size ("No sel selected" without one).
    void SelectSize();
    void Fit_Magnification();
    void Check_Size();
    void Set_Scroll_Bars(bool keepPosition);
    // A size chosen in the list.
    void OnSizeChanged();
    // Enter: the controls read and checked; the dialog stays open.
    void OnEnter();
    // "OK" (1226): read, checked, closed.
    void OnOkButton();
    // A scroll bar's line step (-1 / +1) or thumb release (position).
    void ScrollLine(bool horizontal, int direction);
    void ScrollTo(bool horizontal, int position);

protected:
    void OnInitDialog() override;
    void accept() override { OnEnter(); }
    // Enter on any control is the hidden default button: OnEnter.
    void keyPressEvent(QKeyEvent* event) override;

private:
    QComboBox* sizeList_ = nullptr;
    QScrollBar* hBar_ = nullptr;
    QScrollBar* vBar_ = nullptr;
    QWidget* preview_ = nullptr;
};
