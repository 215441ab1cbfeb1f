/*
 * Clips the exposed rectangle to the picture, converts only that part to a QImage and draws it
 * unscaled at its own client position, restoring the painter's state afterwards.
 */
#include "havrel/imageproc/ui/picture_part.h"

#include <QImage>
#include <QPainter>
#include <QRect>

#include "havrel/core/dib.h"
#include "havrel/core/ui/dib_draw.h"

void DrawPicturePart(QPainter& painter, const CDIB& picture, const QRect& exposed)
{
    const QRect part = exposed & QRect(0, 0, picture.Width(), picture.Height());
    if (part.isEmpty() || !painter.isActive())
        return;
    const QImage image = DibPartToQImage(picture, part);
    if (image.isNull())
        return;
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(part.topLeft(), image);
    painter.restore();
}
