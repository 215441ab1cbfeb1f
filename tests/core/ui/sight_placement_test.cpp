// A panel or window of its own opens where it takes the least from the
// user's sight: whole, clear of what is kept clear and at no other panel's
// spot; then leaving as few captions without a hold and close boxes wholly
// covered as can be (the panels' and the result windows'); then over as
// few of the panels' captions and close boxes as can be (in part or whole:
// the panels are what the user works in). The layouts are
// those a user reaches after a long sequence of commands.

#include <QRegion>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "havrel/core/ui/window_placement.h"
#include "tests/core/ui/caption_hold.h"

namespace {

constexpr int kSubCaption = 24;  // a result window's caption in the main view
constexpr int kPanelCaption = 20; // a window of its own's caption

struct Window {
    QRect frame;
    bool sub = false; // a result window inside the main view
};

QRect CaptionOf(const Window& w)
{
    return QRect(w.frame.topLeft(), QSize(w.frame.width(), w.sub ? kSubCaption : kPanelCaption));
}

QRect CloseBoxOf(const Window& w)
{
    if (w.sub)
        return QRect(w.frame.right() + 1 - 24, w.frame.top() + 3, 18, 18);
    return QRect(w.frame.right() + 1 - kPanelCaption, w.frame.top(), kPanelCaption, kPanelCaption);
}

// Where a user takes hold of a caption: away from the menu at its left end
// and the boxes at its right.

// A screen after a long sequence: the result windows (bottom first), the
// windows of their own (bottom first, in front of them all), what must
// stay clear (the Menus panel, the menu bar).
struct Layout {
    const char* what;
    QRect screen;
    QRect area; // the main view
    std::vector<Window> windows;
    std::vector<QRect> keepClear;
};

PlacementScene SceneOf(const Layout& l)
{
    PlacementScene scene;
    scene.keepClear = l.keepClear;
    for (const Window& w : l.windows) {
        if (w.sub) {
            scene.parts.push_back(CaptionOf(w));
        } else {
            scene.others.push_back(w.frame);
            scene.captions.push_back(CaptionOf(w));
            scene.newest = w.frame;
        }
        StackedWindow shown;
        shown.frame = w.frame;
        shown.caption = CaptionOf(w);
        shown.closeBox = CloseBoxOf(w);
        shown.clip = w.sub ? l.area : QRect();
        scene.stacked.push_back(shown);
    }
    return scene;
}

// What of each window the user sees before a new window opens in front.
struct Seen {
    QRegion caption, closeBox;
};

std::vector<Seen> SeenOf(const Layout& l)
{
    std::vector<Seen> seen;
    for (std::size_t i = 0; i < l.windows.size(); ++i) {
        const Window& w = l.windows[i];
        auto left = [&](const QRect& r) {
            QRegion region(w.sub ? r.intersected(l.area) : r);
            for (std::size_t k = i + 1; k < l.windows.size(); ++k)
                region -= l.windows[k].frame;
            return region;
        };
        seen.push_back({left(CaptionOf(w)), left(CloseBoxOf(w))});
    }
    return seen;
}

// What a new window at `r` takes from the user's sight, what matters most
// first: one count for each.
struct Faults {
    int broken = 0;  // not whole, over what is kept clear, at a panel's spot
    int lost = 0;    // a caption left without a hold, a close box wholly covered
    int panels = 0;  // a panel's caption or close box covered, in part or whole
    std::string text;
    std::tuple<int, int, int> Key() const { return {broken, lost, panels}; }
};

Faults FaultsOf(const Layout& l, const std::vector<Seen>& seen, const QRect& r)
{
    Faults f;
    auto add = [&f](const std::string& what) { f.text += what + "; "; };
    if (!l.screen.contains(r)) {
        ++f.broken;
        add("not whole on the screen");
    }
    for (const QRect& k : l.keepClear)
        if (r.intersects(k)) {
            ++f.broken;
            add("over what is kept clear");
        }
    for (std::size_t i = 0; i < l.windows.size(); ++i) {
        const Window& w = l.windows[i];
        const std::string name = std::to_string(w.frame.x()) + "," + std::to_string(w.frame.y());
        if (!w.sub && std::abs(w.frame.x() - r.x()) < 8 && std::abs(w.frame.y() - r.y()) < 8) {
            ++f.broken;
            add("at the spot of " + name);
        }
        for (const auto& [part, what] : {std::make_pair(&seen[i].caption, "caption"),
                                         std::make_pair(&seen[i].closeBox, "close box")}) {
            if (part->isEmpty() || !part->intersects(r))
                continue;
            const QRegion left = part->subtracted(QRegion(r));
            const bool caption = part == &seen[i].caption;
            if (caption ? Held(*part, CaptionOf(w)) && !Held(left, CaptionOf(w)) : left.isEmpty()) {
                ++f.lost;
                add(std::string(what) + " of " + name + " lost");
            }
            if (!w.sub) {
                ++f.panels;
                add(std::string(what) + " of the panel at " + name + " covered");
            }
        }
    }
    return f;
}

// The least a window of `size` can break in the layout: every place on a
// grid of 4 pixels tried.
std::tuple<int, int, int> LeastFaults(const Layout& l, const std::vector<Seen>& seen, QSize size)
{
    std::tuple<int, int, int> least(1 << 20, 1 << 20, 1 << 20);
    for (int y = l.screen.top(); y + size.height() <= l.screen.bottom() + 1; y += 4)
        for (int x = l.screen.left(); x + size.width() <= l.screen.right() + 1; x += 4) {
            const Faults f = FaultsOf(l, seen, QRect(QPoint(x, y), size));
            least = std::min(least, f.Key());
        }
    return least;
}

Window Sub(int x, int y, int w = 520, int h = 540) { return {QRect(x, y, w, h), true}; }
Window Own(int x, int y, int w, int h) { return {QRect(x, y, w, h), false}; }

// 1920 x 1080: two runs, an imported image, the 3-D view, the beam
// simulator with its STEM and beam panels, a cluster run: the cluster
// run's Image Control is to open beside its image (16,302).
Layout Crowded1920()
{
    return {"1920, the cluster run's Image Control",
            QRect(0, 0, 1920, 1080),
            QRect(0, 38, 1920, 1042),
            {Sub(10, 48), Sub(44, 82), Sub(78, 116), Sub(112, 150), Sub(1168, 174), Sub(0, 110), Sub(0, 134),
             Sub(0, 158), Sub(0, 38, 483, 503), Sub(678, 835, 167, 187), Sub(8, 182), Sub(8, 206), Sub(16, 230),
             Sub(8, 254), Sub(8, 278), Sub(16, 302), Own(636, 150, 531, 665), Own(656, 170, 531, 665),
             Own(1031, 305, 889, 775), Own(845, 38, 855, 869), Own(0, 541, 678, 539), Own(1389, 415, 531, 665)},
            {QRect(1700, 46, 214, 237), QRect(0, 0, 1920, 38)}};
}

// 1600 x 1000: four runs of Calc TEM Image, three Image Controls open;
// the fourth run's Image Control is to open beside its image (40,302).
Layout FourthRun1600()
{
    return {"1600, the fourth run's Image Control",
            QRect(0, 0, 1600, 1000),
            QRect(0, 38, 1600, 962),
            {Sub(10, 48), Sub(44, 82), Sub(78, 116), Sub(112, 150), Sub(8, 174), Sub(42, 208), Sub(76, 242),
             Sub(110, 276), Sub(1080, 460), Sub(1008, 388), Sub(1008, 460), Sub(856, 38), Sub(112, 302),
             Sub(856, 62), Sub(32, 270), Sub(40, 302), Own(636, 150, 531, 665), Own(0, 335, 531, 665),
             Own(1069, 335, 531, 665)},
            {QRect(1380, 46, 214, 237), QRect(0, 0, 1600, 38)}};
}

// 1920 x 1080 before Open STEM & CBD lays out the STEM panel: two Image
// Controls, the 3-D view, results and the simulator.
Layout StemAmong1920()
{
    return {"1920, the STEM panel",
            QRect(0, 0, 1920, 1080),
            QRect(0, 38, 1920, 1042),
            {Sub(10, 48), Sub(44, 82), Sub(78, 116), Sub(112, 150), Sub(1168, 174), Sub(0, 110), Sub(0, 134),
             Sub(0, 158), Sub(678, 835, 167, 187), Sub(0, 38, 483, 503), Own(636, 150, 531, 665),
             Own(656, 170, 531, 665), Own(1031, 305, 889, 775)},
            {QRect(1700, 46, 214, 237), QRect(0, 0, 1920, 38)}};
}

} // namespace

