#include "havrel/core/ui/sight_scene.h"

#include "havrel/core/ui/grid_search.h"

#include <QRegion>
#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <utility>

namespace {

long long AreaOf(const QRect& r) { return r.isEmpty() ? 0 : static_cast<long long>(r.width()) * r.height(); }

// How much of a caption (its width beside its buttons) the user needs in
// sight to take hold of it.
constexpr long long kGrip = 120;

// Whether of a caption `whole` in sight as `pieces` (the bands of a region)
// a piece as wide as the caption is high shows from its top to its bottom,
// `frame` over it: a hold for the user.
bool HoldLeft(const std::vector<QRect>& pieces, const QRect& frame, const QRect& whole)
{
    if (pieces.empty())
        return false;
    std::map<std::pair<int, int>, std::vector<std::pair<int, int>>> bands;
    for (const QRect& p : pieces)
        bands[{p.top(), p.bottom()}].emplace_back(p.left(), p.right());
    // Every row of the caption in some band, else a row is gone whole.
    const int top = whole.top();
    int row = top;
    for (const auto& [rows, spans] : bands) {
        if (rows.first != row)
            return false;
        row = rows.second + 1;
    }
    if (row != whole.bottom() + 1)
        return false;
    const int height = whole.height();
    // The columns in sight in every row, less the frame where it comes over
    // any of the rows.
    std::vector<std::pair<int, int>> open = bands.begin()->second;
    for (const auto& [rows, spans] : bands) {
        std::vector<std::pair<int, int>> both;
        for (const auto& [a0, a1] : open)
            for (const auto& [b0, b1] : spans)
                if (std::max(a0, b0) <= std::min(a1, b1))
                    both.emplace_back(std::max(a0, b0), std::min(a1, b1));
        open.swap(both);
    }
    const bool over = !frame.isEmpty() && frame.top() < row && frame.bottom() >= top;
    for (const auto& [l, rr] : open) {
        if (over && frame.left() <= rr && frame.right() >= l) {
            if (frame.left() - l >= height || rr - frame.right() >= height)
                return true;
            continue;
        }
        if (rr + 1 - l >= height)
            return true;
    }
    return false;
}

// The part of a caption the user takes hold of: between the window's icon
// at its left end and its boxes (minimise, maximise, close) at its right,
// each about as wide as the caption is high; a caption too short for that,
// whole.
QRect TitleOf(const QRect& caption)
{
    const int h = caption.height();
    const QRect title = caption.adjusted(h, 0, -3 * h, 0);
    return title.width() >= h ? title : caption;
}

} // namespace

// What shows of a window's caption and close box before the placed window
// comes: the pieces in sight.
struct SightJudge::Shown {
    bool panel = false;
    std::vector<QRect> caption;
    std::vector<QRect> closeBox;
    // What shows of the caption between its icon and its boxes, and
    // whether the user has a hold of it there before the placed window
    // comes.
    std::vector<QRect> title;
    QRect titleRect;
    bool held = false;
    // Each working part: the pieces of it in sight.
    std::vector<std::vector<QRect>> work;
    QRect frame;
    bool icon = false;
};

// A picture just asked for: what of it the windows of their own there hide
// already.
struct SightJudge::Asked {
    QRect picture;
    std::vector<QRect> hidden;
    long long already = 0;
};

