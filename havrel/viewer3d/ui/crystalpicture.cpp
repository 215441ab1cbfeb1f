/*
 * Draws whatever its renderer returns for the widget's current size on each paint, keeps it as the
 * last picture, and fills black when nothing is returned.
 */
#include "havrel/viewer3d/ui/crystalpicture.h"

#include <QPainter>

CrystalPicture::CrystalPicture(QWidget* parent, Renderer renderer) : QWidget(parent), renderer_(std::move(renderer))
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CrystalPicture::paintEvent(QPaintEvent*)
{
    last_ = renderer_ ? renderer_(size()) : QImage();
    QPainter p(this);
    if (!last_.isNull())
        p.drawImage(0, 0, last_);
    else
        p.fillRect(rect(), Qt::black);
}
