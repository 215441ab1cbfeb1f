#include "wm_free_place.h"

#include <QRegion>

#include <cstdlib>

namespace orvane::test::wm {
namespace {

// The corners on the grid from `from` to `last`, `last` itself too.
std::vector<int> GridTo(int from, int last)
{
    std::vector<int> at;
    for (int v = from; v <= last; v += kPlaceGrid)
        at.push_back(v);
    if (at.empty() || at.back() != last)
        at.push_back(last);
    return at;
}

// How much of a rectangle a region leaves out, looked up in constant time:
// the pixels of `within` outside `covered`, summed from the top-left.
class OpenPixels {
public:
    OpenPixels(const QRect& within, const QRegion& covered)
        : origin_(within.topLeft()), width_(within.width() + 1), sums_(std::size_t(width_) * (within.height() + 1), 0)
    {
        std::vector<int> row(std::size_t(within.width()));
        for (int y = 0; y < within.height(); ++y) {
            std::fill(row.begin(), row.end(), 1);
            const QRect line(within.left(), within.top() + y, within.width(), 1);
            for (const QRect& r : covered.intersected(line))
                std::fill(row.begin() + (r.left() - within.left()), row.begin() + (r.right() + 1 - within.left()), 0);
            int along = 0;
            for (int x = 0; x < within.width(); ++x) {
                along += row[std::size_t(x)];
                At(x + 1, y + 1) = At(x + 1, y) + along;
            }
        }
    }
    // The open pixels of `r`, which lies inside `within`.
    int In(const QRect& r) const
    {
        if (r.isEmpty())
            return 0;
        const int x0 = r.left() - origin_.x(), y0 = r.top() - origin_.y();
        const int x1 = x0 + r.width(), y1 = y0 + r.height();
        return Sum(x1, y1) - Sum(x0, y1) - Sum(x1, y0) + Sum(x0, y0);
    }

private:
    int& At(int x, int y) { return sums_[std::size_t(y) * width_ + x]; }
    int Sum(int x, int y) const { return sums_[std::size_t(y) * width_ + x]; }
    QPoint origin_;
    int width_;
    std::vector<int> sums_;
};

}  // namespace

std::optional<QPoint> FreePlace(const std::vector<PlainWindow>& windows, std::size_t placed,
                                const std::vector<QRect>& keepOff)
{
    const PlainWindow& w = windows.at(placed);
    const QRect area = w.area;
    const QSize size = w.frame.size();
    if (size.width() > area.width() || size.height() > area.height() || size.isEmpty())
        return std::nullopt;

    // What shows of each caption and close box behind it without it: it
    // covers one wholly exactly where its frame holds that part's bounds.
    std::vector<QRect> inSight;
    for (std::size_t j = 0; j < placed; ++j)
        for (const QRect& part : {windows[j].caption, windows[j].closeBox}) {
            if (part.isEmpty())
                continue;
            QRegion left(part.intersected(windows[j].area));
            for (std::size_t k = j + 1; k < windows.size(); ++k)
                if (k != placed)
                    left -= windows[k].frame;
            if (!left.isEmpty())
                inSight.push_back(left.boundingRect());
        }

    // Its own caption and close box against the frames in front of it.
    QRegion front;
    for (std::size_t k = placed + 1; k < windows.size(); ++k)
        front += windows[k].frame;
    const OpenPixels open(area, front);
    const QPoint captionAt = w.caption.topLeft() - w.frame.topLeft();
    const QPoint boxAt = w.closeBox.topLeft() - w.frame.topLeft();

    for (int y : GridTo(area.top(), area.bottom() + 1 - size.height()))
        for (int x : GridTo(area.left(), area.right() + 1 - size.width())) {
            const QRect frame(QPoint(x, y), size);
            bool fits = true;
            for (std::size_t j = 0; j < windows.size() && fits && w.spot; ++j)
                if (j != placed && windows[j].spot)
                    fits = std::abs(windows[j].frame.x() - x) >= kSameSpot ||
                           std::abs(windows[j].frame.y() - y) >= kSameSpot;
            for (std::size_t k = 0; k < keepOff.size() && fits; ++k)
                fits = !frame.intersects(keepOff[k]);
            for (std::size_t k = 0; k < inSight.size() && fits; ++k)
                fits = !frame.contains(inSight[k]);
            if (fits && !w.caption.isEmpty())
                fits = open.In(QRect(frame.topLeft() + captionAt, w.caption.size()).intersected(area)) > 0;
            if (fits && !w.closeBox.isEmpty())
                fits = open.In(QRect(frame.topLeft() + boxAt, w.closeBox.size()).intersected(area)) > 0;
            if (fits)
                return frame.topLeft();
        }
    return std::nullopt;
}

}  // namespace orvane::test::wm
