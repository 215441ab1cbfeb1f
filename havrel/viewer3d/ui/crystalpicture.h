#pragma once
// The picture control of the 3-D crystal view: a black-framed area that
// shows what its renderer paints for its size.

#include <QImage>
#include <QWidget>
#include <functional>

class CrystalPicture : public QWidget {
public:
    using Renderer = std::function<QImage(QSize)>;
    CrystalPicture(QWidget* parent, Renderer renderer);

    // The picture of the last paint.
    const QImage& LastPicture() const { return last_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Renderer renderer_;
    QImage last_;
};