// The pixels of the area hidden by the windows that stay in front: how much
// of any rectangle they hide, in the time of two binary searches. The edges
// of the hidden rectangles cut the area into cells each wholly hidden or
// wholly open; the sums are kept at the cells' corners, so the map takes
// memory for the rectangles in front, not for the pixels of the area.
class SightJudge::OpenMap {
public:
    OpenMap(const QRect& area, const QRegion& hidden) : area_(area)
    {
        if (area.isEmpty())
            return;
        const QRegion inside = hidden.intersected(area);
        xs_ = {area.left(), area.left() + area.width()};
        ys_ = {area.top(), area.top() + area.height()};
        for (const QRect& r : inside) {
            xs_.push_back(r.left());
            xs_.push_back(r.left() + r.width());
            ys_.push_back(r.top());
            ys_.push_back(r.top() + r.height());
        }
        for (std::vector<int>* edges : {&xs_, &ys_}) {
            std::sort(edges->begin(), edges->end());
            edges->erase(std::unique(edges->begin(), edges->end()), edges->end());
        }
        const std::size_t nx = xs_.size() - 1, ny = ys_.size() - 1;
        cols_ = nx + 1;
        hiddenCell_.assign(nx * ny, 0);
        for (const QRect& r : inside) {
            const std::size_t i0 = Index(xs_, r.left()), i1 = Index(xs_, r.left() + r.width());
            const std::size_t j0 = Index(ys_, r.top()), j1 = Index(ys_, r.top() + r.height());
            for (std::size_t j = j0; j < j1; ++j)
                for (std::size_t i = i0; i < i1; ++i)
                    hiddenCell_[j * nx + i] = 1;
        }
        // At corner (i, j): the hidden area left of and above it, the hidden
        // height of column i above it and the hidden width of row j left of
        // it.
        sums_.assign(cols_ * (ny + 1), 0);
        heights_.assign(cols_ * (ny + 1), 0);
        widths_.assign(cols_ * (ny + 1), 0);
        for (std::size_t j = 0; j < ny; ++j)
            for (std::size_t i = 0; i < nx; ++i) {
                const long long w = xs_[i + 1] - xs_[i], h = ys_[j + 1] - ys_[j];
                const long long cell = hiddenCell_[j * nx + i];
                Corner(sums_, i + 1, j + 1) =
                    Corner(sums_, i, j + 1) + Corner(sums_, i + 1, j) - Corner(sums_, i, j) + cell * w * h;
                Corner(heights_, i, j + 1) = Corner(heights_, i, j) + cell * h;
                Corner(widths_, i + 1, j) = Corner(widths_, i, j) + cell * w;
            }
    }

    // How much of `r` is hidden; what lies outside the area counts hidden.
    long long Hidden(const QRect& r) const
    {
        if (r.isEmpty())
            return 0;
        const QRect in = r.intersected(area_);
        long long hidden = AreaOf(r) - AreaOf(in);
        if (in.isEmpty())
            return hidden;
        const int x0 = in.left(), y0 = in.top(), x1 = x0 + in.width(), y1 = y0 + in.height();
        return hidden + Sum(x1, y1) - Sum(x0, y1) - Sum(x1, y0) + Sum(x0, y0);
    }

private:
    // The last edge at or before `v`, never the last edge of all (a cell
    // begins there).
    static std::size_t Index(const std::vector<int>& edges, int v)
    {
        const auto at = std::upper_bound(edges.begin(), edges.end(), v);
        const std::size_t i = at == edges.begin() ? 0 : static_cast<std::size_t>(at - edges.begin()) - 1;
        return std::min(i, edges.size() - 1);
    }
    long long& Corner(std::vector<long long>& t, std::size_t i, std::size_t j) { return t[j * cols_ + i]; }
    long long Corner(const std::vector<long long>& t, std::size_t i, std::size_t j) const { return t[j * cols_ + i]; }
    // The hidden area of the area's part left of x and above y.
    long long Sum(int x, int y) const
    {
        const std::size_t nx = xs_.size() - 1, ny = ys_.size() - 1;
        const std::size_t i = std::min(Index(xs_, x), nx - 1), j = std::min(Index(ys_, y), ny - 1);
        const long long dx = x - xs_[i], dy = y - ys_[j];
        return Corner(sums_, i, j) + dx * Corner(heights_, i, j) + dy * Corner(widths_, i, j) +
               dx * dy * hiddenCell_[j * nx + i];
    }
    QRect area_;
    std::vector<int> xs_, ys_;
    std::size_t cols_ = 0;
    std::vector<unsigned char> hiddenCell_;
    std::vector<long long> sums_, heights_, widths_;
};

