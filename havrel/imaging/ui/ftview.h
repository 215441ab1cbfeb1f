#pragma once
// The Fourier-transform window of an image window's picture: the transform
// (real and imaginary parts) and its log power spectrum, zero frequency at
// the centre. Its link back to the image window is cleared when that closes;
// the window itself stays.

#include <QPointer>
#include <vector>

#include "havrel/core/dib.h"
#include "havrel/core/ui/resultview.h"

class FtView : public CResultView {
public:
    FtView(CHavrelView* mainView, CView* source);

    // The transform of a width x height picture; the spectrum is drawn from it.
    void SetTransform(std::vector<float> re, std::vector<float> im, int width, int height);
    void ClearSource() { source_ = nullptr; }
    CView* Source() const { return source_; }
    const CDIB* PrintPicture() const override { return &m_dib; }
    const CDIB& Picture() const { return m_dib; }
    int DataKind() const { return -1; }  // the transform of a real image
    double pixelSize = 0.0;              // angstrom per picture pixel

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CView* source_ = nullptr;
    std::vector<float> re_, im_;
    int width_ = 0, height_ = 0;
    CDIB m_dib;
};
