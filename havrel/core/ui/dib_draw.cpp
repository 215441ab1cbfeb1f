// The draw family of CDIB (declared in havrel/core/dib.h): painted with Qt,
// so it lives in the window layer.

#include "havrel/core/ui/dib_draw.h"

#include <QPainter>
#include <cstring>

#include "havrel/core/dib.h"

QImage DibToQImage(const CDIB& dib)
{
    const int w = dib.Width(), h = dib.Height();
    QImage img(w, h, QImage::Format_Indexed8);
    QList<QRgb> colours(256);
    const RGBQUAD* pal = dib.GetPalette();
    for (int i = 0; i < 256; ++i)
        colours[i] = qRgb(pal[i].rgbRed, pal[i].rgbGreen, pal[i].rgbBlue);
    img.setColorTable(colours);
    // Stored bottom row first.
    for (int row = 0; row < h; ++row)
        std::memcpy(img.scanLine(h - 1 - row), dib.GetBits() + static_cast<std::size_t>(row) * dib.Stride(),
                    static_cast<std::size_t>(w));
    return img;
}

namespace {

// Paints the source rectangle (top-left origin) into the destination with
// nearest-pixel sampling and the given raster operation.
int Paint(QPainter* dc, const CDIB& dib, QRect dest, QRect source, QPainter::CompositionMode mode)
{
    if (!dc || !dc->isActive() || dest.width() <= 0 || dest.height() <= 0 || source.width() <= 0 ||
        source.height() <= 0)
        return 0;
    dc->save();
    dc->setRenderHint(QPainter::SmoothPixmapTransform, false);
    dc->setCompositionMode(mode);
    dc->drawImage(dest, DibToQImage(dib), source);
    dc->restore();
    return source.height();
}

QRect Whole(const CDIB& dib) { return QRect(0, 0, dib.Width(), dib.Height()); }

} // namespace

int CDIB::Draw(QPainter* dc, int x, int y) const
{
    return Paint(dc, *this, QRect(x, y, Width(), Height()), Whole(*this), QPainter::CompositionMode_Source);
}

int CDIB::DrawStretched(QPainter* dc, int x, int y, int w, int h) const
{
    return Paint(dc, *this, QRect(x, y, w, h), Whole(*this), QPainter::CompositionMode_Source);
}

int CDIB::DrawStretchedPaint(QPainter* dc, int x, int y, int w, int h) const
{
    return Paint(dc, *this, QRect(x, y, w, h), Whole(*this), QPainter::RasterOp_SourceOrDestination);
}

int CDIB::DrawStretchedAnd(QPainter* dc, int x, int y, int w, int h) const
{
    return Paint(dc, *this, QRect(x, y, w, h), Whole(*this), QPainter::RasterOp_SourceAndDestination);
}

int CDIB::DrawRegion(QPainter* dc, int xDest, int yDest, int wDest, int hDest, int xSrc, int ySrc, int wSrc,
                     int hSrc) const
{
    // ySrc counts from the bottom row; the image counts from the top.
    const QRect source(xSrc, Height() - ySrc - hSrc, wSrc, hSrc);
    return Paint(dc, *this, QRect(xDest, yDest, wDest, hDest), source, QPainter::CompositionMode_Source);
}
