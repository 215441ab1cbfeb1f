#pragma once
// The imported-image window: an external 8-bit grey picture in a slot of
// the main view's imported-image windows. Its FT/IFT opens a
// Fourier-transform window of the picture.

#include <QPointer>
#include <string>

#include "havrel/core/dib.h"
#include "havrel/core/ui/resultview.h"

#include "havrel/imageproc/image_matching.h"
#include "havrel/imageproc/ui/ftview.h"

class CImpView : public CResultView {
public:
    explicit CImpView(CHavrelView* mainView);
    ~CImpView() override;

    CDIB m_dib;
    int slot = -1;
    std::string name;
    double pixelSize = 0.0;  // angstrom per pixel; 0 until calibrated
    int loaded = 0;          // 1 once the picture has been read
    // End points of the calibration line in bitmap pixels.
    int lineX0 = 0, lineY0 = 0, lineX1 = 0, lineY1 = 0;

    // The default calibration line: (w/4, h/2) to (3w/4, h/2).
    void SetDefaultCalibrationLine();
    const CDIB* PrintPicture() const override { return &m_dib; }
    // FT/IFT of the picture: a new (or replacing) Fourier-transform window.
    FtView* OnFtIft();
    FtView* FtWindow() const { return ftView_.data(); }

    // Image matching against libraries of simulated images (matchcommands.h).
    // The best matches of the last 1-D run started here; a double-click shows
    // its next candidate viewing direction in the 3-D view.
    MatchRecord matchRecord;
    static bool Is_512_Square(int width, int height) { return width == 512 && height == 512; }
    void OnImgMatch1d();
    void OnImgMatch1dFolders();
    void OnImgMatch2d();
    void OnImgMatch2dNoRot();

protected:
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    QPointer<FtView> ftView_;
};
