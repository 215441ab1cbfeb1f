#include "havrel/core/ui/window_placement.h"

#include "havrel/core/ui/grid_search.h"
#include "havrel/core/ui/sight_scene.h"
#include "havrel/core/ui/window_frame.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QMdiSubWindow>
#include <QPointer>
#include <QRegion>
#include <QResizeEvent>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <tuple>
#include <typeinfo>
#include <utility>

namespace {

// The place on a grid of 8 pixels in `area`, its far edges included (where
// a window of `size` still lies whole inside), with the least `key`; the
// first such place from the top left, `start` before any.
template <class Key>
QPoint LeastOnGrid(const QRect& area, QSize size, QPoint start, Key key)
{
    const int xMax = std::max(area.left(), area.right() + 1 - size.width());
    const int yMax = std::max(area.top(), area.bottom() + 1 - size.height());
    QPoint best = start;
    auto bestKey = key(best);
    for (int y = area.top();; y = std::min(y + 8, yMax)) {
        for (int x = area.left();; x = std::min(x + 8, xMax)) {
            const auto k = key(QPoint(x, y));
            if (k < bestKey) {
                best = QPoint(x, y);
                bestKey = k;
            }
            if (x == xMax)
                break;
        }
        if (y == yMax)
            break;
    }
    return best;
}

// How much of `rects` (summed, overlaps counted twice) `r` covers.
long long AreaCovered(const QRect& r, const std::vector<QRect>& rects)
{
    long long sum = 0;
    for (const QRect& c : rects) {
        const QRect i = r.intersected(c);
        if (!i.isEmpty())
            sum += static_cast<long long>(i.width()) * i.height();
    }
    return sum;
}

} // namespace

QRect KeptWhole(const QRect& frame, const QRect& area)
{
    if (area.isEmpty())
        return frame;
    auto along = [](int at, int length, int low, int high) {
        // Larger than the area: from its start, the caption end first.
        if (length >= high - low + 1)
            return low;
        return std::clamp(at, low, high + 1 - length);
    };
    return QRect(QPoint(along(frame.left(), frame.width(), area.left(), area.right()),
                        along(frame.top(), frame.height(), area.top(), area.bottom())),
                 frame.size());
}

QRect ResizedInPlace(const QRect& before, QSize size, const QRect& area)
{
    if (area.isEmpty())
        return QRect(before.topLeft(), size);
    auto along = [](int start, int end, int length, int low, int high) {
        // Larger than the area: from its start, the caption end first.
        if (length >= high - low + 1)
            return low;
        const auto whole = [&](int at) { return at >= low && at + length - 1 <= high; };
        if (whole(start))
            return start;
        if (whole(end + 1 - length))
            return end + 1 - length;
        return std::clamp(start, low, high + 1 - length);
    };
    return QRect(QPoint(along(before.left(), before.right(), size.width(), area.left(), area.right()),
                        along(before.top(), before.bottom(), size.height(), area.top(), area.bottom())),
                 size);
}

QRect ScreenAreaFor(const QWidget* w, const QRect& frame)
{
    const QScreen* best = nullptr;
    long long most = 0;
    for (const QScreen* s : QGuiApplication::screens()) {
        const QRect i = s->availableGeometry().intersected(frame);
        const long long a = i.isEmpty() ? 0 : static_cast<long long>(i.width()) * i.height();
        if (a > most) {
            most = a;
            best = s;
        }
    }
    if (!best && w)
        best = w->screen();
    if (!best)
        best = QGuiApplication::primaryScreen();
    return best ? best->availableGeometry() : QRect();
}

namespace {

PlacementSceneSource& SceneSource()
{
    static PlacementSceneSource source;
    return source;
}

// Every window of its own the program places gets the next number: the
// newest of a kind is the one placed last.
constexpr const char* kPlacedSerial = "orvanePlacedSerial";
int g_placedSerial = 0;
// The frame a window had when it went off the screen (KeepFrameWhileAway).
constexpr const char* kFrameWhileAway = "orvaneFrameWhileAway";

bool InSightOfItsOwn(const QWidget* w)
{
    return w && w->isWindow() && w->isVisible() && !w->isMinimized();
}

} // namespace

void SetPlacementSceneSource(PlacementSceneSource source) { SceneSource() = std::move(source); }

PlacementScene PlacementSceneFor(const QWidget* placing)
{
    PlacementScene scene;
    if (SceneSource())
        scene = SceneSource()(placing);
    if (QWidget* newest = NewestPlacedLike(placing))
        scene.newest = ScreenFrameOf(newest);
    return scene;
}

QWidget* NewestPlacedLike(const QWidget* placing)
{
    if (!placing)
        return nullptr;
    QWidget* newest = nullptr;
    int last = -1;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        // Of the same class: most dialogs share QDialog's meta-object.
        if (w == placing || !InSightOfItsOwn(w) || typeid(*w) != typeid(*placing))
            continue;
        const int serial = w->property(kPlacedSerial).toInt();
        if (serial > last) {
            last = serial;
            newest = w;
        }
    }
    return newest;
}

std::vector<QPoint> CascadeFrom(const QPoint& from, QSize size, const QRect& area, int step, int count)
{
    std::vector<QPoint> places;
    if (count < 1)
        return places;
    step = std::max(step, 1);
    const int xMax = area.right() + 1 - size.width(), yMax = area.bottom() + 1 - size.height();
    if (xMax < area.left() || yMax < area.top()) {
        places.push_back(KeptWhole(QRect(from, size), area).topLeft());
        return places;
    }
    // From the place asked for, moved inside where it lies beyond the top
    // or the left edge; one lying beyond the far edges starts a diagonal at
    // once.
    QPoint p(std::max(from.x(), area.left()), std::max(from.y(), area.top()));
    int diagonal = std::min(p.x(), xMax);
    int restarts = 0;
    // Each diagonal holds at least one place: the loop ends.
    while (static_cast<int>(places.size()) < count) {
        if (p.x() <= xMax && p.y() <= yMax) {
            places.push_back(p);
            p += QPoint(step, step);
            continue;
        }
        diagonal += 2 * step;
        if (diagonal > xMax) {
            // From the left edge again, a step further each time round.
            ++restarts;
            diagonal = area.left() + (restarts % 2) * step;
        }
        p = QPoint(diagonal, area.top());
    }
    return places;
}