// A panel beside its window: nothing broken where a place breaks nothing
// (at 1920 there is room), the fewest where none; and where the layout's
// own place is clear the panel keeps it.
TEST(SightPlacement, APanelBesideItsWindowBreaksNothingWhereAPlaceAllows)
{
    struct Case {
        Layout layout;
        QRect owner;
        QSize panel;
        bool roomExpected;
    };
    const Case cases[] = {
        {Crowded1920(), QRect(16, 302, 520, 540), QSize(531, 665), true},
        {FourthRun1600(), QRect(40, 302, 520, 540), QSize(531, 665), false},
    };
    for (const Case& c : cases) {
        const std::vector<Seen> seen = SeenOf(c.layout);
        const std::tuple<int, int, int> least = LeastFaults(c.layout, seen, c.panel);
        if (c.roomExpected) {
            ASSERT_EQ(least, std::make_tuple(0, 0, 0)) << c.layout.what;
        }
        const QRect r = BesideClearOf(c.panel, c.owner, c.layout.screen, SceneOf(c.layout), 4, kPanelCaption);
        const Faults f = FaultsOf(c.layout, seen, r);
        EXPECT_EQ(f.Key(), least)
            << c.layout.what << ": at " << r.x() << "," << r.y() << ": " << f.text;
    }
}

