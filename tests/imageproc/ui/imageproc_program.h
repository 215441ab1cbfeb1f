#pragma once
// What the image-processing window tests share: the main-view services with
// the image-processing service, a picture to look at, and a picture of a
// widget for a look on screen.

#include <QCoreApplication>
#include <QString>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "havrel/core/dib.h"
#include "havrel/core/ui/main_view_services.h"
#include "havrel/imageproc/ui/imageprocservice.h"

inline MainViewServices ImageProcServices(CImageProcService& service)
{
    MainViewServices m;
    m.imageproc = &service;
    return m;
}

// An n x n 8-bit square lattice of period n / 16 with a diagonal fringe and
// a slow background rising to the right.
inline CDIB LatticePicture(int n)
{
    const double pi = 3.14159265358979323846;
    CDIB lattice;
    lattice.Create(n, n);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const double v = 110.0 + 50.0 * std::cos(2.0 * pi * 16.0 * x / n) * std::cos(2.0 * pi * 16.0 * y / n) +
                             40.0 * std::cos(2.0 * pi * (8.0 * x + 8.0 * y) / n) + 30.0 * x / n;
            lattice.GetBits()[y * lattice.Stride() + x] = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
        }
    return lattice;
}

// `w` as <ORVANE_SHOT_DIR>/<name>.png, after the pending events; nothing when
// ORVANE_SHOT_DIR is not set.
inline void ShotIfAsked(QWidget* w, const char* name)
{
    if (const char* dir = std::getenv("ORVANE_SHOT_DIR")) {
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
        w->grab().save(QString("%1/%2.png").arg(dir, name));
    }
}
