/*
 * Tests drawing an 8-bit palette CDIB with Qt: conversion to a QImage, natural-size and stretched
 * drawing with copy, OR and AND effects, drawing a source region, and refusing to draw without an
 * active painter. Each test builds a picture, draws it onto an RGB32 canvas filled with a known
 * colour, and reads pixels back. The count each draw call returns is checked beside the pixels.
 */
#include <QPainter>
#include <gtest/gtest.h>

#include "havrel/core/dib.h"
#include "havrel/core/ui/dib_draw.h"

namespace {

// A 3 x 2 picture: bottom row (stored first) 10 20 30, top row 40 50 60.
CDIB Picture()
{
    CDIB dib;
    dib.Create(3, 2);
    const uint8_t rows[2][3] = {{10, 20, 30}, {40, 50, 60}};
    // Row r starts at r times the stride, so row 0 is the bottom row; the stride is used because
    // it can be wider than the picture.
    for (int r = 0; r < 2; ++r)
        for (int x = 0; x < 3; ++x)
            dib.GetBits()[r * dib.Stride() + x] = rows[r][x];
    return dib;
}

// Only red is read, because the palette gives grey levels except where a test sets a colour.
int Grey(const QImage& img, int x, int y) { return qRed(img.pixel(x, y)); }

QImage Canvas(int w, int h, QRgb fill)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(fill);
    return img;
}

} // namespace

TEST(DibDraw, QImageShowsTheTopRowFirstThroughThePalette)
{
    CDIB dib = Picture();
    // RGBQUAD holds blue, green, red, so this entry is pure red; value 50 is the top row's middle
    // pixel, which shows at (1, 0).
    dib.GetPalette()[50] = RGBQUAD{0, 0, 255, 0};  // red mark
    const QImage img = DibToQImage(dib);
    ASSERT_EQ(img.size(), QSize(3, 2));
    EXPECT_EQ(img.pixel(0, 0), qRgb(40, 40, 40));
    EXPECT_EQ(img.pixel(1, 0), qRgb(255, 0, 0));
    // The image's row 1 is the picture's bottom row, whose third pixel is 30.
    EXPECT_EQ(img.pixel(2, 1), qRgb(30, 30, 30));
}

TEST(DibDraw, DrawCopiesAtNaturalSize)
{
    const CDIB dib = Picture();
    QImage canvas = Canvas(6, 5, qRgb(200, 200, 200));
    QPainter p(&canvas);
    // At (2, 1) the top row lands on y 1 and the bottom row on y 2, so (4, 2) shows 30, while (5,
    // 1) and (2, 3) lie outside the picture.
    EXPECT_EQ(dib.Draw(&p, 2, 1), 2);
    p.end();
    EXPECT_EQ(Grey(canvas, 2, 1), 40);
    EXPECT_EQ(Grey(canvas, 4, 2), 30);
    EXPECT_EQ(Grey(canvas, 5, 1), 200);
    EXPECT_EQ(Grey(canvas, 2, 3), 200);
}

TEST(DibDraw, StretchedTakesTheNearestPixelWithCopyOrAnd)
{
    const CDIB dib = Picture();
    const QRgb base = qRgb(0x0F, 0x0F, 0x0F);
    struct Case {
        int (CDIB::*draw)(QPainter*, int, int, int, int) const;
        int expectTopLeft;  // source 40 = 0x28
    };
    const Case cases[] = {
        {&CDIB::DrawStretched, 40},
        {&CDIB::DrawStretchedPaint, 0x28 | 0x0F},
        {&CDIB::DrawStretchedAnd, 0x28 & 0x0F},
    };
    for (const Case& c : cases) {
        QImage canvas = Canvas(6, 4, base);
        QPainter p(&canvas);
        // Drawing 3 x 2 at 6 x 4 doubles each pixel; 0x28 | 0x0F is 0x2F and 0x28 & 0x0F is 0x08.
        EXPECT_EQ((dib.*c.draw)(&p, 0, 0, 6, 4), 2);
        p.end();
        EXPECT_EQ(Grey(canvas, 0, 0), c.expectTopLeft);
        EXPECT_EQ(Grey(canvas, 1, 1), c.expectTopLeft);  // each pixel became 2 x 2
    }
    QImage canvas = Canvas(6, 4, base);
    QPainter p(&canvas);
    dib.DrawStretched(&p, 0, 0, 6, 4);
    p.end();
    // Canvas (5, 3) comes from source x 2 of the bottom row (30), and (2, 2) from source x 1 (20).
    EXPECT_EQ(Grey(canvas, 5, 3), 30);
    EXPECT_EQ(Grey(canvas, 2, 2), 20);
}

TEST(DibDraw, RegionIsMeasuredFromTheBottomRow)
{
    const CDIB dib = Picture();
    QImage canvas = Canvas(2, 2, qRgb(0, 0, 0));
    QPainter p(&canvas);
    // Source x 1, bottom row only, one pixel wide: 20; stretched to 2 x 2.
    EXPECT_EQ(dib.DrawRegion(&p, 0, 0, 2, 2, 1, 0, 1, 1), 1);
    p.end();
    EXPECT_EQ(Grey(canvas, 0, 0), 20);
    EXPECT_EQ(Grey(canvas, 1, 1), 20);
}

TEST(DibDraw, NothingIsDrawnWithoutAPainter)
{
    const CDIB dib = Picture();
    EXPECT_EQ(dib.Draw(nullptr, 0, 0), 0);
    QPainter inactive;
    // A default-constructed QPainter has no device, so it is inactive.
    EXPECT_EQ(dib.DrawStretched(&inactive, 0, 0, 4, 4), 0);
}

// A picture drawn smaller than it is shows, pixel for pixel, what a copy
// of the whole picture drawn at that size shows (the nearest pixels), for
// sizes that divide evenly and sizes that do not.
TEST(DibDraw, APictureDrawnSmallerShowsWhatItsWholeCopyShows)
{
    CDIB dib;
    ASSERT_TRUE(dib.Create(301, 203));
    for (int y = 0; y < dib.Height(); ++y)
        for (int x = 0; x < dib.Width(); ++x)
            dib.GetBits()[y * dib.Stride() + x] = static_cast<uint8_t>((x * 7 + y * 13) % 251);
    const QImage whole = DibToQImage(dib);
    for (const QSize size : {QSize(100, 50), QSize(97, 61), QSize(301, 40), QSize(20, 203), QSize(1, 1)}) {
        QImage drawn = Canvas(size.width() + 4, size.height() + 4, qRgb(1, 2, 3));
        QImage expected = drawn;
        {
            QPainter p(&drawn);
            // The count is the full source height even when the drawn height is smaller.
            EXPECT_EQ(dib.DrawStretched(&p, 2, 2, size.width(), size.height()), dib.Height());
        }
        {
            QPainter p(&expected);
            // With smoothing off and Source composition, the reference is a plain nearest-pixel
            // copy that overwrites the canvas.
            p.setRenderHint(QPainter::SmoothPixmapTransform, false);
            p.setCompositionMode(QPainter::CompositionMode_Source);
            p.drawImage(QRectF(2, 2, size.width(), size.height()), whole, QRectF(whole.rect()));
        }
        EXPECT_TRUE(drawn == expected) << size.width() << "x" << size.height();
    }
}
