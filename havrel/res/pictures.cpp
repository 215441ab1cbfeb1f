/*
 * Draws the start-up splash, the main view's background and the application icon in code with
 * QPainter, so no image files are read. DrawSphere shades a disc with an off-centre radial
 * gradient so it looks lit from the upper left. DrawLattice tiles pairs of such spheres over a
 * rectangle, and both full pictures call it with their own cell size, radius and colours. The icon
 * places five spheres directly on a rounded square.
 */
#include "havrel/res/pictures.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>
#include <cmath>

namespace {

void DrawSphere(QPainter& p, QPointF c, double r, QColor base)
{
    // The gradient's focus sits 0.35 r up and left of the centre and its radius is 1.3 r, so the
    // brightest spot is upper left. For r = 15 at (100, 100) the highlight falls at (94.75,
    // 94.75).
    QRadialGradient g(c + QPointF(-r * 0.35, -r * 0.35), r * 1.3);
    g.setColorAt(0.0, base.lighter(190));
    g.setColorAt(0.45, base);
    g.setColorAt(1.0, base.darker(260));
    // With no pen the disc has no outline; only the gradient shows.
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawEllipse(c, r, r);
}

// A projected diamond-structure lattice seen down [110]: dumbbells on a
// centred rectangular net.
void DrawLattice(QPainter& p, QRectF area, double cell, double radius, QColor a, QColor b)
{
    // Each net cell is cell wide and cell·√2 high; with cell 96 the rows lie about 135.8 apart.
    const double w = cell, h = cell * std::sqrt(2.0);
    // Starting one cell before the area and ending one past it draws the dumbbells cut by the
    // edges too, so no gap shows at the borders.
    for (double y = area.top() - h; y < area.bottom() + h; y += h) {
        for (double x = area.left() - w; x < area.right() + w; x += w) {
            for (int k = 0; k < 2; ++k) {
                // When k is 1, the centring point is placed half a cell across and half a cell
                // down.
                const double ox = x + k * w / 2, oy = y + k * h / 2;
                // The two atoms lie 0.09 h above and below the net point. The bond is drawn first
                // so the spheres cover its ends, and the lower sphere is drawn last so it overlaps
                // the upper.
                const QPointF top(ox, oy - h * 0.09), bottom(ox, oy + h * 0.09);
                p.setPen(QPen(QColor(120, 120, 130, 160), radius * 0.35));
                p.drawLine(top, bottom);
                DrawSphere(p, top, radius, a);
                DrawSphere(p, bottom, radius, b);
            }
        }
    }
}

} // namespace

QImage SplashPicture()
{
    QImage img(800, 600, QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient bg(0, 0, 0, 600);
    bg.setColorAt(0, QColor(246, 247, 250));
    bg.setColorAt(1, QColor(214, 220, 232));
    p.fillRect(img.rect(), bg);
    // save and restore confine the 0.9 opacity to the lattice; the band and lettering after it
    // paint at full opacity.
    p.save();
    p.setOpacity(0.9);
    // The lattice covers only the top 400 rows; the bottom 200 hold the lettering.
    DrawLattice(p, QRectF(0, 0, 800, 400), 96, 15, QColor(70, 110, 190), QColor(90, 140, 210));
    p.restore();
    // A white band with alpha 215 mutes the background behind the title and subtitles.
    p.fillRect(QRectF(0, 400, 800, 200), QColor(255, 255, 255, 215));
    QFont title("DejaVu Sans", 54, QFont::Bold);
    p.setFont(title);
    p.setPen(QColor(30, 45, 80));
    p.drawText(QRectF(0, 410, 800, 100), Qt::AlignCenter, "Orvane");
    QFont sub("DejaVu Sans", 16);
    p.setFont(sub);
    p.setPen(QColor(60, 70, 95));
    p.drawText(QRectF(0, 505, 800, 40), Qt::AlignCenter, "TEM/STEM Imaging Simulation Software");
    p.drawText(QRectF(0, 540, 800, 40), Qt::AlignCenter, "Multislice on GPUs");
    return img;
}

QImage BackgroundPicture()
{
    QImage img(1280, 720, QImage::Format_RGB32);
    // The dark fill comes first; the lattice then goes on at 0.18 opacity, so it stays a faint
    // texture.
    img.fill(QColor(0x2A, 0x2A, 0x2C));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(0.18);
    DrawLattice(p, QRectF(0, 0, 1280, 720), 140, 18, QColor(150, 150, 160), QColor(170, 170, 180));
    // Opacity returns to full so the lettering is drawn solid.
    p.setOpacity(1.0);
    QFont title("DejaVu Sans", 72, QFont::Bold);
    p.setFont(title);
    p.setPen(QColor(0x5A, 0x5A, 0x60));
    p.drawText(QRectF(0, 250, 1280, 130), Qt::AlignCenter, "Orvane");
    QFont sub("DejaVu Sans", 20);
    p.setFont(sub);
    p.setPen(QColor(0x4C, 0x4C, 0x52));
    p.drawText(QRectF(0, 380, 1280, 50), Qt::AlignCenter, "TEM / STEM Imaging Simulation");
    return img;
}

QIcon ApplicationIcon()
{
    // ARGB32 filled with transparent keeps the corners outside the rounded square see-through.
    QImage img(64, 64, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0x20, 0x20, 0x20));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(2, 2, 60, 60), 10, 10);
    // The five spheres form a quincunx: the corners of a 24-pixel square centred on (32, 32), plus
    // its centre.
    const QPointF centres[] = {{20, 20}, {44, 20}, {32, 32}, {20, 44}, {44, 44}};
    for (const QPointF& c : centres)
        DrawSphere(p, c, 8, QColor(80, 130, 210));
    return QIcon(QPixmap::fromImage(img));
}
