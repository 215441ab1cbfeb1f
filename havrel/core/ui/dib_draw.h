#pragma once
// The pictures of CDIB as Qt images: the rows turned top row first, the
// palette as the colour table. The draw operations of CDIB paint these.

#include <QImage>
#include <QRect>

class CDIB;

// The whole picture as an 8-bit indexed image (a copy).
QImage DibToQImage(const CDIB& dib);
// The part `part` (image rows top row first, clipped to the picture) as an
// 8-bit indexed image (a copy).
QImage DibPartToQImage(const CDIB& dib, const QRect& part);
