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

// Every corner on the grid where windows[placed] lies whole in its area,
// row by row, until `stop` says so.
void EachCorner(const PlainWindow& w, const std::function<bool(const QPoint&)>& stop)
{
    const QRect& a = w.area;
    const QSize s = w.frame.size();
    if (s.isEmpty() || s.width() > a.width() || s.height() > a.height())
        return;
    auto steps = [](int from, int last) {
        std::vector<int> at;
        for (int v = from; v < last; v += kPlaceGrid)
            at.push_back(v);
        at.push_back(last);
        return at;
    };
    for (int y : steps(a.top(), a.bottom() + 1 - s.height()))
        for (int x : steps(a.left(), a.right() + 1 - s.width()))
            if (stop(QPoint(x, y)))
                return;
}

bool AtAnotherSpot(const std::vector<PlainWindow>& windows, std::size_t placed, const QPoint& at)
{
    if (!windows[placed].spot)
        return false;
    for (std::size_t j = 0; j < windows.size(); ++j)
        if (j != placed && windows[j].spot && std::abs(windows[j].frame.x() - at.x()) < kSameSpot &&
            std::abs(windows[j].frame.y() - at.y()) < kSameSpot)
            return true;
    return false;
}

// The windows with windows[placed] moved to `at`.
std::vector<PlainWindow> MovedTo(std::vector<PlainWindow> windows, std::size_t placed, const QPoint& at)
{
    PlainWindow& w = windows[placed];
    const QPoint by = at - w.frame.topLeft();
    for (QRect* r : {&w.frame, &w.caption, &w.closeBox, &w.picture})
        if (!r->isEmpty())
            r->translate(by);
    return windows;
}

// What the user sees of each caption and close box of the windows other
// than `moving` while those are away.
struct Behind {
    std::size_t window;
    bool panel;
    QRegion seen;
    bool caption = false;  // else the close box
};

std::vector<Behind> SeenWithout(const std::vector<PlainWindow>& windows, const std::vector<std::size_t>& moving)
{
    std::vector<PlainWindow> without = windows;
    for (std::size_t m : moving)
        without[m].frame = QRect();
    std::vector<Behind> behind;
    for (std::size_t j = 0; j < windows.size(); ++j)
        if (std::find(moving.begin(), moving.end(), j) == moving.end())
            for (const bool caption : {true, false}) {
                const QRect& part = caption ? windows[j].caption : windows[j].closeBox;
                if (!part.isEmpty())
                    behind.push_back({j, !windows[j].subWindow, Seen(without, j, part), caption});
            }
    return behind;
}

// How many of the panels' captions and close boxes in sight without the
// moving windows those come over where they stand in `there`, and of their
// own (a panel's) the windows in front hide.
int PanelPartsTouched(const std::vector<PlainWindow>& there, const std::vector<std::size_t>& moving,
                      const std::vector<Behind>& behind)
{
    // A caption left with less than a grip in sight (120 pixels of its
    // width) counts twice, as a close box covered whole does: the user can
    // no longer take hold of the panel, or close it.
    constexpr long long kGrip = 120;
    int n = 0;
    for (const Behind& b : behind) {
        if (!b.panel || b.seen.isEmpty())
            continue;
        QRegion left = b.seen;
        bool touched = false;
        for (std::size_t m : moving)
            if (m > b.window && b.seen.intersects(there[m].frame)) {
                touched = true;
                left -= there[m].frame;
            }
        if (!touched)
            continue;
        const long long height = std::max(1, there[b.window].caption.height());
        n += b.caption ? (PixelsOf(left) < kGrip * height ? 2 : 1) : (left.isEmpty() ? 2 : 1);
    }
    for (std::size_t m : moving)
        if (!there[m].subWindow)
            for (const QRect& part : {there[m].caption, there[m].closeBox})
                if (!part.isEmpty() && Seen(there, m, part) != QRegion(part.intersected(there[m].area)))
                    ++n;
    return n;
}

}  // namespace

