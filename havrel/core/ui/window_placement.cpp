#include "havrel/core/ui/window_placement.h"
#include "havrel/core/ui/window_frame.h"

#include <QApplication>
#include <QEvent>
#include <QMdiSubWindow>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <optional>
#include <cstdlib>
#include <tuple>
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

} // namespace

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
    auto covered = [&](const QPoint& p) {
        const QRect r(p, size);
        long long sum = 0;
        for (const QRect& c : inSight) {
            const QRect i = r.intersected(c);
            if (!i.isEmpty())
                sum += static_cast<long long>(i.width()) * i.height();
        }
        return sum;
    };
    auto closeBoxesCovered = [&](const QPoint& p) { return CloseBoxesCovered(QRect(p, size), inSight); };
    // Whether a window in front hides the end of the caption with the
    // window's buttons (the close box at the far right).
    auto captionHidden = [&](const QPoint& p) {
        const int w = std::min(kCaptionButtonsWidth, size.width());
        const QRect buttons(p.x() + size.width() - w, p.y(), w, std::min(kCaption, size.height()));
        return std::any_of(inFront.begin(), inFront.end(), [&buttons](const QRect& c) { return buttons.intersects(c); });
    };
    auto free = [&](const QPoint& p) { return !isTaken(p) && hidden(p) == 0 && covered(p) == 0; };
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
    // window in front comes over the new window's close box and it leaves
    // the other close boxes in sight.
    {
        const int sx = anchor.x() + step <= xMax ? step : -step;
        const int sy = anchor.y() + step <= yMax ? step : -step;
        for (QPoint p = anchor; step > 0 && p.x() >= area.left() && p.x() <= xMax && p.y() >= area.top() &&
                                p.y() <= yMax;
             p += QPoint(sx, sy))
            if (!isTaken(p) && !captionHidden(p) && closeBoxesCovered(p) == 0)
                return QRect(p, size);
    }
    // Not even there: on the grid, the fewest close boxes out of sight (its
    // own under a window in front, those of the others under it) first, then
    // a place no other window opens at, then the least hidden and covered.
    return QRect(bestOnGrid([&](const QPoint& p) {
                     return std::make_tuple((captionHidden(p) ? 1 : 0) + closeBoxesCovered(p), isTaken(p) ? 1 : 0,
                                            hidden(p) + covered(p), distance(p));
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

bool PlaceIsFree(const QRect& r, const QRect& area, const std::vector<QPoint>& taken,
                 const std::vector<QRect>& inFront, const std::vector<QRect>& inSight, int step)
{
    if (!area.contains(r))
        return false;
    const int near = std::max(step, 3);
    for (const QPoint& t : taken)
        if (std::abs(t.x() - r.x()) < near && std::abs(t.y() - r.y()) < near)
            return false;
    auto hits = [&r](const std::vector<QRect>& rects) {
        return std::any_of(rects.begin(), rects.end(), [&r](const QRect& c) { return r.intersects(c); });
    };
    return !hits(inFront) && !hits(inSight);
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
    const QRect beside = BesideRect(panel, owner, screen, gap);
    auto hits = [](const QRect& r, const std::vector<QRect>& rects) {
        return std::any_of(rects.begin(), rects.end(), [&r](const QRect& c) { return r.intersects(c); });
    };
    if (!hits(beside, others) && !hits(beside, captions))
        return beside;
    auto area = [](const QRect& r, const std::vector<QRect>& rects) {
        long long sum = 0;
        for (const QRect& c : rects) {
            const QRect i = r.intersected(c);
            if (!i.isEmpty())
                sum += static_cast<long long>(i.width()) * i.height();
        }
        return sum;
    };
    const QRect ownerOnly[] = {owner};
    const std::vector<QRect> ownerRects(std::begin(ownerOnly), std::end(ownerOnly));
    auto key = [&](const QPoint& p) {
        const QRect r(p, panel);
        return std::make_tuple(CloseBoxesCovered(r, captions), area(r, captions), area(r, others) + area(r, ownerRects),
                               static_cast<long long>(std::abs(p.x() - beside.x())) + std::abs(p.y() - beside.y()));
    };
    return QRect(LeastOnGrid(screen, panel, beside.topLeft(), key), panel);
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

QMargins FrameMarginsOf(const QWidget* w)
{
    if (!w || !w->isWindow())
        return {};
    if (IsFramed(w))
        return KnownFrame(w);
    // Another window the window manager has framed already: one of the same
    // kind first, then any that is neither maximised nor full screen (those
    // may lose their borders), then any.
    const QList<QWidget*> windows = QApplication::topLevelWidgets();
    for (int pass = 0; pass < 3; ++pass)
        for (const QWidget* other : windows) {
            if (other == w || !other->isVisible() || !IsFramed(other))
                continue;
            const bool whole = !(other->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen));
            if ((pass == 0 && (!whole || other->windowType() != w->windowType())) || (pass == 1 && !whole))
                continue;
            return KnownFrame(other);
        }
    return QMargins(4, 28, 4, 4);
}

QSize FramedSizeOf(const QWidget* w)
{
    if (!w)
        return {};
    const QSize framed = w->frameGeometry().size();
    if (w->isWindow() && framed == w->size()) {
        const QMargins m = FrameMarginsOf(w);
        return framed + QSize(m.left() + m.right(), m.top() + m.bottom());
    }
    return framed;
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

QRect OwnerRoomBeside(QSize dialog, const QRect& owner, const QRect& screen, int gap)
{
    const bool right = owner.right() + 1 + gap + dialog.width() <= screen.right() + 1;
    const bool left = owner.left() - gap - dialog.width() >= screen.left();
    if (right || left || owner.width() + gap + dialog.width() > screen.width())
        return owner;
    QRect moved = owner;
    moved.moveLeft(screen.right() + 1 - dialog.width() - gap - owner.width());
    return moved;
}

void MakeRoomBeside(const QWidget* dialog, QWidget* owner)
{
    if (!dialog || !owner || !owner->isWindow())
        return;
    const QScreen* screen = owner->screen();
    if (!screen)
        return;
    const QRect frame = ScreenFrameOf(owner);
    const QRect moved = OwnerRoomBeside(FramedSizeOf(dialog), frame, screen->availableGeometry());
    if (moved != frame)
        MoveFrameTo(owner, moved.topLeft());
}

void PlaceBeside(QWidget* dialog, const QWidget* owner)
{
    if (!dialog || !owner)
        return;
    const QScreen* screen = owner->screen() ? owner->screen() : dialog->screen();
    if (!screen)
        return;
    // The window the user sees the owner in: its sub-window in the main
    // view, or its own top-level window.
    const QWidget* outer = owner;
    if (auto* sub = qobject_cast<const QMdiSubWindow*>(owner->parentWidget()))
        outer = sub;
    else if (!owner->isWindow())
        outer = owner->window();
    // A window's position is that of its frame.
    MoveFrameTo(dialog, BesideRect(FramedSizeOf(dialog), ScreenFrameOf(outer), screen->availableGeometry()).topLeft());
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

void MoveFrameTo(QWidget* frame, const QPoint& at)
{
    if (QWidget* parent = frame->isWindow() ? nullptr : frame->parentWidget()) {
        frame->move(parent->mapFromGlobal(at));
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