QRect FreeSpotFor(const QSize& size, const QRect& area, const std::vector<QRect>& keepClear, const QPoint& preferred,
                  const std::vector<int>& weights)
{
    const int xMax = std::max(area.left(), area.right() + 1 - size.width());
    const int yMax = std::max(area.top(), area.bottom() + 1 - size.height());
    auto covered = [&](const QRect& r) {
        long long sum = 0;
        for (std::size_t k = 0; k < keepClear.size(); ++k) {
            const QRect i = r.intersected(keepClear[k]);
            const long long weight = k < weights.size() ? weights[k] : 1;
            if (!i.isEmpty())
                sum += weight * i.width() * i.height();
        }
        return sum;
    };
    auto distance = [&](const QPoint& p) {
        return static_cast<long long>(std::abs(p.x() - preferred.x())) + std::abs(p.y() - preferred.y());
    };
    // Every place on a grid of 8 pixels, the area's far edges included.
    const QPoint start(std::clamp(preferred.x(), area.left(), xMax), std::clamp(preferred.y(), area.top(), yMax));
    const QPoint best = LeastOnGrid(area, size, start, [&](const QPoint& p) {
        return std::make_pair(covered(QRect(p, size)), distance(p));
    });
    return QRect(best, size);
}

QRect NewWindowSpot(QSize size, const QRect& area, QPoint wanted, const std::vector<QPoint>& taken,
                    const std::vector<QRect>& inFront, const std::vector<QRect>& inSight, int step)
{
    size = size.boundedTo(area.size()).expandedTo(QSize(1, 1));
    const int xMax = std::max(area.left(), area.right() + 1 - size.width());
    const int yMax = std::max(area.top(), area.bottom() + 1 - size.height());
    const QPoint start(std::clamp(wanted.x(), area.left(), xMax), std::clamp(wanted.y(), area.top(), yMax));
    // A window opens there already when its top-left corner is less than a
    // step away both ways: the two would share one caption's place.
    const int near = std::max(step, 3);
    auto isTaken = [&taken, near](const QPoint& p) {
        return std::any_of(taken.begin(), taken.end(), [&p, near](const QPoint& t) {
            return std::abs(t.x() - p.x()) < near && std::abs(t.y() - p.y()) < near;
        });
    };
    // How much of the window the windows in front hide; its caption, with
    // the buttons that close and minimise it, counts many times over.
    constexpr int kCaption = 24;
    constexpr long long kCaptionWeight = 16;
    auto hidden = [&](const QPoint& p) {
        const QRect r(p, size), caption(p, QSize(size.width(), std::min(kCaption, size.height())));
        long long sum = 0;
        for (const QRect& c : inFront) {
            const QRect i = r.intersected(c), j = caption.intersected(c);
            if (!i.isEmpty())
                sum += static_cast<long long>(i.width()) * i.height();
            if (!j.isEmpty())
                sum += kCaptionWeight * j.width() * j.height();
        }
        return sum;
    };
    // How much of what is to stay in sight the window covers, and how many
    // close boxes (the right end of a caption; a minimised icon whole).
    auto covered = [&](const QPoint& p) { return AreaCovered(QRect(p, size), inSight); };
    auto closeBoxesCovered = [&](const QPoint& p) { return CloseBoxesCovered(QRect(p, size), inSight); };
    // Whether a window in front hides the end of the caption with the
    // window's buttons (the close box at the far right).
    auto captionHidden = [&](const QPoint& p) {
        const int w = std::min(kCaptionButtonsWidth, size.width());
        const QRect buttons(p.x() + size.width() - w, p.y(), w, std::min(kCaption, size.height()));
        return std::any_of(inFront.begin(), inFront.end(), [&buttons](const QRect& c) { return buttons.intersects(c); });
    };
    auto free = [&](const QPoint& p) { return !isTaken(p) && hidden(p) == 0 && covered(p) == 0; };
    // In sight: the windows in front hide no more than a quarter of it.
    const long long whole = static_cast<long long>(size.width()) * size.height();
    auto mostlyShown = [&](const QPoint& p) {
        const QRect r(p, size);
        long long sum = 0;
        for (const QRect& c : inFront) {
            const QRect i = r.intersected(c);
            if (!i.isEmpty())
                sum += static_cast<long long>(i.width()) * i.height();
        }
        return 4 * sum <= whole;
    };
    // The cascade from `from`: down the diagonal past the windows already
    // there while the window fits, then the next diagonal two steps further
    // right. A diagonal ends where something else is in the way (a window in
    // front, another's caption): further down it the window would cover
    // what the windows there leave in sight.
    auto cascade = [&](const QPoint& from, QPoint& found) {
        if (step < 1)
            return false;
        for (int x0 = from.x(); x0 <= xMax; x0 += 2 * step)
            for (QPoint p(x0, from.y()); p.x() <= xMax && p.y() <= yMax; p += QPoint(step, step)) {
                if (free(p)) {
                    found = p;
                    return true;
                }
                if (!isTaken(p))
                    break;
            }
        return false;
    };
    auto distance = [&start](const QPoint& p) {
        return static_cast<long long>(std::abs(p.x() - start.x())) + std::abs(p.y() - start.y());
    };
    // The place on a grid of 8 pixels, the area's far edges included, with
    // the least `key`.
    auto bestOnGrid = [&](auto key) { return LeastOnGrid(area, size, start, key); };
    if (free(start))
        return QRect(start, size);
    // Moved clear of the windows in front, the cascade starts at the free
    // (or least hidden) place nearest to the one asked for.
    const QPoint anchor = hidden(start) == 0 ? start : bestOnGrid([&](const QPoint& p) {
        return std::make_pair(hidden(p), distance(p));
    });
    QPoint found;
    if (cascade(anchor, found) || cascade(area.topLeft(), found))
        return QRect(found, size);
    // Off the diagonals: the free place nearest to the one asked for.
    const QPoint nearestFree =
        bestOnGrid([&](const QPoint& p) { return std::make_pair(free(p) ? 0 : 1, distance(p)); });
    if (free(nearestFree))
        return QRect(nearestFree, size);
    // No free place: the least hidden one, and past the windows already
    // there a caption further, towards the side with room, as long as no
    // window in front comes over the new window's close box, it leaves the
    // other close boxes in sight, and it stays in sight itself (where the
    // least hidden place is).
    const bool anchorInSight = mostlyShown(anchor);
    {
        const int sx = anchor.x() + step <= xMax ? step : -step;
        const int sy = anchor.y() + step <= yMax ? step : -step;
        for (QPoint p = anchor; step > 0 && p.x() >= area.left() && p.x() <= xMax && p.y() >= area.top() &&
                                p.y() <= yMax;
             p += QPoint(sx, sy))
            if (!isTaken(p) && !captionHidden(p) && closeBoxesCovered(p) == 0 && (mostlyShown(p) || !anchorInSight))
                return QRect(p, size);
    }
    // Not even there: on the grid, its own close box in sight first, then the
    // fewest close boxes of the others covered, then a place no other window
    // opens at, then the window itself in sight (what it shows is what it was
    // opened for), then the least hidden and covered.
    return QRect(bestOnGrid([&](const QPoint& p) {
                     return std::make_tuple(captionHidden(p) ? 1 : 0, closeBoxesCovered(p), isTaken(p) ? 1 : 0,
                                            mostlyShown(p) ? 0 : 1, hidden(p) + covered(p), distance(p));
                 }),
                 size);
}