SightJudge::SightJudge(SightScene scene, PlacedWindow placed) : scene_(std::move(scene)), placed_(std::move(placed))
{
    const std::vector<SeenWindow>& stacked = scene_.stacked;
    QRegion front;
    for (std::size_t i = 0; i < stacked.size(); ++i) {
        const SeenWindow& s = stacked[i];
        if (s.staysInFront) {
            front += s.clip.isEmpty() ? s.frame : s.frame.intersected(s.clip);
            continue;
        }
        auto left = [&](const QRect& part) {
            std::vector<QRect> pieces;
            if (part.isEmpty())
                return pieces;
            QRegion region(s.clip.isEmpty() ? part : part.intersected(s.clip));
            for (std::size_t k = i + 1; k < stacked.size() && !region.isEmpty(); ++k) {
                const SeenWindow& over = stacked[k];
                // The window itself as it may come forward hides none of
                // its own parts.
                if (over.staysInFront && over.frame == s.frame && over.panel == s.panel)
                    continue;
                region -= over.clip.isEmpty() ? over.frame : over.frame.intersected(over.clip);
            }
            pieces.assign(region.begin(), region.end());
            return pieces;
        };
        Shown shown;
        shown.panel = s.panel;
        shown.frame = s.frame;
        shown.icon = s.icon;
        shown.caption = left(s.caption);
        shown.titleRect = s.icon ? s.caption : !s.title.isEmpty() ? s.title : TitleOf(s.caption);
        shown.title = s.icon ? shown.caption : left(shown.titleRect);
        shown.held = HoldLeft(shown.title, QRect(), shown.titleRect);
        // An icon is its caption: no close box of its own to count.
        if (!s.icon)
            shown.closeBox = left(s.closeBox);
        for (const QRect& part : s.workParts)
            if (std::vector<QRect> pieces = left(part); !pieces.empty())
                shown.work.push_back(std::move(pieces));
        shown_.push_back(std::move(shown));
    }
    open_ = std::make_unique<OpenMap>(scene_.area, front);
    front_ = front;
    for (const SeenWindow& w : stacked)
        if (w.comesForward && !w.staysInFront)
            forward_ += w.clip.isEmpty() ? w.frame : w.frame.intersected(w.clip);
    // The windows of their own are in front of every picture.
    QRegion own;
    for (const SeenWindow& w : stacked)
        if (w.panel)
            own += w.frame;
    for (const QRect& p : scene_.pictures) {
        Asked a;
        a.picture = p;
        const QRegion hidden = own.intersected(p);
        a.hidden.assign(hidden.begin(), hidden.end());
        for (const QRect& r : a.hidden)
            a.already += AreaOf(r);
        asked_.push_back(std::move(a));
    }
}

SightJudge::~SightJudge() = default;

