#include "wm_free_place.h"

#include <QRegion>

#include <algorithm>
#include <cstdlib>
#include <functional>

namespace orvane::test::wm {
namespace {

long long PixelsOf(const QRegion& r)
{
    long long n = 0;
    for (const QRect& piece : r)
        n += static_cast<long long>(piece.width()) * piece.height();
    return n;
}

// What of `part` of windows[i] the user sees: inside its area, less every
// frame above it.
QRegion Seen(const std::vector<PlainWindow>& windows, std::size_t i, const QRect& part)
{
    QRegion seen(part.intersected(windows[i].area));
    for (std::size_t k = i + 1; k < windows.size(); ++k)
        seen -= windows[k].frame;
    return seen;
}

// Every corner where windows[placed] lies whole in its area and one of its
// edges meets an edge of the area or of a rectangle on the screen, nearest
// the top first, then the left, until `stop` says so.
void EachCorner(const std::vector<PlainWindow>& windows, std::size_t placed, const std::vector<QRect>& more,
                const std::function<bool(const QPoint&)>& stop)
{
    const PlainWindow& w = windows[placed];
    const QRect& a = w.area;
    const QSize s = w.frame.size();
    if (s.isEmpty() || s.width() > a.width() || s.height() > a.height())
        return;
    const int xMax = a.right() + 1 - s.width(), yMax = a.bottom() + 1 - s.height();
    std::vector<int> xs{a.left(), xMax, w.frame.x()}, ys{a.top(), yMax, w.frame.y()};
    auto edges = [&](const QRect& r) {
        if (r.isEmpty())
            return;
        xs.insert(xs.end(), {r.left() - s.width(), r.right() + 1, r.left(), r.right() + 1 - s.width()});
        ys.insert(ys.end(), {r.top() - s.height(), r.bottom() + 1, r.top(), r.bottom() + 1 - s.height()});
    };
    for (std::size_t j = 0; j < windows.size(); ++j) {
        if (j == placed)
            continue;
        const PlainWindow& o = windows[j];
        for (const QRect& r : {o.frame, o.caption, o.closeBox, o.picture})
            edges(r);
        for (const std::vector<QRect>* rs : {&o.runButtons, &o.serves})
            for (const QRect& r : *rs)
                edges(r);
    }
    for (const QRect& r : w.serves)
        edges(r);
    for (const QRect& r : more)
        edges(r);
    auto tidy = [](std::vector<int>& v, int low, int high) {
        std::erase_if(v, [&](int x) { return x < low || x > high; });
        std::sort(v.begin(), v.end());
        v.erase(std::unique(v.begin(), v.end()), v.end());
    };
    tidy(xs, a.left(), xMax);
    tidy(ys, a.top(), yMax);
    for (int y : ys)
        for (int x : xs)
            if (stop(QPoint(x, y)))
                return;
}

// The windows with windows[placed] moved to `at`; the pictures other
// windows work on that it shows go with it.
std::vector<PlainWindow> MovedTo(std::vector<PlainWindow> windows, std::size_t placed, const QPoint& at)
{
    PlainWindow& w = windows[placed];
    const QPoint by = at - w.frame.topLeft();
    const QRect shows = w.picture.isEmpty() ? w.frame : w.picture;
    for (std::size_t j = 0; j < windows.size(); ++j)
        if (j != placed)
            for (QRect& r : windows[j].serves)
                if (shows.contains(r.center()))
                    r.translate(by);
    for (QRect* r : {&w.frame, &w.caption, &w.closeBox, &w.picture, &w.title})
        if (!r->isEmpty())
            r->translate(by);
    for (QRect& r : w.runButtons)
        r.translate(by);
    return windows;
}

// A part of a window other than the moving ones, and what the user sees of
// it while those are away.
struct Behind {
    enum Kind { Caption, CloseBox, RunButton };
    std::size_t window;
    bool panel;
    Kind kind;
    QRect part;
    QRegion seen;
};

std::vector<Behind> SeenWithout(const std::vector<PlainWindow>& windows, const std::vector<std::size_t>& moving)
{
    std::vector<PlainWindow> without = windows;
    for (std::size_t m : moving)
        without[m].frame = QRect();
    std::vector<Behind> behind;
    for (std::size_t j = 0; j < windows.size(); ++j) {
        if (std::find(moving.begin(), moving.end(), j) != moving.end())
            continue;
        // What the user works with: the panels' parts, and those of the
        // result windows they work on.
        const bool panel = !windows[j].subWindow || windows[j].workedOn;
        auto add = [&](Behind::Kind kind, const QRect& part) {
            if (!part.isEmpty())
                behind.push_back({j, panel, kind, part, Seen(without, j, part)});
        };
        add(Behind::Caption, HoldArea(windows[j]));
        add(Behind::CloseBox, windows[j].closeBox);
        for (const QRect& b : windows[j].runButtons)
            add(Behind::RunButton, b);
    }
    return behind;
}

// The pixels of the panels' captions, close boxes and run buttons in sight
// without the moving windows that those cover where they stand in `there`,
// and of their own what the windows in front hide.
long long PanelPixelsCovered(const std::vector<PlainWindow>& there, const std::vector<std::size_t>& moving,
                             const std::vector<Behind>& behind)
{
    long long n = 0;
    for (const Behind& b : behind) {
        if (!b.panel || b.seen.isEmpty())
            continue;
        QRegion left = b.seen;
        for (std::size_t m : moving)
            if (m > b.window)
                left -= there[m].frame;
        n += PixelsOf(b.seen) - PixelsOf(left);
    }
    for (std::size_t m : moving) {
        if (there[m].subWindow)
            continue;
        std::vector<QRect> own{there[m].caption, there[m].closeBox};
        own.insert(own.end(), there[m].runButtons.begin(), there[m].runButtons.end());
        for (const QRect& part : own)
            if (!part.isEmpty())
                n += PixelsOf(QRegion(part.intersected(there[m].area))) - PixelsOf(Seen(there, m, part));
    }
    return n;
}

}  // namespace

bool CaptionHeld(const std::vector<PlainWindow>& windows, std::size_t which, const QRect& caption)
{
    const QRect c = caption.intersected(windows[which].area);
    if (c.isEmpty())
        return false;
    // The columns of the caption no window in front covers anywhere from
    // its top to its bottom.
    std::vector<std::pair<int, int>> blocked;
    for (std::size_t k = which + 1; k < windows.size(); ++k) {
        const QRect i = windows[k].frame.intersected(c);
        if (!i.isEmpty())
            blocked.emplace_back(i.left(), i.right());
    }
    std::sort(blocked.begin(), blocked.end());
    int from = c.left();
    int longest = 0;
    for (const auto& [l, r] : blocked) {
        longest = std::max(longest, l - from);
        from = std::max(from, r + 1);
    }
    longest = std::max(longest, c.right() + 1 - from);
    return longest >= c.height();
}

bool OwnInSight(const std::vector<PlainWindow>& windows, std::size_t which)
{
    const PlainWindow& w = windows[which];
    const auto pixels = [](const QRect& r) { return static_cast<long long>(r.width()) * r.height(); };
    if (!w.caption.isEmpty() && !CaptionHeld(windows, which, HoldArea(w)))
        return false;
    if (w.subWindow && !w.picture.isEmpty()) {
        if (!w.closeBox.isEmpty() && Seen(windows, which, w.closeBox) != QRegion(w.closeBox.intersected(w.area)))
            return false;
        return w.caption.isEmpty() || 2 * PixelsOf(Seen(windows, which, w.caption)) >= pixels(w.caption);
    }
    return w.closeBox.isEmpty() || !Seen(windows, which, w.closeBox).isEmpty();
}

double ShareInSight(const std::vector<PlainWindow>& windows, std::size_t which)
{
    const QRect& p = windows[which].picture;
    if (p.isEmpty())
        return 1.0;
    // Result windows cascade over one another and come forward at a click:
    // the windows of their own in front are what hide a picture.
    QRegion seen(p.intersected(windows[which].area));
    for (std::size_t k = which + 1; k < windows.size(); ++k)
        if (!windows[k].subWindow)
            seen -= windows[k].frame;
    return static_cast<double>(PixelsOf(seen)) / (static_cast<double>(p.width()) * p.height());
}

namespace {

// The search behind FreePlace and MostInSight: every corner where the
// moving windows keep what the user has (as FreePlace says), each offered
// to `take` with the windows moved there; `take` says when to stop.
void EachPlaceKeepingAll(const std::vector<PlainWindow>& windows, std::size_t placed, const std::vector<QRect>& keepOff,
                         std::optional<std::size_t> with,
                         const std::function<bool(const QPoint&, const std::vector<PlainWindow>&)>& take)
{
    // The windows that move: the one placed, and the one that goes with it
    // where it goes (kept where it stands from it).
    std::vector<std::size_t> moving{placed};
    if (with && *with != placed)
        moving.push_back(*with);
    const QPoint offset = with ? windows[*with].frame.topLeft() - windows[placed].frame.topLeft() : QPoint();
    // What the user sees now: the fresh pictures' shares, and the pixels of
    // the panels' captions, close boxes and run buttons the moving windows
    // cover.
    const std::vector<Behind> behind = SeenWithout(windows, moving);
    std::vector<double> shareNow(windows.size(), 1.0);
    for (std::size_t j = 0; j < windows.size(); ++j)
        if (windows[j].fresh)
            shareNow[j] = ShareInSight(windows, j);
    const long long coveredNow = PanelPixelsCovered(windows, moving, behind);
    // Which captions the user has a hold of without them.
    std::vector<PlainWindow> without = windows;
    for (std::size_t m : moving)
        without[m].frame = QRect();
    std::vector<bool> heldWithout;
    for (const Behind& b : behind)
        heldWithout.push_back(b.kind == Behind::Caption && CaptionHeld(without, b.window, b.part));

    EachCorner(windows, placed, keepOff, [&](const QPoint& at) {
        std::vector<PlainWindow> there = MovedTo(windows, placed, at);
        if (with && *with != placed)
            there = MovedTo(there, *with, at + offset);
        for (std::size_t m : moving) {
            const PlainWindow& w = there[m];
            const bool fits = w.frame.width() <= w.area.width() && w.frame.height() <= w.area.height();
            if (!fits || !w.area.contains(w.frame))
                return false;
            for (const QRect& k : keepOff)
                if (w.frame.intersects(k))
                    return false;
        }
        // No window of its own over a picture it works on, where either
        // is one that moves.
        for (std::size_t j = 0; j < there.size(); ++j) {
            const bool moved = std::find(moving.begin(), moving.end(), j) != moving.end();
            for (std::size_t n = 0; n < there[j].serves.size(); ++n) {
                const QRect& was = windows[j].serves[n];
                const bool shownByMoving = std::any_of(moving.begin(), moving.end(), [&](std::size_t m) {
                    const QRect& shows = windows[m].picture.isEmpty() ? windows[m].frame : windows[m].picture;
                    return m != j && shows.contains(was.center());
                });
                if ((moved || shownByMoving) && there[j].frame.intersects(there[j].serves[n]))
                    return false;
            }
        }
        // Nothing in sight without them gone under them and the windows in
        // front of it: a caption keeps a hold, a close box and a run button
        // some of it.
        for (const Behind& b : behind) {
            if (b.seen.isEmpty())
                continue;
            if (b.kind == Behind::Caption) {
                if (heldWithout[static_cast<std::size_t>(&b - behind.data())] && !CaptionHeld(there, b.window, b.part))
                    return false;
                continue;
            }
            QRegion left = b.seen;
            for (std::size_t m : moving)
                if (m > b.window)
                    left -= there[m].frame;
            if (left.isEmpty())
                return false;
        }
        for (std::size_t m : moving) {
            if (!OwnInSight(there, m))
                return false;
            // Its caption's title and close box out of a window that comes
            // forward of its own.
            for (std::size_t j = 0; j < there.size(); ++j)
                if (j != m && there[j].comesForward && there[m].subWindow &&
                    (there[j].frame.intersects(there[m].closeBox) || there[j].frame.intersects(HoldArea(there[m]))))
                    return false;
        }
        if (PanelPixelsCovered(there, moving, behind) > coveredNow)
            return false;
        for (std::size_t j = 0; j < there.size(); ++j)
            if (there[j].fresh && j != placed && ShareInSight(there, j) < std::min(0.75, shareNow[j]) - 1e-9)
                return false;
        return take(at, there);
    });
}

}  // namespace

std::optional<QPoint> FreePlace(const std::vector<PlainWindow>& windows, std::size_t placed,
                                const std::vector<QRect>& keepOff, std::optional<std::size_t> with,
                                std::optional<PictureShown> shown)
{
    const double ownNow = windows[placed].fresh ? ShareInSight(windows, placed) : 0.0;
    std::optional<QPoint> found;
    EachPlaceKeepingAll(windows, placed, keepOff, with, [&](const QPoint& at, const std::vector<PlainWindow>& there) {
        if (there[placed].fresh && ShareInSight(there, placed) < std::min(0.75, ownNow) - 1e-9)
            return false;
        if (shown && ShareInSight(there, shown->picture) < shown->share - 1e-9)
            return false;
        found = at;
        return true;
    });
    return found;
}

std::pair<std::optional<QPoint>, double> MostInSight(const std::vector<PlainWindow>& windows, std::size_t placed,
                                                     const std::vector<QRect>& keepOff)
{
    std::pair<std::optional<QPoint>, double> most{std::nullopt, -1.0};
    EachPlaceKeepingAll(windows, placed, keepOff, std::nullopt,
                        [&](const QPoint& at, const std::vector<PlainWindow>& there) {
                            const double share = ShareInSight(there, placed);
                            if (share > most.second)
                                most = {at, share};
                            return false;
                        });
    return most;
}

bool KeptPlace(const QRect& was, const QRect& now, const QRect& area)
{
    // Along one axis: the start and end before, the start and length now,
    // the area from `low` to `high`.
    const auto kept = [](int start, int end, int at, int length, int low, int high) {
        if (at == start || at + length - 1 == end)
            return true;
        // Moved in by the least from where its start or its end was kept.
        const int last = std::max(low, high + 1 - length);
        return at == std::clamp(start, low, last) || at == std::clamp(end + 1 - length, low, last);
    };
    return kept(was.left(), was.right(), now.left(), now.width(), area.left(), area.right()) &&
           kept(was.top(), was.bottom(), now.top(), now.height(), area.top(), area.bottom());
}

}  // namespace orvane::test::wm