std::vector<QRect> CascadeFrames(int count, QSize size, QPoint origin, const QRect& area, int step, QSize minimum)
{
    std::vector<QRect> frames;
    if (count < 1)
        return frames;
    step = std::max(step, 1);
    const int run = (count - 1) * step;
    auto sizeFrom = [&](const QPoint& o) {
        return size.boundedTo(QSize(area.right() + 1 - o.x() - run, area.bottom() + 1 - o.y() - run));
    };
    minimum = minimum.boundedTo(size);
    QPoint start(std::max(origin.x(), area.left()), std::max(origin.y(), area.top()));
    QSize each = sizeFrom(start);
    if (each.width() < minimum.width() || each.height() < minimum.height()) {
        start = area.topLeft();
        each = sizeFrom(start);
    }
    each = each.expandedTo(QSize(1, 1));
    for (int f = 0; f < count; ++f)
        frames.emplace_back(start + QPoint(f * step, f * step), each);
    return frames;
}

std::vector<int> ColumnTops(int count, int top, int height, int bottom, int gap, int minStep)
{
    std::vector<int> tops;
    if (count < 1)
        return tops;
    long long step = static_cast<long long>(height) + gap;
    const long long room = static_cast<long long>(bottom) - top - height;
    if (count > 1 && top + (count - 1) * step + height > bottom)
        step = std::max<long long>(std::max(minStep, 1), room / (count - 1));
    const long long last = top + (count - 1) * step + height;
    long long start = top;
    if (last > bottom)
        start = std::max(0LL, top - (last - bottom));
    for (int i = 0; i < count; ++i)
        tops.push_back(static_cast<int>(start + i * step));
    return tops;
}

int CloseBoxesCovered(const QRect& r, const std::vector<QRect>& captions)
{
    int n = 0;
    for (const QRect& c : captions) {
        const int w = std::min(kCaptionButtonsWidth, c.width());
        if (r.intersects(QRect(c.right() + 1 - w, c.top(), w, c.height())))
            ++n;
    }
    return n;
}

QRect BesideClearOf(QSize panel, const QRect& owner, const QRect& screen, const std::vector<QRect>& others,
                    const std::vector<QRect>& captions, int gap)
{
    PlacementScene scene;
    scene.others = others;
    scene.captions = captions;
    return BesideClearOf(panel, owner, screen, scene, gap);
}

namespace {

// A caption's close box: the caption-high square at its right end.
QRect CloseSquareOf(const QRect& caption)
{
    const int side = std::min(caption.height(), caption.width());
    return QRect(caption.right() + 1 - side, caption.top(), side, side);
}

// How many of the other windows of their own would lose their close box to
// a window at `r` (its caption `step` high), or hide its own, whichever is
// brought forward later.
int CloseBoxesEitherWay(const QRect& r, int step, const PlacementScene& scene)
{
    int n = 0;
    for (const QRect& c : scene.captions)
        if (r.intersects(CloseSquareOf(c)))
            ++n;
    const QRect own = CloseSquareOf(QRect(r.topLeft(), QSize(r.width(), std::min(step, r.height()))));
    for (const QRect& o : scene.others)
        if (o.intersects(own))
            ++n;
    return n;
}

// Whether another window of its own opens at `p` (its top-left corner less
// than `near` away both ways).
bool SpotTaken(const QPoint& p, const std::vector<QRect>& others, int near)
{
    return std::any_of(others.begin(), others.end(), [&p, near](const QRect& o) {
        return std::abs(o.x() - p.x()) < near && std::abs(o.y() - p.y()) < near;
    });
}

long long Distance(const QPoint& a, const QPoint& b)
{
    return static_cast<long long>(std::abs(a.x() - b.x())) + std::abs(a.y() - b.y());
}

} // namespace