SightCost SightJudge::Cost(const QPoint& at) const
{
    SightCost cost;
    const QRect r(at, placed_.size);
    for (const QRect& k : scene_.keepClear)
        cost.keepClear += AreaOf(r.intersected(k));
    for (const Shown& s : shown_)
        if (!s.icon && std::abs(s.frame.x() - r.x()) < scene_.spot && std::abs(s.frame.y() - r.y()) < scene_.spot)
            ++(s.panel ? cost.spots : cost.resultSpots);
    // What the user works with there, and what it works on itself: each
    // part it comes over, one covered whole twice; then the pixels.
    for (const Shown& s : shown_)
        for (const std::vector<QRect>& part : s.work) {
            long long covered = 0, whole = 0;
            for (const QRect& piece : part) {
                covered += AreaOf(piece.intersected(r));
                whole += AreaOf(piece);
            }
            if (covered > 0)
                cost.workHidden += covered == whole ? 2 : 1;
            cost.workPixels += covered;
        }
    for (const QRect& p : scene_.served) {
        const long long covered = AreaOf(p.intersected(r));
        if (covered > 0)
            ++cost.workHidden;
        cost.workPixels += covered;
    }
    // The pictures: more than a quarter hidden counts, by how much.
    if (!placed_.picture.isEmpty()) {
        const QRect own = placed_.picture.translated(at);
        const long long hidden = open_->Hidden(own);
        if (4 * hidden > AreaOf(own))
            cost.pictureHidden += hidden;
    }
    for (const Asked& a : asked_) {
        long long hidden = a.already + AreaOf(a.picture.intersected(r));
        for (const QRect& h : a.hidden)
            hidden -= AreaOf(h.intersected(r));
        const long long allowed = std::max(a.already, AreaOf(a.picture) / 4);
        if (hidden > allowed)
            cost.pictureHidden += hidden - allowed;
    }
    // What shows of the others' captions and close boxes.
    auto touched = [&r](const std::vector<QRect>& pieces) {
        return std::any_of(pieces.begin(), pieces.end(), [&r](const QRect& p) { return r.intersects(p); });
    };
    auto whole = [&r](const std::vector<QRect>& pieces) {
        return !pieces.empty() &&
               std::all_of(pieces.begin(), pieces.end(), [&r](const QRect& p) { return r.contains(p); });
    };
    // A panel's caption left with less than a grip of it in sight, or its
    // close box covered whole, counts twice: the user can no longer take
    // hold of it, or close it.
    // (The pieces of what shows do not overlap.)
    auto leftWithoutGrip = [&r](const std::vector<QRect>& pieces) {
        long long left = 0, height = 1;
        for (const QRect& p : pieces) {
            height = std::max(height, static_cast<long long>(p.height()));
            left += AreaOf(p) - AreaOf(p.intersected(r));
        }
        return left < kGrip * height;
    };
    // A panel's caption of which no piece as wide as it is high shows from
    // its top to its bottom gives the user no hold: it counts twice.
    auto withoutHold = [&r](const Shown& s) { return !HoldLeft(s.title, r, s.titleRect); };
    for (const Shown& s : shown_)
        for (const std::vector<QRect>* part : {&s.caption, &s.closeBox}) {
            if (!touched(*part))
                continue;
            // Gone for the user: a caption he had a hold of left without
            // one, a close box covered whole.
            const bool lost = part == &s.caption ? s.held && withoutHold(s) : whole(*part);
            if (lost)
                ++cost.partsLost;
            if (s.panel)
                cost.panelParts += (part == &s.caption && (leftWithoutGrip(*part) || withoutHold(s))) ||
                                           (part == &s.closeBox && whole(*part))
                                       ? 2
                                       : 1;
            else if (lost && placed_.panel)
                ++cost.resultsWhole;
        }
    // Its own caption and close box under the windows in front: a panel's
    // in part, a result window's close box in part and its caption more
    // than half (what is left of it is too little to take hold of).
    for (const QRect* own : {&placed_.caption, &placed_.closeBox}) {
        if (own->isEmpty())
            continue;
        const QRect part = own->translated(at);
        const long long hidden = open_->Hidden(part);
        if (hidden == 0)
            continue;
        if (placed_.panel)
            ++cost.panelParts;
        else if (own == &placed_.closeBox || 2 * hidden > AreaOf(part))
            ++cost.ownHidden;
    }
    // A new result window's own caption without a hold between the windows
    // in front: a strip of it left is no hold.
    if (!placed_.panel && !placed_.caption.isEmpty()) {
        const QRect title = TitleOf(placed_.caption).translated(at);
        const long long hidden = open_->Hidden(title);
        if (hidden >= AreaOf(title)) {
            ++cost.ownHidden;
        } else if (hidden > 0) {
            const QRegion seen = QRegion(title) - front_;
            if (!HoldLeft(std::vector<QRect>(seen.begin(), seen.end()), QRect(), title))
                ++cost.ownHidden;
        }
    }
    // A new result window's own close box, or its caption more than half,
    // in a result window that comes to the front of its own.
    if (!placed_.panel && !forward_.isEmpty())
        for (const QRect* own : {&placed_.caption, &placed_.closeBox}) {
            if (own->isEmpty())
                continue;
            const QRect part = own->translated(at);
            long long under = 0;
            for (const QRect& f : forward_.intersected(part))
                under += AreaOf(f);
            if (under > 0 && (own == &placed_.closeBox || 2 * under > AreaOf(part)))
                ++cost.ownHidden;
        }
    // A window of its own: its close box, or its caption whole, inside a
    // window that comes forward when the user goes on working in it.
    if (placed_.panel)
        for (const QRect& f : scene_.mayComeForward) {
            const QRect box = placed_.closeBox.translated(at), caption = placed_.caption.translated(at);
            if ((!box.isEmpty() && f.intersects(box)) || (!caption.isEmpty() && f.contains(caption)))
                ++cost.panelParts;
        }
    return cost;
}

