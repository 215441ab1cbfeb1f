#pragma once
// Paints the 3-D crystal view's scene into a picture: black background,
// shaded sphere sprites (grey, masked to their disc) or white discs with a
// coloured outline, the cell edges, axes, centre lines and scan-area box,
// then flipped vertically so that the view's y points up.

#include <QImage>
#include <QSize>

class CrystalViewModel;

QImage RenderCrystalScene(const CrystalViewModel& view, QSize size, bool crystalChecked);