// The scene as the user sees it, for a window of its own placed in front
// of every window there but those that stay in front. A scene given without
// its stacking (the frames and captions alone) is taken as the panels in
// `others` over the result windows' captions in `parts`.
SightScene SightSceneOf(const PlacementScene& scene, const QRect& screen, int spot)
{
    SightScene seen;
    seen.area = screen;
    seen.spot = std::max(spot, 1);
    seen.keepClear = scene.keepClear;
    seen.pictures = scene.pictures;
    seen.mayComeForward = scene.mayComeForward;
    seen.served = scene.served;
    if (!scene.stacked.empty()) {
        for (const StackedWindow& s : scene.stacked) {
            SeenWindow w;
            w.frame = s.frame;
            w.caption = s.caption;
            w.closeBox = s.closeBox;
            w.title = s.title;
            w.picture = s.picture;
            w.clip = s.clip;
            w.panel = s.clip.isEmpty();
            w.icon = s.icon;
            w.staysInFront = s.staysInFront || s.aboveNow;
            w.workParts = s.workParts;
            seen.stacked.push_back(w);
        }
        return seen;
    }
    for (const QRect& part : scene.parts) {
        SeenWindow w;
        w.frame = part;
        w.caption = part;
        w.closeBox = CloseSquareOf(part);
        seen.stacked.push_back(w);
    }
    for (const QRect& o : scene.others) {
        SeenWindow w;
        w.frame = o;
        w.panel = true;
        for (const QRect& c : scene.captions)
            if (c.topLeft() == o.topLeft()) {
                w.caption = c;
                w.closeBox = CloseSquareOf(c);
            }
        seen.stacked.push_back(w);
    }
    return seen;
}

// A window of its own of `size`, its caption `step` high.
PlacedWindow OwnWindowPlaced(QSize size, int step)
{
    PlacedWindow placed;
    placed.size = size;
    placed.caption = QRect(QPoint(0, 0), QSize(size.width(), std::min(step, size.height())));
    placed.closeBox = CloseSquareOf(placed.caption);
    placed.panel = true;
    return placed;
}

namespace {

// The layout's preference among places that cost as much: no other
// window's spot taken (a caption's step away), every close box kept
// whichever window comes forward later, beside `owner` over no other window,
// anywhere over none, beside it over some, anywhere; the least of the
// captions, of the main view's captions, of the others; the nearest to
// `near`.
Preference LayoutPreference(QSize size, const QRect& owner, const PlacementScene& scene, int step,
                            const std::vector<QRect>& bodies, QPoint nearTo, int reach = 12)
{
    return [=, &scene](const QPoint& p) {
        const QRect r(p, size);
        long long over = 0;
        for (const std::vector<QRect>* rects : {&scene.others, &bodies})
            for (const QRect& o : *rects)
                if (const QRect i = r.intersected(o); !i.isEmpty())
                    over += static_cast<long long>(i.width()) * i.height();
        const bool beside = owner.isValid() && !r.intersects(owner) &&
                            r.adjusted(-reach, -reach, reach, reach).intersects(owner);
        auto covered = [&r](const std::vector<QRect>& rects) {
            long long sum = 0;
            for (const QRect& c : rects)
                if (const QRect i = r.intersected(c); !i.isEmpty())
                    sum += static_cast<long long>(i.width()) * i.height();
            return sum;
        };
        return std::vector<long long>{SpotTaken(p, scene.others, std::max(step, 3)) ? 1 : 0,
                                      CloseBoxesEitherWay(r, step, scene),
                                      over == 0 ? (beside ? 0 : 1) : (beside ? 2 : 3),
                                      covered(scene.captions),
                                      covered(scene.parts),
                                      over,
                                      Distance(p, nearTo)};
    };
}

// The most panels of their own a free place keeps room for: a panel opens
// where the ones that may follow still cascade below and right of it with
// every caption and close box in sight.
constexpr int kPanelsKeptInSight = 8;

// Whether a frame at `r` is over none of the other windows of their own,
// their captions, the main view's windows' captions and icons, and `bodies`.
bool OverNone(const QRect& r, const PlacementScene& scene, const std::vector<QRect>& bodies)
{
    for (const std::vector<QRect>* rects : {&scene.others, &scene.captions, &scene.parts, &bodies})
        for (const QRect& o : *rects)
            if (r.intersects(o))
                return false;
    return true;
}

// How many panels a cascade runs through before it gives up: enough to go
// down a screen's height in captions twice.
int CascadeLength(const QRect& screen, int step) { return std::max(4, 2 * screen.height() / std::max(step, 1)); }

} // namespace

int CascadeRoomLacking(const QPoint& at, QSize panel, const QRect& screen, const PlacementScene& scene, int step)
{
    const int need = scene.newest.isValid()
                         ? std::max(0, kPanelsKeptInSight - 1 - static_cast<int>(scene.others.size()))
                         : 0;
    QRect next(at, panel);
    for (int k = 0; k < need; ++k) {
        next.translate(step, step);
        auto over = [&next](const std::vector<QRect>& rects) {
            return std::any_of(rects.begin(), rects.end(), [&next](const QRect& r) { return next.intersects(r); });
        };
        if (!screen.contains(next) || over(scene.captions) || over(scene.keepClear))
            return need - k;
    }
    return 0;
}

QRect KeepingSight(const QRect& chosen, const QRect& owner, const QRect& screen, const PlacementScene& scene,
                   int step, const std::vector<QRect>& bodies)
{
    if (screen.isEmpty() || chosen.isEmpty())
        return chosen;
    const SightJudge judge(SightSceneOf(scene, screen, step), OwnWindowPlaced(chosen.size(), step));
    const QPoint at = KeptWhole(chosen, screen).topLeft();
    return QRect(LeastInSight(judge, {at}, LayoutPreference(chosen.size(), owner, scene, step, bodies, at)),
                 chosen.size());
}

