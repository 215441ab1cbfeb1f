#pragma once
// Whether the user can take hold of a caption: what the placement tests
// count as a caption kept.
#include <QRect>
#include <QRegion>

#include <algorithm>
#include <utility>
#include <vector>

// Whether of a caption `whole` in sight as `seen` a piece as wide as the
// caption is high shows from its top to its bottom, between the window's
// icon at its left end and its three boxes at its right (each as wide as
// the caption is high): a hold for the user.
inline bool Held(const QRegion& seen, const QRect& whole)
{
    const int h = whole.height();
    const QRect title = whole.adjusted(h, 0, -3 * h, 0);
    const QRect caption = title.width() >= h ? title : whole;
    // The columns in sight in every row: the spans of the region's bands,
    // those of one band after another intersected.
    std::vector<std::pair<int, int>> open{{caption.left(), caption.right()}};
    int row = caption.top();
    const QRegion in = seen.intersected(caption);
    std::vector<QRect> pieces(in.begin(), in.end());
    std::sort(pieces.begin(), pieces.end(), [](const QRect& a, const QRect& b) {
        return a.top() != b.top() ? a.top() < b.top() : a.left() < b.left();
    });
    for (std::size_t i = 0; i < pieces.size();) {
        const int top = pieces[i].top(), bottom = pieces[i].bottom();
        if (top != row)
            return false;
        std::vector<std::pair<int, int>> both;
        for (; i < pieces.size() && pieces[i].top() == top; ++i)
            for (const auto& [l, r] : open)
                if (std::max(l, pieces[i].left()) <= std::min(r, pieces[i].right()))
                    both.emplace_back(std::max(l, pieces[i].left()), std::min(r, pieces[i].right()));
        open.swap(both);
        row = bottom + 1;
    }
    if (row != caption.bottom() + 1)
        return false;
    return std::any_of(open.begin(), open.end(),
                       [&](const std::pair<int, int>& o) { return o.second + 1 - o.first >= caption.height(); });
}

