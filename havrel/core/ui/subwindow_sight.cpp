#include "havrel/core/ui/subwindow_sight.h"

#include <QRegion>
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <tuple>
#include <utility>

#include "havrel/core/ui/grid_search.h"

namespace {

long long AreaOf(const QRect& r) { return r.isEmpty() ? 0 : static_cast<long long>(r.width()) * r.height(); }

long long HiddenBy(const QRect& r, const std::vector<QRect>& covers)
{
    long long sum = 0;
    for (const QRect& c : covers)
        sum += AreaOf(r.intersected(c));
    return sum;
}

// The bounding box of what shows of `r` inside `area` past `covers`;
// invalid when nothing does.
QRect ShowingOf(const QRect& r, const QRect& area, const std::vector<QRect>& covers,
                std::vector<QRect>* parts = nullptr)
{
    const QRect inside = r.intersected(area);
    if (inside.isEmpty())
        return QRect();
    QRegion left(inside);
    for (const QRect& c : covers)
        if (c.intersects(inside))
            left -= QRegion(c);
    if (parts)
        parts->assign(left.begin(), left.end());
    return left.isEmpty() ? QRect() : left.boundingRect();
}

// The part of a caption a user takes hold of it by: clear of the icon at
// its left end and of the boxes at its right end.
QRect GripOf(const QRect& caption)
{
    const QRect grip = caption.adjusted(24, 0, -80, 0);
    return grip.width() > 0 ? grip : QRect();
}

// Whether `r` leaves less of a caption that shows (its parts in sight,
// `parts`) than a user can find and take hold of.
bool LeavesASliver(const QRect& r, const std::vector<QRect>& parts)
{
    constexpr int kSliver = 48;
    int left = 0;
    bool over = false;
    for (const QRect& part : parts) {
        if (!r.intersects(part)) {
            left += part.width();
            continue;
        }
        over = true;
        if (r.top() > part.top() || r.bottom() < part.bottom()) {
            left += part.width();
            continue;
        }
        left += std::max(0, r.left() - part.left()) + std::max(0, part.right() - r.right());
    }
    return over && left < kSliver;
}

bool SameSpot(const QPoint& a, const QPoint& b)
{
    return std::abs(a.x() - b.x()) < kOneSpot && std::abs(a.y() - b.y()) < kOneSpot;
}

long long DistanceBetween(const QPoint& a, const QPoint& b)
{
    return static_cast<long long>(std::abs(a.x() - b.x())) + std::abs(a.y() - b.y());
}

// The first place, in row order on a grid of `grid` pixels where a frame
// of `size` lies whole in `area` (its far edges included), whose cost
// (`costAt`) is less than `best`, and less than that of every other place:
// `at` and `best` become its own. Where none is less, both stay.
template <class Cost, class F>
void LeastPlace(const QRect& area, QSize size, int grid, F costAt, QPoint& at, Cost& best)
{
    const std::vector<int> xs =
        GridSteps(area.left(), std::max(area.left(), area.right() + 1 - size.width()), grid);
    const std::vector<int> ys =
        GridSteps(area.top(), std::max(area.top(), area.bottom() + 1 - size.height()), grid);
    std::vector<std::optional<std::pair<QPoint, Cost>>> found(RowParts(ys.size()));
    ForRowParts(ys.size(), [&](std::size_t part, std::size_t begin, std::size_t end) {
        std::optional<std::pair<QPoint, Cost>> least;
        for (std::size_t i = begin; i < end; ++i)
            for (int x : xs) {
                const QPoint p(x, ys[i]);
                Cost c = costAt(p);
                if (!least || c < least->second)
                    least.emplace(p, std::move(c));
            }
        found[part] = std::move(least);
    });
    for (const auto& f : found)
        if (f && f->second < best) {
            best = f->second;
            at = f->first;
        }
}

} // namespace