QRect BesideClearOf(QSize panel, const QRect& owner, const QRect& screen, const PlacementScene& scene, int gap,
                    int step)
{
    if (screen.isEmpty())
        return BesideRect(panel, owner, screen, gap);
    const SightJudge judge(SightSceneOf(scene, screen, step), OwnWindowPlaced(panel, step));
    // Beside the owner at its right, else at its left, else where the
    // screen leaves room.
    const QRect beside = BesideRect(panel, owner, screen, gap);
    const std::vector<QPoint> candidates = {QPoint(owner.right() + 1 + gap, beside.top()),
                                            QPoint(owner.left() - gap - panel.width(), beside.top()),
                                            beside.topLeft()};
    const Preference layout = LayoutPreference(panel, owner, scene, step, {}, beside.topLeft(), gap + 8);
    // Room first for the panels of its kind that may follow (where one is
    // open already).
    auto roomLacking = [&](const QPoint& p) { return CascadeRoomLacking(p, panel, screen, scene, step); };
    const Preference rather = [&](const QPoint& p) {
        std::vector<long long> key = layout(p);
        key.insert(key.begin(), roomLacking(p));
        return key;
    };
    // The places beside the owner first where they leave that room (the
    // first that costs nothing is taken as it is).
    std::vector<QPoint> roomy;
    std::copy_if(candidates.begin(), candidates.end(), std::back_inserter(roomy),
                 [&](const QPoint& p) { return roomLacking(p) == 0 && OverNone(QRect(p, panel), scene, {}); });
    const QPoint best = LeastInSight(judge, roomy, rather);
    const SightCost cost = judge.Cost(best);
    if (cost.panelParts == 0 || !scene.newest.isValid())
        return QRect(best, panel);
    // No place keeps every panel's caption and close box in sight: the next
    // step of the cascade from the newest panel of its kind, one caption
    // down and right, back to the screen's top-left corner where the next
    // step would leave it; the first step on that hides no more of what
    // comes before the panels (what is kept clear, the spots, the pictures
    // just asked for) than the best place.
    const std::vector<QPoint> steps = CascadeSteps(scene.newest, panel, screen, step, CascadeLength(screen, step));
    auto before = [](const SightCost& c) {
        return std::make_tuple(c.keepClear, c.spots, c.ownHidden, c.workHidden, c.partsLost, c.workPixels,
                               c.pictureHidden);
    };
    for (const QPoint& p : steps) {
        const SightCost at = judge.Cost(p);
        if (before(at) > before(cost))
            continue;
        // The step, unless a place that comes over none of the panels'
        // captions and close boxes but those the step comes over keeps
        // more of the result windows'.
        if (at.resultsWhole == 0)
            return QRect(p, panel);
        const std::vector<bool> touched = judge.PanelPartsTouched(p);
        auto within = [&touched](const std::vector<bool>& t) {
            for (std::size_t i = 0; i < t.size(); ++i)
                if (t[i] && !touched[i])
                    return false;
            return true;
        };
        const QPoint kinder = LeastPlace(
            screen, panel, {p},
            [&](const QPoint& q) {
                SightCost c = judge.Cost(q);
                c.panelParts = within(judge.PanelPartsTouched(q)) ? 0 : 1;
                return c;
            },
            layout);
        const SightCost k = judge.Cost(kinder);
        if (before(k) <= before(at) && within(judge.PanelPartsTouched(kinder)) && k.resultsWhole < at.resultsWhole)
            return QRect(kinder, panel);
        return QRect(p, panel);
    }
    return QRect(best, panel);
}

QRect AloneClearOf(QSize size, const QRect& wanted, const QRect& owner, const QRect& screen,
                   const PlacementScene& scene, int step, const std::vector<QRect>& bodies)
{
    if (screen.isEmpty())
        return QRect(wanted.topLeft(), size);
    const SightJudge judge(SightSceneOf(scene, screen, step), OwnWindowPlaced(size, step));
    const QPoint at = KeptWhole(QRect(wanted.topLeft(), size), screen).topLeft();
    // The place asked for as it is where it is over no other window.
    const std::vector<QPoint> asked =
        OverNone(QRect(at, size), scene, bodies) ? std::vector<QPoint>{at} : std::vector<QPoint>{};
    return QRect(LeastInSight(judge, asked, LayoutPreference(size, owner, scene, step, bodies, at)), size);
}


namespace {

// The frame the window manager has put round a window of its own, as the
// platform knows it now (it reads the frame anew once the window manager
// has set it, before the widget hears of it); none before.
QMargins KnownFrame(const QWidget* w)
{
    // What the window manager announced, where the display server tells.
    if (const std::optional<QMargins> announced = AnnouncedFrame(w))
        return *announced;
    if (const QWindow* handle = w->windowHandle(); handle && handle->handle()) {
        const QMargins m = handle->frameMargins();
        if (!m.isNull())
            return m;
    }
    const QRect outer = w->frameGeometry(), inner = w->geometry();
    return QMargins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                    outer.bottom() - inner.bottom());
}

} // namespace

bool IsFramed(const QWidget* w)
{
    return w && w->isWindow() && !KnownFrame(w).isNull();
}

namespace {

// What a window manager puts round a window of this kind: nothing round a
// window without a frame (a tool tip, a menu), the borders alone round one
// without a caption (the progress dialog), caption and borders else.
enum class FrameKind { None, Borders, Captioned };

FrameKind FrameKindOf(const QWidget* w)
{
    const Qt::WindowFlags flags = w->windowFlags();
    const Qt::WindowType type = w->windowType();
    if ((flags & Qt::FramelessWindowHint) || type == Qt::ToolTip || type == Qt::Popup || type == Qt::SplashScreen ||
        type == Qt::Desktop)
        return FrameKind::None;
    if ((flags & Qt::CustomizeWindowHint) && !(flags & Qt::WindowTitleHint))
        return FrameKind::Borders;
    return FrameKind::Captioned;
}

// A window whose size the user cannot change (a window manager may leave
// the grip for resizing off its frame).
bool FixedInSize(const QWidget* w) { return w->minimumSize() == w->maximumSize(); }

QMargins AssumedFrame(const QWidget* w)
{
    // Its own frame, kept while it is away.
    if (const QVariant kept = w->property(kFrameWhileAway); kept.isValid())
        return kept.value<QMargins>();
    // Another window the window manager has framed already: one of the same
    // kind, resizable or not as this one is, first; then one of the same
    // kind; then any that is neither maximised nor full screen (those may
    // lose their borders), then any.
    const QList<QWidget*> windows = QApplication::topLevelWidgets();
    for (int pass = 0; pass < 4; ++pass)
        for (const QWidget* other : windows) {
            if (other == w || !other->isVisible() || !IsFramed(other) || FrameKindOf(other) != FrameKind::Captioned)
                continue;
            const bool whole = !(other->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen));
            const bool sameKind = whole && other->windowType() == w->windowType();
            if ((pass == 0 && !(sameKind && FixedInSize(other) == FixedInSize(w))) || (pass == 1 && !sameKind) ||
                (pass == 2 && !whole))
                continue;
            return KnownFrame(other);
        }
    return QMargins(4, 28, 4, 4);
}

} // namespace

