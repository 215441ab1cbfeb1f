#pragma once
// The program's pictures, drawn in code: the start-up splash (800 x 600), the
// main view's background (1280 x 720) and the application icon.

#include <QIcon>
#include <QImage>

QImage SplashPicture();      // light background, a lattice of spheres, the product's name
QImage BackgroundPicture();  // dark grey with lighter lettering
QIcon ApplicationIcon();
