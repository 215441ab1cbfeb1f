#pragma once
// Where a new window inside the main view opens so that what the user sees
// of the view's windows stays in sight: every caption and close box that
// shows keeps some of it showing, the new window's own caption and close box
// are not hidden by the windows of their own in front of the view (the
// panels), and no two windows open at one spot.
#include <QPoint>
#include <QRect>
#include <QSize>
#include <functional>
#include <vector>

// Top-left corners closer than this both ways are one spot: the later
// window hides the earlier one's caption all but a sliver.
constexpr int kOneSpot = 8;

// A window inside the view as the user sees it, in the view's coordinates:
// its frame, its caption and its close box; a minimised one is an icon, its
// caption the icon whole.
struct SubWindowSight {
    QRect frame;
    QRect caption;
    QRect closeBox;
    bool icon = false;
};

// The caption (`captionHeight` high) and the close box of a window at
// `frame`, the close box given for a frame at the origin whose right edge is
// at x = -1 (`boxFromRight`: its offset from the frame's top-right corner).
SubWindowSight SightAt(const QRect& frame, int captionHeight, const QRect& boxFromRight);

// How a new window at a place does, worst first:
//   broken  - what the user can no longer see: a caption or close box of
//             another window wholly covered that showed before, its own
//             caption or close box wholly hidden by the panels, another
//             window (or panel) at its spot, the window not whole in the
//             view;
//   poorly  - what hangs by a thread: its own caption more than half
//             hidden by the panels, its own close box partly under one,
//             captions of others of which it leaves nothing to take hold of
//             (only the ends with their boxes, or a sliver);
//   touched - other windows' close boxes it comes partly over, more than a
//             quarter of it hidden by the panels;
//   distance from the place the layout prefers.
struct SubWindowSightCost {
    int broken = 0;
    int poorly = 0;
    int touched = 0;
    long long distance = 0;
    bool operator<(const SubWindowSightCost& o) const;
    bool Clean() const { return broken == 0 && poorly == 0; }
};

// The view's windows (bottom first) and the panels in front of them, with
// what of each caption and close box shows, worked out once for the many
// places tried.
class SubWindowSightScene {
public:
    SubWindowSightScene(const QRect& area, const std::vector<SubWindowSight>& below, const std::vector<QRect>& panels);
    // The cost of a new window `w` opened above every window there.
    SubWindowSightCost Cost(const SubWindowSight& w, const QPoint& preferred) const;
    // `w` opened above every window there: later places are tried among it.
    void Add(const SubWindowSight& w);
    const QRect& Area() const { return area_; }

private:
    struct Shown {
        QRect frame;
        bool icon = false;
        // The bounding boxes of what shows of the caption, of its close box
        // and of the part a user takes hold of it by (invalid: nothing).
        QRect caption, closeBox, grip;
        // What shows of the caption, piece by piece.
        std::vector<QRect> captionParts;
    };
    void Refresh();
    QRect area_;
    std::vector<SubWindowSight> below_;
    std::vector<QRect> panels_;
    std::vector<Shown> shown_;
};

// Whether `target` is wholly covered by `covers` together.
bool WhollyCovered(const QRect& target, const std::vector<QRect>& covers);

// Where a new window opens that the layout would put at `spot`: there when
// that breaks nothing and leaves the window well in sight (SubWindowSightCost
// Clean); else the place on a grid of `grid` pixels over the whole view with
// the least cost, nearest to `preferred` among equals (the layout's next
// step). `captionHeight` and `boxFromRight` shape its caption (SightAt).
QRect SubWindowInSight(const QRect& spot, const QPoint& preferred, const SubWindowSightScene& scene,
                       int captionHeight, const QRect& boxFromRight, int grid = 4);

// The origin for a layout of several new windows (`layout` gives their
// frames for an origin, in the order they open, each above the ones before)
// on a grid of `grid` pixels with the least cost summed over them, nearest
// to `preferred` among equals.
QPoint LayoutInSightOrigin(const QPoint& preferred, const std::function<std::vector<QRect>(QPoint)>& layout,
                           const SubWindowSightScene& scene, int captionHeight, const QRect& boxFromRight,
                           int grid = 8);