QMargins FrameMarginsOf(const QWidget* w)
{
    if (!w || !w->isWindow())
        return {};
    if (IsFramed(w))
        return KnownFrame(w);
    switch (FrameKindOf(w)) {
    case FrameKind::None:
        return {};
    case FrameKind::Borders: {
        const QMargins m = AssumedFrame(w);
        return QMargins(m.left(), m.left(), m.right(), m.bottom());
    }
    case FrameKind::Captioned:
        break;
    }
    return AssumedFrame(w);
}

void KeepFrameWhileAway(QWidget* w)
{
    if (w && IsFramed(w))
        w->setProperty(kFrameWhileAway, QVariant::fromValue(KnownFrame(w)));
}

QSize FramedSizeOf(const QWidget* w)
{
    if (!w)
        return {};
    // A window of its own: its size with the frame the window manager
    // announced (or the one assumed while it has none). The toolkit's own
    // frame geometry can be far off while the window manager moves the
    // window (one pixel square was seen under load).
    if (w->isWindow()) {
        const QMargins m = FrameMarginsOf(w);
        return w->size() + QSize(m.left() + m.right(), m.top() + m.bottom());
    }
    return w->frameGeometry().size();
}

QRect BesideRect(QSize dialog, const QRect& owner, const QRect& screen, int gap)
{
    int x = owner.right() + 1 + gap;
    if (x + dialog.width() > screen.right() + 1) {
        const int left = owner.left() - gap - dialog.width();
        x = left >= screen.left() ? left : screen.right() + 1 - dialog.width();
    }
    x = std::max(screen.left(), std::min(x, screen.right() + 1 - dialog.width()));
    const int y = std::max(screen.top(), std::min(owner.top(), screen.bottom() + 1 - dialog.height()));
    return QRect(QPoint(x, y), dialog);
}

namespace {

// A window takes the size its layout gives it now, not at its first
// showing (where one not sized by hand is fitted to its contents): it is
// placed with that size.
void TakeItsSize(QWidget* w)
{
    if (!w)
        return;
    if (QLayout* layout = w->layout())
        layout->activate();
    if (!w->isVisible() && !w->testAttribute(Qt::WA_Resized))
        w->adjustSize();
}

} // namespace

QSize PlacedSizeOf(QWidget* w)
{
    TakeItsSize(w);
    return FramedSizeOf(w);
}

void PlaceBeside(QWidget* dialog, const QWidget* owner)
{
    if (!dialog || !owner)
        return;
    // The window the user sees the owner in: its sub-window in the main
    // view, or its own top-level window.
    const QWidget* outer = owner;
    if (auto* sub = qobject_cast<const QMdiSubWindow*>(owner->parentWidget()))
        outer = sub;
    else if (!owner->isWindow() && !qobject_cast<const QMdiSubWindow*>(owner))
        outer = owner->window();
    // A window's position is that of its frame.
    PlaceFrameBeside(dialog, ScreenFrameOf(outer));
}

