// The draw family of CDIB (declared in havrel/core/dib.h): painted with Qt,
// so it lives in the window layer.

#include "havrel/core/ui/dib_draw.h"

#include <QPainter>
#include <algorithm>
#include <cstring>
#include <vector>

#include "havrel/core/dib.h"

QImage DibToQImage(const CDIB& dib) { return DibPartToQImage(dib, QRect(0, 0, dib.Width(), dib.Height())); }

namespace {

// The picture's palette as a colour table.
QList<QRgb> ColourTable(const CDIB& dib)
{
    QList<QRgb> colours(256);
    const RGBQUAD* pal = dib.GetPalette();
    for (int i = 0; i < 256; ++i)
        colours[i] = qRgb(pal[i].rgbRed, pal[i].rgbGreen, pal[i].rgbBlue);
    return colours;
}

// The part (top-left origin, inside the picture) taken at w x h pixels, no
// more than the part has, each the nearest of the part's pixels: what a
// drawing of the part at that size shows, without a copy of the whole part.
QImage SampledPart(const CDIB& dib, const QRect& part, int w, int h)
{
    QImage img(w, h, QImage::Format_Indexed8);
    if (img.isNull())
        return img;
    img.setColorTable(ColourTable(dib));
    std::vector<int> columns(static_cast<std::size_t>(w));
    for (int i = 0; i < w; ++i)
        columns[static_cast<std::size_t>(i)] = part.left() + static_cast<int>((i + 0.5) * part.width() / w);
    for (int j = 0; j < h; ++j) {
        const int y = part.top() + static_cast<int>((j + 0.5) * part.height() / h);
        // Stored bottom row first.
        const uint8_t* row = dib.GetBits() + static_cast<std::size_t>(dib.Height() - 1 - y) * dib.Stride();
        uchar* out = img.scanLine(j);
        for (int i = 0; i < w; ++i)
            out[i] = row[columns[static_cast<std::size_t>(i)]];
    }
    return img;
}

} // namespace

QImage DibPartToQImage(const CDIB& dib, const QRect& part)
{
    const QRect r = part & QRect(0, 0, dib.Width(), dib.Height());
    const int h = dib.Height();
    QImage img(std::max(r.width(), 0), std::max(r.height(), 0), QImage::Format_Indexed8);
    if (img.isNull())
        return img;
    img.setColorTable(ColourTable(dib));
    // Stored bottom row first: image row y is stored row h - 1 - y.
    for (int y = r.top(); y <= r.bottom(); ++y)
        std::memcpy(img.scanLine(y - r.top()),
                    dib.GetBits() + static_cast<std::size_t>(h - 1 - y) * dib.Stride() + static_cast<std::size_t>(r.left()),
                    static_cast<std::size_t>(r.width()));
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
    // Only the source rectangle is turned into an image: a large picture
    // costs what is drawn of it. Drawn smaller than it is (a large page in a
    // small window), it is taken at the size drawn, so that the copy is the
    // size of the drawing, not of the picture.
    const QRect inside = source & QRect(0, 0, dib.Width(), dib.Height());
    if (inside.isEmpty()) {
        dc->restore();
        return 0;
    }
    if (inside == source && (dest.width() < source.width() || dest.height() < source.height())) {
        const int w = std::min(dest.width(), source.width()), h = std::min(dest.height(), source.height());
        dc->drawImage(QRectF(dest), SampledPart(dib, source, w, h), QRectF(0, 0, w, h));
    } else {
        dc->drawImage(QRectF(dest), DibPartToQImage(dib, inside), QRectF(source.translated(-inside.topLeft())));
    }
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