SubWindowSight SightAt(const QRect& frame, int captionHeight, const QRect& boxFromRight)
{
    SubWindowSight s;
    s.frame = frame;
    s.caption = QRect(frame.topLeft(), QSize(frame.width(), std::min(captionHeight, frame.height())));
    if (boxFromRight.isValid())
        s.closeBox = boxFromRight.translated(frame.right() + 1, frame.top());
    return s;
}

bool SubWindowSightCost::operator<(const SubWindowSightCost& o) const
{
    return std::tie(broken, poorly, touched, distance) < std::tie(o.broken, o.poorly, o.touched, o.distance);
}

bool WhollyCovered(const QRect& target, const std::vector<QRect>& covers)
{
    if (target.isEmpty())
        return false;
    std::vector<QRect> over;
    for (const QRect& c : covers) {
        const QRect i = c.intersected(target);
        if (i == target)
            return true;
        if (!i.isEmpty())
            over.push_back(i);
    }
    if (over.empty())
        return false;
    // Slab by slab from left to right: each must be covered top to bottom.
    std::vector<int> xs{target.left(), target.right() + 1};
    for (const QRect& c : over) {
        xs.push_back(c.left());
        xs.push_back(c.right() + 1);
    }
    std::sort(xs.begin(), xs.end());
    xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
    std::vector<std::pair<int, int>> spans;
    for (std::size_t k = 0; k + 1 < xs.size(); ++k) {
        const int x0 = xs[k], x1 = xs[k + 1];
        if (x0 < target.left() || x1 > target.right() + 1)
            continue;
        spans.clear();
        for (const QRect& c : over)
            if (c.left() <= x0 && c.right() + 1 >= x1)
                spans.emplace_back(c.top(), c.bottom() + 1);
        std::sort(spans.begin(), spans.end());
        int reached = target.top();
        for (const auto& [top, bottom] : spans) {
            if (top > reached)
                break;
            reached = std::max(reached, bottom);
        }
        if (reached < target.bottom() + 1)
            return false;
    }
    return true;
}

SubWindowSightScene::SubWindowSightScene(const QRect& area, const std::vector<SubWindowSight>& below,
                                         const std::vector<QRect>& panels)
    : area_(area), below_(below), panels_(panels)
{
    Refresh();
}

void SubWindowSightScene::Refresh()
{
    shown_.clear();
    for (std::size_t i = 0; i < below_.size(); ++i) {
        std::vector<QRect> covers = panels_;
        for (std::size_t j = i + 1; j < below_.size(); ++j)
            covers.push_back(below_[j].frame);
        const SubWindowSight& s = below_[i];
        Shown shown;
        shown.frame = s.frame;
        shown.icon = s.icon;
        shown.caption = ShowingOf(s.caption, area_, covers, &shown.captionParts);
        // The close box counts once the caption shows at all.
        if (shown.caption.isValid() && s.closeBox.isValid())
            shown.closeBox = ShowingOf(s.closeBox, area_, covers);
        if (!s.icon) {
            const QRect grip = GripOf(s.caption);
            if (grip.isValid())
                shown.grip = ShowingOf(grip, area_, covers);
        }
        shown_.push_back(shown);
    }
}

void SubWindowSightScene::Add(const SubWindowSight& w)
{
    below_.push_back(w);
    Refresh();
}

