// What a user sees of windows as they come: the main window restored from
// its maximised state whole on the screen, and the simulator's four windows
// opened by the Menus panel's "Open STEM & CBD" staying where they first
// show; read from the X server (its frames, their ConfigureNotify) for the
// windows of their own, from the view for the windows inside it.
#include <QElapsedTimer>
#include <QMdiSubWindow>
#include <QPointer>
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "havrel/core/ui/extrmnudlg.h"
#include "havrel/probe/ui/beamdiaview.h"
#include "tests/wm/whole_program_wm.h"

using namespace whole_program_wm;

namespace {

// The window manager asked, as a taskbar or the restore box asks, to take
// the maximised state off the window.
void Unmaximise(std::uint32_t window)
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    auto atom = [c](const char* name) {
        xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : 0;
        std::free(r);
        return a;
    };
    xcb_client_message_event_t e{};
    e.response_type = XCB_CLIENT_MESSAGE;
    e.format = 32;
    e.window = window;
    e.type = atom("_NET_WM_STATE");
    e.data.data32[0] = 0;  // remove
    e.data.data32[1] = atom("_NET_WM_STATE_MAXIMIZED_VERT");
    e.data.data32[2] = atom("_NET_WM_STATE_MAXIMIZED_HORZ");
    e.data.data32[3] = 1;  // as an application asks
    xcb_send_event(c, 0, xcb_setup_roots_iterator(xcb_get_setup(c)).data->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&e));
    xcb_flush(c);
    xcb_disconnect(c);
}

// The moves of a window inside the view after it first showed.
class SubWindowMoves : public QObject {
public:
    // Watched from now on, where it is now (it has shown already).
    explicit SubWindowMoves(QWidget* sub) : painted_(sub->isVisible()), sub_(sub), firstPainted_(sub->geometry())
    {
        sub->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == sub_ && event->type() == QEvent::Paint && !painted_) {
            painted_ = true;
            firstPainted_ = sub_->geometry();
        }
        if (watched == sub_ && painted_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize) &&
            sub_->geometry() != firstPainted_)
            moves_ += wm::At(firstPainted_) + " -> " + wm::At(sub_->geometry()) + "; ";
        return false;
    }
    std::string moves_;
    bool painted_ = false;

private:
    QPointer<QWidget> sub_;
    QRect firstPainted_;

};

}  // namespace

TEST(FirstShowUnderWm, TheMainWindowRestoredIsWholeOnTheScreenAndSmallerThanIt)
{
    WholeProgram p;
    ASSERT_TRUE(p.OnTheScreen()) << wm::ScreenName();
    // Asked again now and then until the window manager has done it (an
    // ask that comes while it still maximises the window may be lost).
    QElapsedTimer asked;
    asked.start();
    Unmaximise(wm::WindowOf(&p.Frame()));
    ASSERT_TRUE(wm::WaitUntil([&] {
        if (asked.elapsed() > 2000) {
            Unmaximise(wm::WindowOf(&p.Frame()));
            asked.restart();
        }
        return !p.Frame().isMaximized();
    })) << wm::ScreenName();
    ASSERT_TRUE(wm::WaitSettled(p.Windows())) << wm::ScreenName() << " " << wm::Unsettled(p.Windows());
    const QRect screen(QPoint(0, 0), wm::Screen());
    const QRect frame = wm::FrameRect(&p.Frame());
    EXPECT_TRUE(screen.contains(frame)) << wm::ScreenName() << ": the frame at " << wm::At(frame);
    EXPECT_LT(frame.width(), screen.width()) << wm::ScreenName();
    EXPECT_LT(frame.height(), screen.height()) << wm::ScreenName();
    // The caption with its boxes on the screen: the frame's top is.
    EXPECT_GE(frame.top(), 0) << wm::ScreenName();
    EXPECT_GT(wm::FrameExtents(wm::WindowOf(&p.Frame())).top(), 0) << wm::ScreenName();
}

TEST(FirstShowUnderWm, OpenStemCbdShowsItsFourWindowsWhereTheyStay)
{
    WholeProgram p;
    ASSERT_TRUE(p.OnTheScreen()) << wm::ScreenName();
    wm::FrameWatch frames;
    frames.BeginStep();
    // The simulator's pictures are watched from their first painting on.
    std::vector<std::unique_ptr<SubWindowMoves>> inView;
    p.MenusButton(CExtrMnuDlg::IDC_OPEN_STEM_CBD);
    p.Expect([&] { return p.View().beamView != nullptr; }, "the simulator came");
    auto* sim = dynamic_cast<CBeamDiaView*>(p.View().beamView.data());
    ASSERT_NE(sim, nullptr);
    QWidget* stem = sim->StemPanel();
    QWidget* beam = sim->BeamRadiusPanel();
    ASSERT_NE(stem, nullptr);
    ASSERT_NE(beam, nullptr);
    for (QWidget* w : {static_cast<QWidget*>(sim), sim->RonchiWindow()}) {
        ASSERT_NE(w, nullptr);
        auto* sub = qobject_cast<QMdiSubWindow*>(w->parentWidget());
        ASSERT_NE(sub, nullptr);
        inView.push_back(std::make_unique<SubWindowMoves>(sub));
    }
    ASSERT_TRUE(wm::WaitFramed(stem) && wm::WaitFramed(beam)) << wm::ScreenName();
    const QRect stemAt = frames.MappedAt(stem), beamAt = frames.MappedAt(beam);
    EXPECT_FALSE(stemAt.isEmpty()) << "the STEM panel was not seen mapped";
    EXPECT_FALSE(beamAt.isEmpty()) << "the beam panel was not seen mapped";
    // Three seconds after they show, the later steps of the opening done.
    QElapsedTimer t;
    t.start();
    wm::WaitUntil([&] {
        frames.Poll();
        return t.elapsed() > 3000 && !sim->Opening();
    });
    EXPECT_FALSE(sim->Opening());
    EXPECT_EQ(frames.MovedAfterMapping(), "") << wm::ScreenName();
    EXPECT_EQ(frames.FrameNow(stem), stemAt) << wm::ScreenName();
    EXPECT_EQ(frames.FrameNow(beam), beamAt) << wm::ScreenName();
    for (const auto& w : inView) {
        EXPECT_TRUE(w->painted_);
        EXPECT_EQ(w->moves_, "") << wm::ScreenName();
    }
}
