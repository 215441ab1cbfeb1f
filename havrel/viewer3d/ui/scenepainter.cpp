/*
 * Turns the view model into a picture in one pass. LayoutScene yields primitives in window
 * coordinates, and these are drawn in list order onto a black RGB32 image, so later ones cover
 * earlier ones. The finished image is flipped top to bottom. Consecutive sprites of the same size
 * share one scaled copy of the sphere picture.
 */
#include "havrel/viewer3d/ui/scenepainter.h"

#include <QPainter>
#include <QPen>

#include "havrel/viewer3d/crystal_view_model.h"
#include "havrel/viewer3d/scene_layout.h"

namespace {

// The sprite as a picture that is transparent outside its disc.
QImage SpritePicture(const CrystalViewModel& view)
{
    const int n = view.m_spriteSize;
    QImage img(n, n, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    // If the shade or mask data is not n by n, the picture stays fully transparent and sprites
    // draw nothing visible.
    if (static_cast<int>(view.m_sphereImage.size()) != n * n || static_cast<int>(view.m_sphereMask.size()) != n * n)
        return img;
    for (int r = 0; r < n; ++r) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(r));
        for (int c = 0; c < n; ++c) {
            // The index is row-major: with n 8, row 2 and column 3 give index 19.
            const size_t k = static_cast<size_t>(r) * n + c;
            // Mask value 0 marks a pixel inside the disc; every other pixel stays transparent.
            if (view.m_sphereMask[k] == 0) {
                const int g = view.m_sphereImage[k];
                line[c] = qRgba(g, g, g, 255);
            }
        }
    }
    return img;
}

} // namespace

QImage RenderCrystalScene(const CrystalViewModel& view, QSize size, bool crystalChecked)
{
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(Qt::black);
    const std::vector<ScenePrimitive> scene = LayoutScene(view, size.width(), size.height(), crystalChecked);
    const QImage sprite = SpritePicture(view);
    QImage scaled;
    // A size of -1 matches no sprite, so the first sprite always scales.
    int scaledSize = -1;
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setBrush(Qt::white);
    for (const ScenePrimitive& s : scene) {
        switch (s.kind) {
        case ScenePrimitive::Sprite:
            // For a sprite, x1 holds its side in pixels; a side of zero or less is skipped.
            if (sprite.isNull() || s.x1 <= 0)
                break;
            if (scaledSize != s.x1) {
                scaled = sprite.scaled(s.x1, s.x1, Qt::IgnoreAspectRatio, Qt::FastTransformation);
                scaledSize = s.x1;
            }
            p.drawImage(s.x0, s.y0, scaled);
            break;
        case ScenePrimitive::Ellipse:
            p.setPen(QPen(QColor::fromRgb(s.rgb), 1));
            // x1 and y1 are the far corner. The box is one pixel narrower and is at least 1 wide:
            // for example, x0 10 and x1 20 give width 9. The white brush set above fills it.
            p.drawEllipse(QRect(s.x0, s.y0, std::max(1, s.x1 - s.x0 - 1), std::max(1, s.y1 - s.y0 - 1)));
            break;
        case ScenePrimitive::Line:
            p.setPen(QPen(QColor::fromRgb(s.rgb), 1));
            p.drawLine(s.x0, s.y0, s.x1, s.y1);
            break;
        }
    }
    p.end();
    // The vertical flip makes the view's y axis point up.
    return picture.mirrored(false, true);
}
