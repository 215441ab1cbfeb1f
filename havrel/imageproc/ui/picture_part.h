#pragma once
// Painting a large 8-bit picture at its natural size, its top-left corner at
// the client origin (the image-processing windows): only the part a paint
// event exposes is converted for the painter, so that a window over a
// picture of 16384 x 16384 paints as fast as one over a small picture.

class CDIB;
class QPainter;
class QRect;

// Paints the pixels of `picture` inside `exposed` (client pixels); the
// rest of the picture is not read.
void DrawPicturePart(QPainter& painter, const CDIB& picture, const QRect& exposed);
