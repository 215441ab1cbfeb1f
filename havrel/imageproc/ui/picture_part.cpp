#include "havrel/imageproc/ui/picture_part.h"

#include <QImage>
#include <QPainter>
#include <QRect>
#include <cstring>

#include "havrel/core/dib.h"

void DrawPicturePart(QPainter& painter, const CDIB& picture, const QRect& exposed)
{
    const int w = picture.Width(), h = picture.Height();
    const QRect part = exposed & QRect(0, 0, w, h);
    if (part.isEmpty() || !painter.isActive())
        return;
    QImage image(part.width(), part.height(), QImage::Format_Indexed8);
    if (image.isNull())
        return;
    QList<QRgb> colours(256);
    const RGBQUAD* palette = picture.GetPalette();
    for (int i = 0; i < 256; ++i)
        colours[i] = qRgb(palette[i].rgbRed, palette[i].rgbGreen, palette[i].rgbBlue);
    image.setColorTable(colours);
    // The picture's rows are stored bottom row first.
    const std::size_t stride = static_cast<std::size_t>(picture.Stride());
    for (int y = part.top(); y <= part.bottom(); ++y)
        std::memcpy(image.scanLine(y - part.top()),
                    picture.GetBits() + static_cast<std::size_t>(h - 1 - y) * stride + static_cast<std::size_t>(part.left()),
                    static_cast<std::size_t>(part.width()));
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(part.topLeft(), image);
    painter.restore();
}
