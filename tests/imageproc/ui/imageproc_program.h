#pragma once
// What the image-processing window tests share: the main-view services with
// the image-processing service, and a picture of a widget for a look on
// screen.

#include <QCoreApplication>
#include <QString>
#include <QWidget>

#include <cstdlib>

#include "havrel/core/ui/main_view_services.h"
#include "havrel/imageproc/ui/imageprocservice.h"

inline MainViewServices ImageProcServices(CImageProcService& service)
{
    MainViewServices m;
    m.imageproc = &service;
    return m;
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
