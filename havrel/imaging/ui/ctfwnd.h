#pragma once
// CCtfWnd: the child window of the main view titled "CTF for linear imaging
// approximation." in which the CTF display shows its picture. It keeps no
// picture of its own: a size change has the display draw again, and a
// paint copies the display's off-screen picture, stretched, into the
// client area.

#include <QWidget>

class CCtfDisplay;

class CCtfWnd : public QWidget {
public:
    explicit CCtfWnd(CCtfDisplay* display, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    CCtfDisplay* m_display;
};
