#pragma once
// The modeless "Contrast/Brightness" dialog of a Fourier-transform window:
// edits the window's display gain (contrast) and offset (brightness) and
// renders the picture again at once.

#include <QPointer>

#include "havrel/core/ui/themeddialog.h"

class FtView;
class SpinButtonCtrl;

class CBDialog : public ThemedDialog {
public:
    enum : int {
        IDC_CONTRAST = 1083,
        IDC_BRIGHTNESS = 1086,
        IDC_SPIN_CONTRAST = 1716,
        IDC_SPIN_BRIGHTNESS = 1717,
        IDCLOSE_BUTTON = 2,
    };

    explicit CBDialog(FtView* window);

    int32_t m_brightness = 0;  // -1000..1000
    double m_contrast = 0.0;   // 0.1..300.0
    int focusField = -1;       // 0 contrast, 1 brightness once focused

    // Copies the window's offset and gain in and shows the dialog.
    void Open(FtView* window);
    void DoDataExchange(CDataExchange& dx) override;
    // The values into the window, the fields written, the picture rendered again.
    void Apply_To_View();
    // Spin notifications (delta -1 is the up arrow).
    void OnSpinBrightness(int delta);
    void OnSpinContrast(int delta);
    // The mouse wheel on the field that last had the focus.
    void OnWheel(int delta);
    void OnOK();
    void OnCancel();

protected:
    void reject() override { OnCancel(); }
    void accept() override { OnOK(); }
    void wheelEvent(QWheelEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<FtView> window_;
};
