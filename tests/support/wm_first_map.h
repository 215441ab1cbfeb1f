#pragma once
// Where the program's windows first reach the screen and whether they move
// afterwards, as the X server tells every client that watches the root
// window: the window manager's frames (the root's children) mapping and
// being configured. Read on a connection of its own, so that neither the
// toolkit nor the program hears of it.
#include <QRect>
#include <QWidget>

#include <cstdint>
#include <string>
#include <vector>

namespace orvane::test::wm {

class FrameWatch {
public:
    FrameWatch();
    ~FrameWatch();
    FrameWatch(const FrameWatch&) = delete;
    FrameWatch& operator=(const FrameWatch&) = delete;

    // Reads what the server has sent so far (call it while the program
    // runs; WaitUntil-style loops do).
    void Poll();
    // Starts a new step: the frames first mapped from now on are watched
    // (a frame mapped before and mapped again is a window restored).
    void BeginStep();
    // The frames mapped since BeginStep that the server moved after they
    // were mapped (while mapped, their size kept), one line each, naming the
    // program's window inside: "" when none did.
    std::string MovedAfterMapping();
    // Where the frame of `w`'s window was when it was mapped last (empty:
    // not seen mapped since the watch began).
    QRect MappedAt(QWidget* w);
    // The frame's place now, as the events have it.
    QRect FrameNow(QWidget* w);

private:
    struct Frame {
        std::uint32_t id = 0;
        QRect geometry;
        bool mapped = false;
        bool mappedInStep = false;
        bool everMapped = false;  // a frame mapped again comes back (restored), it does not first show
        QRect mappedAt;
        std::vector<std::string> moves;
    };
    Frame* Find(std::uint32_t id);
    std::uint32_t FrameOf(QWidget* w);
    std::string NameOf(std::uint32_t frame);
    void* connection_ = nullptr;
    std::uint32_t root_ = 0;
    std::vector<Frame> frames_;
};

}  // namespace orvane::test::wm
