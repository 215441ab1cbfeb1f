/*
 * Checks and searches window positions so that a returning window hides no caption or close box
 * that is still in sight. PartsShowing works out, once per scene, what of each behind window's
 * parts the windows above it leave showing. Keeps tests one frame against the scene and those
 * rectangles, and InSightSpot tries every grid position through Keeps.
 */
#include "havrel/core/ui/restored_place.h"

#include <QRegion>
#include <algorithm>
#include <cstdlib>
#include <limits>

namespace {

// What shows of each part of the windows behind, as its bounding rectangle
// (a rectangle covers all of a region just when it covers its bounding
// rectangle); parts wholly covered already are left out.
std::vector<QRect> PartsShowing(const SightScene& scene)
{
    std::vector<QRect> showing;
    for (std::size_t i = 0; i < scene.behind.size(); ++i)
        for (const QRect& part : scene.behind[i].parts) {
            QRegion left(part);
            // Only windows later in behind lie above window i, since the list runs bottom first.
            for (std::size_t j = i + 1; j < scene.behind.size() && !left.isEmpty(); ++j)
                left -= QRegion(scene.behind[j].frame);
            for (const QRect& f : scene.inFront) {
                if (left.isEmpty())
                    break;
                left -= QRegion(f);
            }
            if (!left.isEmpty())
                showing.push_back(left.boundingRect());
        }
    return showing;
}

bool Keeps(const SightScene& scene, const std::vector<QRect>& showing, const QRect& frame,
           const std::vector<QRect>& ownParts, bool keepClearToo)
{
    if (!scene.area.contains(frame))
        return false;
    if (keepClearToo &&
        std::any_of(scene.keepClear.begin(), scene.keepClear.end(), [&](const QRect& r) { return r.intersects(frame); }))
        return false;
    auto atSpot = [&](const QRect& f) {
        // Example with spot 8: corners at (100, 50) and (107, 43) differ by 7 each way and count
        // as one spot, while (108, 50) does not.
        return std::abs(f.x() - frame.x()) < scene.spot && std::abs(f.y() - frame.y()) < scene.spot;
    };
    if (std::any_of(scene.behind.begin(), scene.behind.end(), [&](const SightScene::Shown& s) { return atSpot(s.frame); }) ||
        std::any_of(scene.inFront.begin(), scene.inFront.end(), atSpot))
        return false;
    // This window comes in front of every behind window, so covering the whole bounding rectangle
    // of a showing part hides that part entirely.
    if (std::any_of(showing.begin(), showing.end(), [&](const QRect& r) { return frame.contains(r); }))
        return false;
    for (const QRect& own : ownParts) {
        const QRect part = own.translated(frame.topLeft());
        QRegion left(part);
        for (const QRect& f : scene.inFront)
            if (f.intersects(part))
                left -= QRegion(f);
        if (left.isEmpty())
            return false;
    }
    return true;
}

} // namespace

bool KeepsAllInSight(const SightScene& scene, const QRect& frame, const std::vector<QRect>& ownParts, bool keepClearToo)
{
    return Keeps(scene, PartsShowing(scene), frame, ownParts, keepClearToo);
}

QRect InSightSpot(const SightScene& scene, QSize size, const std::vector<QRect>& ownParts, QPoint preferred, int grid)
{
    const QRect& a = scene.area;
    if (grid < 1 || size.width() > a.width() || size.height() > a.height())
        return {};
    const std::vector<QRect> showing = PartsShowing(scene);
    // The grid from the area's top-left corner, and its far edges.
    auto steps = [grid](int from, int to) {
        std::vector<int> at;
        for (int v = from; v < to; v += grid)
            at.push_back(v);
        at.push_back(to);
        return at;
    };
    // Example: for an area spanning x 0..99, a width of 30 and a grid of 40 give xs 0, 40 and 70;
    // the far edge is added so the window can stand flush right. A width of 100 gives xs 0 alone.
    const std::vector<int> xs = steps(a.left(), a.right() + 1 - size.width());
    const std::vector<int> ys = steps(a.top(), a.bottom() + 1 - size.height());
    // The first pass honours keepClear. The second pass runs only when keepClear is non-empty, and
    // lets the window cover keepClear when no clear place exists.
    for (bool keepClearToo : {true, false}) {
        QRect best;
        long long bestDistance = std::numeric_limits<long long>::max();
        for (int y : ys)
            for (int x : xs) {
                const long long dx = x - preferred.x(), dy = y - preferred.y();
                const long long d = dx * dx + dy * dy;
                // Positions no nearer than the best so far are skipped before the costlier Keeps
                // test. On a tie, the first one found (topmost, then leftmost) is kept.
                if (d >= bestDistance)
                    continue;
                const QRect r(QPoint(x, y), size);
                if (Keeps(scene, showing, r, ownParts, keepClearToo)) {
                    best = r;
                    bestDistance = d;
                }
            }
        if (best.isValid())
            return best;
        if (scene.keepClear.empty())
            break;
    }
    return {};
}
