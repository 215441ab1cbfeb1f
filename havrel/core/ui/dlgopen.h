#pragma once
// The start-up splash: a caption-less 800 x 600 picture at the top-left
// corner of the screen, on top of other windows, closed after a delay.

#include <QDialog>

class CDlgOpen : public QDialog {
public:
    explicit CDlgOpen(QWidget* parent = nullptr);
    // Sleeps `delayMs` on the calling thread (no messages are handled), then
    // closes the splash.
    void CloseAfterDelay(int delayMs = 3000);
};