QRect PlaceFrameBeside(QWidget* w, const QRect& source, const QRect& area, int gap)
{
    if (!w)
        return {};
    const QRect room = area.isEmpty() ? ScreenAreaFor(w, source) : area;
    TakeItsSize(w);
    const QSize size = FramedSizeOf(w);
    if (room.isEmpty()) {
        MoveFrameTo(w, source.topRight() + QPoint(1 + gap, 0));
        return QRect(source.topRight() + QPoint(1 + gap, 0), size);
    }
    // One caption down and right is the step of a cascade.
    const int caption = FrameMarginsOf(w).top();
    const int step = caption > 0 ? std::max(caption, 16) : 24;
    // Placed before: the windows that belong to it (a panel's atom dialog)
    // are placed beside it again, so that they stay with it and off its
    // caption.
    const bool placedBefore = w->property(kPlacedSerial).isValid();
    const QPoint before = ScreenFrameOf(w).topLeft();
    const QRect r = BesideClearOf(size, source, room, PlacementSceneFor(w), gap, step);
    MoveFrameTo(w, r.topLeft());
    if (placedBefore && r.topLeft() != before)
        for (QWidget* child : w->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (InSightOfItsOwn(child) && !child->isModal())
                PlaceFrameBeside(child, r);
    return r;
}

namespace {

// Keeps the frame of a window that the window manager has not framed yet
// where it was placed: the client area went inside an assumed frame, and
// when the real frame arrives (the window manager reparents the window and
// tells its new place) the window is moved once more so that its frame,
// caption first, lies where it was asked for.
class FramePlacement : public QObject {
public:
    // `moved`: the window was just asked to move there (its frame known).
    static void Keep(QWidget* w, const QPoint& at, bool moved = false)
    {
        FramePlacement* keeper = Of(w);
        if (!keeper)
            keeper = new FramePlacement(w);
        keeper->at_ = at;
        keeper->tries_ = 0;
        keeper->moveAsked_ = moved;
        keeper->watchOnly_ = moved;
    }

    static void Drop(QWidget* w)
    {
        if (FramePlacement* keeper = Of(w)) {
            keeper->done_ = true;
            keeper->deleteLater();
        }
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        QWidget* w = window_.data();
        if (!w || done_)
            return false;
        switch (event->type()) {
        case QEvent::Show:
            // From now on the native window tells of its mapping too.
            WatchNativeWindow();
            break;
        case QEvent::Move:
            // The native window hears where the window manager put it (the
            // widget hears of its own moves at once).
            if (watched == native_.data()) {
                moveAsked_ = false;
                ++seen_;
            }
            break;
        case QEvent::Resize:
        case QEvent::Expose:
        case QEvent::Paint:
        case QEvent::UpdateRequest:
        case QEvent::WindowActivate:
            break;
        default:
            return false;
        }
        Settle();
        return false;
    }

    // Once the frame is known: the window moved so that its frame is where
    // it was asked for, and the keeper gone.
    // The keeper stays until the display server has the frame there (the
    // window manager may have taken the window in at the place asked before
    // the frame was known, or still answer an earlier move), a few tries at
    // most.
    void Settle()
    {
        QWidget* w = window_.data();
        if (!w || done_ || !IsFramed(w))
            return;
        // A move asked for is answered by the window manager with the
        // window's new place: until then there is nothing to judge.
        if (moveAsked_)
            return;
        const QMargins m = FrameMarginsOf(w);
        // The frame that came may be larger than the one assumed (a bottom
        // border or grip the window manager gives only some windows): whole
        // on the screen with it.
        const QRect framed(at_, w->size().grownBy(m));
        at_ = KeptWhole(framed, ScreenAreaFor(w, framed)).topLeft();
        const QPoint want = at_ + QPoint(m.left(), m.top());
        const QPoint client = ClientOriginOnServer(w).value_or(w->geometry().topLeft());
        // A window moved with its frame known is only watched: the window
        // manager carries the move out (asked again, it may shift it).
        if (client == want || tries_ >= 5 || (watchOnly_ && seen_ >= 5)) {
            done_ = true;
            deleteLater();
            return;
        }
        if (watchOnly_)
            return;
        ++tries_;
        moveAsked_ = true;
        if (w->geometry().topLeft() != want)
            w->setGeometry(QRect(want, w->size()));
        else
            MoveClientOnServer(w, want);
        // Where the platform cannot tell, the move is taken as done.
        if (!ClientOriginOnServer(w)) {
            done_ = true;
            deleteLater();
        }
    }

    // Where the frame of a window still waiting for it was asked to be.
    static std::optional<QPoint> PlacedAt(const QWidget* w)
    {
        if (const FramePlacement* keeper = Of(w))
            return keeper->at_;
        return std::nullopt;
    }

private:
    static FramePlacement* Of(const QWidget* w)
    {
        for (QObject* child : w->children())
            if (auto* keeper = dynamic_cast<FramePlacement*>(child); keeper && !keeper->done_)
                return keeper;
        return nullptr;
    }

    explicit FramePlacement(QWidget* w) : QObject(w), window_(w)
    {
        // The window manager's frame may arrive after every event the
        // widget gets: it is heard of from the display server as well.
        OnFrameAnnounced([](QWidget* framed) {
            if (FramePlacement* keeper = Of(framed))
                keeper->Settle();
        });
        w->installEventFilter(this);
        WatchNativeWindow();
    }

    void WatchNativeWindow()
    {
        QWindow* handle = window_ ? window_->windowHandle() : nullptr;
        if (handle && handle != native_) {
            native_ = handle;
            handle->installEventFilter(this);
        }
    }

    QPointer<QWidget> window_;
    QPointer<QWindow> native_;
    QPoint at_;
    int tries_ = 0;
    int seen_ = 0;
    bool moveAsked_ = false;
    bool watchOnly_ = false;
    bool done_ = false;
};

} // namespace

QRect ScreenFrameOf(const QWidget* w)
{
    if (!w)
        return {};
    // A window placed before the window manager framed it is where it was
    // placed, for the windows placed after it meanwhile too.
    if (const std::optional<QPoint> placed = FramePlacement::PlacedAt(w))
        return QRect(*placed, FramedSizeOf(w));
    // A framed window: its client area in the frame the window manager
    // announced (the toolkit's copy of the frame may still lag behind).
    if (w->isWindow() && IsFramed(w))
        return w->geometry().marginsAdded(FrameMarginsOf(w));
    const QRect frame = w->frameGeometry();
    if (w->isWindow() || !w->parentWidget())
        return frame;
    return QRect(w->parentWidget()->mapToGlobal(frame.topLeft()), frame.size());
}

namespace {

// Keeps a window where it stands when it grows or shrinks (a panel that
// shows more or less of itself): an edge kept, whole on its screen
// (ResizedInPlace).
class PlaceOnResize : public QObject {
public:
    static void Watch(QWidget* w)
    {
        for (QObject* child : w->children())
            if (dynamic_cast<PlaceOnResize*>(child))
                return;
        new PlaceOnResize(w);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        QWidget* w = window_.data();
        if (!w || watched != w || event->type() != QEvent::Resize || !w->isVisible() || moving_)
            return false;
        // Resized, its client area (and so its frame's top-left corner)
        // stays where it was: the frame it had ends where it ended.
        const QRect frame = ScreenFrameOf(w);
        const QRect area = ScreenAreaFor(w, frame);
        if (area.isEmpty() || area.contains(frame))
            return false;
        const auto* resize = static_cast<QResizeEvent*>(event);
        const QSize grown = resize->oldSize().isValid() ? resize->size() - resize->oldSize() : QSize(0, 0);
        const QRect before(frame.topLeft(), frame.size() - grown);
        const QRect at = ResizedInPlace(before, frame.size(), area);
        if (at.topLeft() != frame.topLeft()) {
            moving_ = true;
            MoveFrameTo(w, at.topLeft());
            moving_ = false;
        }
        return false;
    }

private:
    explicit PlaceOnResize(QWidget* w) : QObject(w), window_(w) { w->installEventFilter(this); }
    QPointer<QWidget> window_;
    bool moving_ = false;
};

} // namespace

void KeepPlaceOnResize(QWidget* w)
{
    if (w && w->isWindow())
        PlaceOnResize::Watch(w);
}

QRect BroughtBackFrame(const QWidget* w)
{
    if (!w)
        return {};
    if (!w->isWindow()) {
        const QWidget* parent = w->parentWidget();
        const QRect frame = w->geometry();
        return parent ? KeptWhole(frame, parent->rect()) : frame;
    }
    const QRect frame = ScreenFrameOf(w);
    return KeptWhole(frame, ScreenAreaFor(w, frame));
}

void KeepWholeWhereItWas(QWidget* w)
{
    if (!w)
        return;
    const QRect back = BroughtBackFrame(w);
    if (!w->isWindow()) {
        if (back.topLeft() != w->pos())
            w->move(back.topLeft());
        return;
    }
    if (back.topLeft() != ScreenFrameOf(w).topLeft())
        MoveFrameTo(w, back.topLeft());
}

void MoveSubWindowTo(QWidget* w, const QPoint& at)
{
    QWidget* parent = w->isWindow() ? nullptr : w->parentWidget();
    // Inside the parent, where it is shown and so has its size.
    if (parent && parent->isVisible())
        w->move(KeptWhole(QRect(at, w->size()), parent->rect()).topLeft());
    else
        w->move(at);
}

void MoveFrameTo(QWidget* frame, const QPoint& asked)
{
    if (QWidget* parent = frame->isWindow() ? nullptr : frame->parentWidget()) {
        MoveSubWindowTo(frame, parent->mapFromGlobal(asked));
        return;
    }
    // Whole on the screen it opens on.
    const QRect wanted(asked, FramedSizeOf(frame));
    const QPoint at = KeptWhole(wanted, ScreenAreaFor(frame, wanted)).topLeft();
    frame->setProperty(kPlacedSerial, ++g_placedSerial);
    PlaceOnResize::Watch(frame);
    // A window no window manager frames (a tool tip) is where it is put.
    if (FrameKindOf(frame) == FrameKind::None) {
        frame->move(at);
        return;
    }
    // A window of its own: its client area is placed inside the frame that
    // the window manager puts round it from `at` on (the caption and border
    // the window has, or those FrameMarginsOf assumes while it has none). A
    // plain move would put the client area itself at `at` while the frame
    // is not known, and the caption above it, outside the view.
    // Framed or not is judged once: the window manager may frame the window
    // while it is being placed.
    const QMargins known = KnownFrame(frame);
    const bool framed = !known.isNull();
    const QMargins m = framed ? known : FrameMarginsOf(frame);
    frame->setGeometry(QRect(at + QPoint(m.left(), m.top()), frame->size()));
    // Where the display server tells, the window is kept until it has it
    // there: the window manager may still answer an earlier move, and the
    // toolkit then takes the old place back for a while. Elsewhere a framed
    // window is where it was put.
    if (framed && !ClientOriginOnServer(frame))
        FramePlacement::Drop(frame);
    else
        FramePlacement::Keep(frame, at, framed);
}

QRect PlaceFrameAlone(QWidget* w, const QPoint& wanted, const QRect& owner, const QRect& area,
                      const std::vector<QRect>& keepClear, const std::vector<QRect>& bodies)
{
    if (!w)
        return {};
    TakeItsSize(w);
    const QSize size = FramedSizeOf(w);
    const QRect room = area.isEmpty() ? ScreenAreaFor(w, QRect(wanted, size)) : area;
    if (room.isEmpty()) {
        MoveFrameTo(w, wanted);
        return QRect(wanted, size);
    }
    const int caption = FrameMarginsOf(w).top();
    const int step = caption > 0 ? std::max(caption, 16) : 24;
    PlacementScene scene = PlacementSceneFor(w);
    scene.keepClear.insert(scene.keepClear.end(), keepClear.begin(), keepClear.end());
    const QRect r = AloneClearOf(size, QRect(wanted, size), owner, room, scene, step, bodies);
    MoveFrameTo(w, r.topLeft());
    return r;
}

QRect PlaceFrameKeepingSight(QWidget* w, const QRect& owner, const QRect& area, const std::vector<QRect>& keepClear,
                             const std::vector<QRect>& bodies, const QWidget* leaveOut, const QWidget* either)
{
    if (!w)
        return {};
    const QRect frame = ScreenFrameOf(w);
    const QRect room = area.isEmpty() ? ScreenAreaFor(w, frame) : area;
    const int caption = FrameMarginsOf(w).top();
    const int step = caption > 0 ? std::max(caption, 16) : 24;
    PlacementScene scene = PlacementSceneFor(w);
    scene.keepClear.insert(scene.keepClear.end(), keepClear.begin(), keepClear.end());
    const auto shown = [](const QWidget* o) { return o && o->isVisible() && !o->isMinimized(); };
    if (shown(leaveOut)) {
        const QRect out = ScreenFrameOf(leaveOut);
        const auto ofIt = [&out](const QRect& r) { return out.contains(r) && r.top() == out.top(); };
        std::erase_if(scene.stacked, [&out](const StackedWindow& s) { return s.frame == out; });
        std::erase_if(scene.others, [&out](const QRect& r) { return r == out; });
        std::erase_if(scene.captions, ofIt);
    }
    if (shown(either)) {
        // Behind this window as it is now, and in front of it as it may be.
        const QRect other = ScreenFrameOf(either);
        for (const StackedWindow& s : std::vector<StackedWindow>(scene.stacked))
            if (s.frame == other && !s.staysInFront) {
                StackedWindow front = s;
                front.staysInFront = true;
                scene.stacked.push_back(front);
                break;
            }
    }
    // It is brought forward: in front of every window there.
    for (StackedWindow& s : scene.stacked)
        s.aboveNow = false;
    const QRect r = KeepingSight(KeptWhole(frame, room), owner, room, scene, step, bodies);
    if (r.topLeft() != frame.topLeft())
        MoveFrameTo(w, r.topLeft());
    w->raise();
    return r;
}
