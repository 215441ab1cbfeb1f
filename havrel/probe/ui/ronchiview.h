#pragma once
// CRonchiView: the "Ronchi" window. Shows the Ronchigram that its owner (the
// electron-beam simulator, or a stand-alone owner) traces into m_ronchiDib,
// optionally with the circle of the probe-forming aperture, saves it as an
// 8-bit BMP and passes the main menu's other commands to the main view. It
// owns the aberration panel CDlgRonchi.
#include <functional>
#include <memory>
#include <string>

#include <QRect>
#include <QSize>

#include "havrel/core/dib.h"
#include "havrel/core/ui/resultview.h"

class CDlgRonchi;
class QPainter;
class RonchigramHost;

class CRonchiView : public CResultView {
public:
    // `host` gives the overlay values and is told when the window goes.
    CRonchiView(CHavrelView* mainView, RonchigramHost* host);
    ~CRonchiView() override;

    // The Ronchigram: 16 x 16 until the owner sizes it to the specimen.
    CDIB m_ronchiDib;

    CDlgRonchi& Panel() { return *m_ronchiPanel; }
    RonchigramHost* Host() const { return m_beamView; }
    // The owner is going: nothing is told any more.
    void DetachHost() { m_beamView = nullptr; }

    // The picture, then (with "Ap Show in Ronchi") the aperture circle and
    // its label. The picture is scaled to fit the window (its proportions
    // kept, centred); the circle and the label are drawn where they lie on
    // the scaled picture, the label's text at its own size.
    void OnDraw(QPainter& dc);
    // Where the picture is drawn in a client area of `client` pixels.
    static QRect PictureRect(int width, int height, const QSize& client);
    // "Export BMP (256 gray)".
    void OnExportBmp256gray();
    // The picture's own size: the window's size when there is room for it.
    QSize sizeHint() const override;
    // The smallest client area that shows the whole picture with its
    // aperture label ("radius = ... mrad") whole beside it: the label
    // starts left of the picture's centre and must end inside.
    QSize minimumSizeHint() const override;
    // Brought to the top whenever it becomes the active view.
    void OnActivateView(bool activate, CView* activateView, CView* deactiveView) override;

    // Radius in Ronchigram pixels of the aperture alpha (mrad) for the
    // sampling length R (A) and the wavelength (A):
    // trunc(R 2048 alpha / 1000 / lambda).
    static int ApertureRadius(float ronchiLength, float alpha, float lambda);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::unique_ptr<CDlgRonchi> m_ronchiPanel;
    RonchigramHost* m_beamView;
};

// The file chooser of the BMP export: the path to write, empty on Cancel.
// Tests install their own; an empty function restores the save dialog
// (default extension "BMP", filter "BMP Files |*.BMP||", overwrite prompt).
using RonchiBmpChooser = std::function<std::string(QWidget* parent)>;
void SetRonchiBmpChooser(RonchiBmpChooser chooser);
