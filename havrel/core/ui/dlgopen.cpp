/*
 * Shows the start-up splash: a frameless, always-on-top dialog whose one label holds the splash
 * picture, 800 x 600 at the primary screen's top-left corner. CloseAfterDelay paints it, blocks
 * the calling thread for the delay, then closes it.
 */
#include "havrel/core/ui/dlgopen.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <chrono>
#include <thread>

#include "havrel/core/ui/darkdialogtheme.h"
#include "havrel/res/pictures.h"

CDlgOpen::CDlgOpen(QWidget* parent)
    : QDialog(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName("splash");
    // The dark dialog background behind the picture; no colour handling.
    new DarkDialogTheme(this, false);
    auto* picture = new QLabel(this);
    picture->setObjectName("picture1538");
    picture->setPixmap(QPixmap::fromImage(SplashPicture()));
    picture->setGeometry(0, 0, 800, 600);
    const QScreen* screen = QGuiApplication::primaryScreen();
    // With no primary screen the splash goes to (0, 0).
    const QPoint topLeft = screen ? screen->geometry().topLeft() : QPoint(0, 0);
    setGeometry(QRect(topLeft, QSize(800, 600)));
}

void CDlgOpen::CloseAfterDelay(int delayMs)
{
    // Let the window system map and paint the picture once.
    QApplication::processEvents();
    repaint();
    QApplication::processEvents();
    // No events are handled while sleeping, so the picture must be painted first.
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    reject();
    close();
}
