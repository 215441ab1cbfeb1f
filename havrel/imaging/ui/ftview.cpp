/*
 * Holds the transform of an image and shows its log power spectrum. SetTransform keeps the real
 * and imaginary parts, has LogPowerSpectrum make one byte per pixel, copies those bytes into m_dib
 * and repaints. paintEvent fills the window black and draws m_dib at its top-left.
 */
#include "havrel/imaging/ui/ftview.h"

#include <QPainter>
#include <cstring>

#include "havrel/imaging/image_display.h"

FtView::FtView(CHavrelView* mainView, CView* source)
    : CResultView(WindowKind::FourierTransform, mainView, nullptr), source_(source)
{
    setObjectName("fourierTransformWindow");
}

void FtView::SetTransform(std::vector<float> re, std::vector<float> im, int width, int height)
{
    re_ = std::move(re);
    im_ = std::move(im);
    width_ = width;
    height_ = height;
    std::vector<uint8_t> spectrum;
    LogPowerSpectrum(re_, im_, width_, height_, spectrum);
    // A size below 1 or a failed Create returns before any copy, with re_ and im_ already holding
    // the new parts.
    if (width_ < 1 || height_ < 1 || !m_dib.Create(width_, height_))
        return;
    // Top-down spectrum rows into the bottom-up picture.
    for (int y = 0; y < height_; ++y)
        std::memcpy(m_dib.GetBits() + static_cast<std::size_t>(height_ - 1 - y) * m_dib.Stride(),
                    spectrum.data() + static_cast<std::size_t>(y) * width_, static_cast<std::size_t>(width_));
    update();
}

void FtView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    m_dib.Draw(&p, 0, 0);
}