// 1600 x 1000 after Open STEM & CBD has laid out the STEM panel: the beam
// panel's place by the layout (922,461) comes over New Unit cell's caption.
Layout BeamAmong1600()
{
    return {"1600, the beam panel",
            QRect(0, 0, 1600, 1000),
            QRect(0, 38, 1600, 962),
            {Sub(1071, 38, 230, 250), Sub(1301, 38, 79, 99), Sub(856, 62), Sub(856, 86), Sub(0, 62),
             Own(64, 38, 855, 869), Own(160, 112, 889, 775), Own(1056, 712, 276, 203), Own(1053, 288, 547, 417),
             Own(540, 268, 531, 665)},
            {QRect(1380, 46, 214, 237), QRect(0, 0, 1600, 38)}};
}

// A panel that its layout puts over other windows' captions or close boxes
// (the STEM panel, 855 x 869, over two Image Controls' close boxes at 1920;
// the beam panel over New Unit cell's caption at 1600) moves where it
// breaks nothing, where a place allows (at 1920 one does), else where it
// breaks the fewest; a place that breaks nothing stays as it is.
TEST(SightPlacement, ALaidOutPanelMovesWhereItBreaksNothing)
{
    struct Case {
        Layout layout;
        QRect laidOut;
        QRect owner;
        bool roomExpected;
    };
    const Case cases[] = {
        // Every place that leaves the panels' captions whole covers two of
        // a small result window's: those go, the panels' come first.
        {StemAmong1920(), QRect(845, 38, 855, 869), QRect(0, 38, 483, 503), false},
        {BeamAmong1600(), QRect(922, 461, 678, 539), QRect(), false},
    };
    for (const Case& c : cases) {
        const Layout& l = c.layout;
        const std::vector<Seen> seen = SeenOf(l);
        const std::tuple<int, int, int> least = LeastFaults(l, seen, c.laidOut.size());
        if (c.roomExpected) {
            ASSERT_EQ(least, std::make_tuple(0, 0, 0)) << l.what;
        }
        ASSERT_GT(FaultsOf(l, seen, c.laidOut).Key(), least) << l.what;
        const QRect r = KeepingSight(c.laidOut, c.owner, l.screen, SceneOf(l), kPanelCaption);
        const Faults f = FaultsOf(l, seen, r);
        EXPECT_EQ(f.Key(), least) << l.what << ": at " << r.x() << "," << r.y() << ": "
                                                                 << f.text;
        if (least == std::make_tuple(0, 0, 0)) {
            EXPECT_EQ(KeepingSight(r, c.owner, l.screen, SceneOf(l), kPanelCaption), r) << l.what;
        }
    }
}

// Panels opened one after another beside windows down the main view's
// diagonal, with the result windows under them: after each, every panel's
// caption keeps a part to take hold of and every close box shows, while a
// place allows it; no two share a spot.
TEST(SightPlacement, PanelsOneAfterAnotherKeepEveryCaptionToTakeHoldOf)
{
    for (const QSize size : {QSize(1600, 1000), QSize(1920, 1080)}) {
        Layout l{"cascade", QRect(QPoint(0, 0), size), QRect(0, 38, size.width(), size.height() - 38), {},
                 {QRect(size.width() - 222, 46, 214, 237), QRect(0, 0, size.width(), 38)}};
        for (int k = 0; k < 8; ++k) {
            const QRect owner(10 + 34 * k, 48 + 34 * k, 520, 540);
            // The result window goes under the panels, above the other results.
            auto firstPanel = std::find_if(l.windows.begin(), l.windows.end(), [](const Window& w) { return !w.sub; });
            l.windows.insert(firstPanel, Window{owner, true});
            const std::vector<Seen> seen = SeenOf(l);
            const std::tuple<int, int, int> least = LeastFaults(l, seen, QSize(531, 665));
            const QRect r = BesideClearOf(QSize(531, 665), owner, l.screen, SceneOf(l), 4, kPanelCaption);
            const Faults f = FaultsOf(l, seen, r);
            ASSERT_EQ(f.Key(), least)
                << size.width() << ", panel " << k + 1 << " at " << r.x() << "," << r.y() << ": " << f.text;
            l.windows.push_back(Window{r, false});
        }
    }
}