int SightJudge::ResultPartsTouched(const QPoint& at) const
{
    const QRect r(at, placed_.size);
    int n = 0;
    for (const Shown& s : shown_)
        if (!s.panel)
            for (const std::vector<QRect>* part : {&s.caption, &s.closeBox}) {
                const bool touched =
                    std::any_of(part->begin(), part->end(), [&r](const QRect& p) { return r.intersects(p); });
                const bool whole = !part->empty() && std::all_of(part->begin(), part->end(),
                                                                 [&r](const QRect& p) { return r.contains(p); });
                if (touched && !whole)
                    ++n;
            }
    return n;
}

std::vector<bool> SightJudge::PanelPartsTouched(const QPoint& at) const
{
    const QRect r(at, placed_.size);
    std::vector<bool> touched;
    for (const Shown& s : shown_)
        if (s.panel)
            for (const std::vector<QRect>* part : {&s.caption, &s.closeBox})
                touched.push_back(
                    std::any_of(part->begin(), part->end(), [&r](const QRect& p) { return r.intersects(p); }));
    return touched;
}

namespace {

struct Least {
    QPoint at;
    SightCost cost;
    std::vector<long long> rather;
};

// The corners of the grid over `area` where a frame of `size` lies whole,
// the far edges included; none where it does not fit.
bool Fits(const QRect& area, QSize size) { return size.width() <= area.width() && size.height() <= area.height(); }

} // namespace

QPoint LeastInSight(const SightJudge& judge, const std::vector<QPoint>& candidates, const Preference& rather, int grid)
{
    return LeastPlace(
        judge.Scene().area, judge.Placed().size, candidates, [&judge](const QPoint& p) { return judge.Cost(p); },
        rather, grid);
}

QPoint LeastPlace(const QRect& area, QSize size, const std::vector<QPoint>& candidates, const CostAt& costAt,
                  const Preference& rather, int grid)
{
    const auto fallback = candidates.empty() ? area.topLeft() : candidates.front();
    if (!Fits(area, size))
        return fallback;
    auto inside = [&](const QPoint& p) { return area.contains(QRect(p, size)); };
    for (const QPoint& c : candidates)
        if (inside(c) && costAt(c).Clean())
            return c;
    auto prefer = [&](const QPoint& p) { return rather ? rather(p) : std::vector<long long>{}; };
    auto better = [](const SightCost& c, const std::vector<long long>& k, const Least& than) {
        return c < than.cost || (c == than.cost && k < than.rather);
    };
    std::optional<Least> best;
    for (const QPoint& c : candidates) {
        if (!inside(c))
            continue;
        const SightCost cost = costAt(c);
        if (!best || cost < best->cost || (cost == best->cost && prefer(c) < best->rather))
            best = Least{c, cost, prefer(c)};
    }
    const std::vector<int> xs = GridSteps(area.left(), area.right() + 1 - size.width(), grid);
    const std::vector<int> ys = GridSteps(area.top(), area.bottom() + 1 - size.height(), grid);
    std::vector<std::optional<Least>> found(RowParts(ys.size()));
    ForRowParts(ys.size(), [&](std::size_t part, std::size_t begin, std::size_t end) {
        std::optional<Least> least;
        for (std::size_t i = begin; i < end; ++i)
            for (int x : xs) {
                const QPoint p(x, ys[i]);
                const SightCost cost = costAt(p);
                if (least && least->cost < cost)
                    continue;
                std::vector<long long> k = prefer(p);
                if (!least || better(cost, k, *least))
                    least = Least{p, cost, std::move(k)};
            }
        found[part] = std::move(least);
    });
    for (std::optional<Least>& f : found)
        if (f && (!best || better(f->cost, f->rather, *best)))
            best = std::move(f);
    return best ? best->at : fallback;
}

std::vector<QPoint> CascadeSteps(const QRect& newest, QSize size, const QRect& area, int step, int count)
{
    std::vector<QPoint> steps;
    step = std::max(step, 1);
    QPoint p = newest.topLeft();
    for (int k = 0; k < count; ++k) {
        p += QPoint(step, step);
        if (!area.contains(QRect(p, size)))
            p = area.topLeft();
        steps.push_back(p);
    }
    return steps;
}