SubWindowSightCost SubWindowSightScene::Cost(const SubWindowSight& w, const QPoint& preferred) const
{
    SubWindowSightCost cost;
    const QRect& r = w.frame;
    if (!area_.contains(r))
        ++cost.broken;
    for (const Shown& s : shown_) {
        if (!s.icon && SameSpot(s.frame.topLeft(), r.topLeft()))
            ++cost.broken;
        if (s.caption.isValid() && r.contains(s.caption))
            ++cost.broken;
        else if (s.closeBox.isValid() && r.contains(s.closeBox))
            ++cost.broken;
        else if (s.closeBox.isValid() && r.intersects(s.closeBox))
            ++cost.touched;
        // A caption left with no more than a sliver in sight is as good
        // as lost to the next window that comes over it.
        if (s.caption.isValid() && !r.contains(s.caption)) {
            if (s.grip.isValid() && r.contains(s.grip))
                ++cost.poorly;
            else if (LeavesASliver(r, s.captionParts))
                ++cost.poorly;
        }
    }
    for (const QRect& p : panels_)
        if (SameSpot(p.topLeft(), r.topLeft()))
            ++cost.broken;
    const QRect caption = w.caption.intersected(area_);
    if (caption.isEmpty() || WhollyCovered(caption, panels_))
        ++cost.broken;
    else if (w.closeBox.isValid() && WhollyCovered(w.closeBox, panels_))
        ++cost.broken;
    if (2 * HiddenBy(caption, panels_) > AreaOf(caption))
        ++cost.poorly;
    if (w.closeBox.isValid() &&
        std::any_of(panels_.begin(), panels_.end(), [&w](const QRect& p) { return p.intersects(w.closeBox); }))
        ++cost.poorly;
    if (4 * HiddenBy(r, panels_) > AreaOf(r))
        ++cost.touched;
    cost.distance = DistanceBetween(r.topLeft(), preferred);
    return cost;
}

QRect SubWindowInSight(const QRect& spot, const QPoint& preferred, const SubWindowSightScene& scene,
                       int captionHeight, const QRect& boxFromRight, int grid)
{
    const QRect& area = scene.Area();
    if (area.isEmpty())
        return spot;
    auto costAt = [&](const QPoint& p) {
        return scene.Cost(SightAt(QRect(p, spot.size()), captionHeight, boxFromRight), preferred);
    };
    SubWindowSightCost best = costAt(spot.topLeft());
    if (best.Clean())
        return spot;
    QPoint at = spot.topLeft();
    auto consider = [&](const QPoint& p) {
        const SubWindowSightCost c = costAt(p);
        if (c < best) {
            best = c;
            at = p;
        }
    };
    // The layout's next step itself, where it lies off the grid.
    consider(QPoint(std::clamp(preferred.x(), area.left(), std::max(area.left(), area.right() + 1 - spot.width())),
                    std::clamp(preferred.y(), area.top(), std::max(area.top(), area.bottom() + 1 - spot.height()))));
    LeastPlace(area, spot.size(), grid, costAt, at, best);
    return QRect(at, spot.size());
}

QPoint LayoutInSightOrigin(const QPoint& preferred, const std::function<std::vector<QRect>(QPoint)>& layout,
                           const SubWindowSightScene& scene, int captionHeight, const QRect& boxFromRight, int grid)
{
    const QRect& area = scene.Area();
    if (area.isEmpty() || !layout)
        return preferred;
    // The layout's windows among one another: each opens above the ones
    // before it, so it must leave their captions and close boxes showing.
    auto costAt = [&](const QPoint& origin) {
        SubWindowSightCost sum;
        std::vector<SubWindowSight> placed;
        for (const QRect& r : layout(origin)) {
            const SubWindowSight w = SightAt(r, captionHeight, boxFromRight);
            const SubWindowSightCost c = scene.Cost(w, preferred);
            sum.broken += c.broken;
            sum.poorly += c.poorly;
            sum.touched += c.touched;
            for (const SubWindowSight& e : placed) {
                if (SameSpot(e.frame.topLeft(), r.topLeft()) || r.contains(e.caption) ||
                    (e.closeBox.isValid() && r.contains(e.closeBox)))
                    ++sum.broken;
                else if (e.closeBox.isValid() && r.intersects(e.closeBox))
                    ++sum.touched;
            }
            placed.push_back(w);
        }
        sum.distance = DistanceBetween(origin, preferred);
        return sum;
    };
    QPoint at = preferred;
    SubWindowSightCost best = costAt(preferred);
    if (best.broken == 0 && best.poorly == 0 && best.touched == 0)
        return preferred;
    LeastPlace(area, QSize(1, 1), grid, costAt, at, best);
    return at;
}