bool OwnInSight(const std::vector<PlainWindow>& windows, std::size_t which)
{
    const PlainWindow& w = windows[which];
    const auto pixels = [](const QRect& r) { return static_cast<long long>(r.width()) * r.height(); };
    if (w.subWindow && !w.picture.isEmpty()) {
        if (!w.closeBox.isEmpty() && Seen(windows, which, w.closeBox) != QRegion(w.closeBox.intersected(w.area)))
            return false;
        return w.caption.isEmpty() || 2 * PixelsOf(Seen(windows, which, w.caption)) >= pixels(w.caption);
    }
    for (const QRect& own : {w.caption, w.closeBox})
        if (!own.isEmpty() && Seen(windows, which, own).isEmpty())
            return false;
    return true;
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

std::optional<QPoint> FreePlace(const std::vector<PlainWindow>& windows, std::size_t placed,
                                const std::vector<QRect>& keepOff, std::optional<std::size_t> with)
{
    // The windows that move: the one placed, and the one that goes with it
    // where it goes (kept where it stands beside it).
    std::vector<std::size_t> moving{placed};
    if (with && *with != placed)
        moving.push_back(*with);
    const QPoint offset = with ? windows[*with].frame.topLeft() - windows[placed].frame.topLeft() : QPoint();
    // What the user sees now: the fresh pictures' shares, and the panels'
    // captions and close boxes the moving windows come over.
    const std::vector<Behind> behind = SeenWithout(windows, moving);
    std::vector<double> shareNow(windows.size(), 1.0);
    for (std::size_t j = 0; j < windows.size(); ++j)
        if (windows[j].fresh)
            shareNow[j] = ShareInSight(windows, j);
    const int touchedNow = PanelPartsTouched(windows, moving, behind);

    std::optional<QPoint> found;
    EachCorner(windows[placed], [&](const QPoint& at) {
        std::vector<PlainWindow> there = MovedTo(windows, placed, at);
        if (with && *with != placed)
            there = MovedTo(there, *with, at + offset);
        for (std::size_t m : moving) {
            const PlainWindow& w = there[m];
            const bool fits = w.frame.width() <= w.area.width() && w.frame.height() <= w.area.height();
            if (!fits || !w.area.contains(w.frame) || AtAnotherSpot(there, m, w.frame.topLeft()))
                return false;
            for (const QRect& k : keepOff)
                if (w.frame.intersects(k))
                    return false;
        }
        // Nothing in sight without them gone under them and the windows in
        // front of it.
        for (const Behind& b : behind) {
            if (b.seen.isEmpty())
                continue;
            QRegion left = b.seen;
            for (std::size_t m : moving)
                if (m > b.window)
                    left -= there[m].frame;
            if (left.isEmpty())
                return false;
        }
        for (std::size_t m : moving)
            if (!OwnInSight(there, m))
                return false;
        if (PanelPartsTouched(there, moving, behind) > touchedNow)
            return false;
        for (std::size_t j = 0; j < there.size(); ++j)
            if (there[j].fresh && ShareInSight(there, j) < std::min(0.75, shareNow[j]) - 1e-9)
                return false;
        found = at;
        return true;
    });
    return found;
}

std::pair<std::optional<QPoint>, double> MostInSight(const std::vector<PlainWindow>& windows, std::size_t placed)
{
    std::pair<std::optional<QPoint>, double> most{std::nullopt, -1.0};
    EachCorner(windows[placed], [&](const QPoint& at) {
        if (AtAnotherSpot(windows, placed, at))
            return false;
        const std::vector<PlainWindow> there = MovedTo(windows, placed, at);
        if (!OwnInSight(there, placed))
            return false;
        const double share = ShareInSight(there, placed);
        if (share > most.second)
            most = {at, share};
        return false;
    });
    return most;
}

}  // namespace orvane::test::wm
