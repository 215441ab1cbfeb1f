/*
 * Shows the CTF display's off-screen picture: each resize has the display redraw at the new size,
 * and each paint stretches that picture over the window.
 */
#include "havrel/imaging/ui/ctfwnd.h"

#include <QPainter>

#include "havrel/imaging/ctf_display.h"
#include "havrel/imaging/ui/ctfdisplay.h"

CCtfWnd::CCtfWnd(CCtfDisplay* display, QWidget* parent) : QWidget(parent), m_display(display)
{
    setObjectName("ctfWindow");
    setWindowTitle(kCtfWindowTitle);
    // Every paint covers the whole rect, white or picture, so no background fill is needed.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CCtfWnd::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QImage& picture = m_display->Picture();
    if (picture.isNull())
        p.fillRect(rect(), Qt::white);
    else
        p.drawImage(rect(), picture);
}

void CCtfWnd::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_display->DrawCtfDisplay();
    update();
}
