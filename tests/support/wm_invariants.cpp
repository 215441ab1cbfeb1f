#include "wm_invariants.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QMainWindow>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QRegion>
#include <QWindow>

#include <algorithm>
#include <functional>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <utility>

#include "caption_box.h"
#include "wm_wait.h"

namespace orvane::test::wm {
namespace {

QRect ScreenRect() { return QRect(QPoint(0, 0), Screen()); }

// The sub-windows' area on the screen: its viewport.
QRect AreaOnScreen(QMdiArea* area)
{
    QWidget* port = area->viewport();
    return QRect(port->mapToGlobal(QPoint(0, 0)), port->size());
}

// The shown windows of their own of the program, by their X window.
QWidget* TopLevelOf(std::uint32_t id)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->internalWinId() && static_cast<std::uint32_t>(w->internalWinId()) == id)
            return w;
    return nullptr;
}

std::string TitleOf(const QWidget* w)
{
    std::string t = w->windowTitle().toStdString();
    if (t.empty())
        t = std::string("(") + w->metaObject()->className() + ")";
    return t;
}

ShownWindow OfItsOwn(QWidget* w)
{
    ShownWindow s;
    s.widget = w;
    s.title = TitleOf(w);
    const std::uint32_t id = static_cast<std::uint32_t>(w->internalWinId());
    s.frame = FrameRect(id);
    const int caption = FrameExtents(id).top();
    s.caption = QRect(s.frame.topLeft(), QSize(s.frame.width(), caption));
    // openbox ends a caption with the close box, a square of the caption's
    // height at most; its title lies between the window's icon at the left
    // end and the three boxes (iconify, maximise, close) at the right.
    if (caption > 0) {
        s.closeBox = QRect(s.frame.right() + 1 - caption, s.frame.top(), caption, caption);
        s.grip = s.caption.adjusted(caption, 0, -3 * caption, 0);
        if (s.grip.width() < caption)
            s.grip = s.caption;
    }
    s.area = ScreenRect();
    return s;
}

ShownWindow SubWindow(QMdiSubWindow* sub, const QRect& area)
{
    ShownWindow s;
    s.widget = sub;
    s.title = TitleOf(sub);
    s.subWindow = true;
    s.icon = sub->isMinimized();
    const QPoint origin = sub->mapToGlobal(QPoint(0, 0));
    s.frame = QRect(origin, sub->size());
    s.caption = s.icon ? s.frame : QRect(origin, QSize(sub->width(), sub->contentsMargins().top()));
    const QStyle::SubControl box =
        sub->windowFlags() & Qt::WindowCloseButtonHint ? QStyle::SC_TitleBarCloseButton : QStyle::SC_TitleBarMinButton;
    const QRect closeBox = CaptionBoxRect(sub, box);
    if (closeBox.isValid())
        s.closeBox = closeBox.translated(origin);
    // The title between the caption's boxes, as the style lays it out, the
    // caption's height.
    const QRect label = CaptionBoxRect(sub, QStyle::SC_TitleBarLabel);
    if (!s.icon && label.isValid() && label.width() > 0)
        s.grip = QRect(origin.x() + label.left(), s.caption.top(), label.width(), s.caption.height());
    s.area = area;
    if (!s.icon && sub->widget())
        s.picture = QRect(sub->widget()->mapToGlobal(QPoint(0, 0)), sub->widget()->size());
    return s;
}

// What of `r` the windows from `above` on leave in sight inside `visible`.
QRegion LeftInSight(const QRect& r, const QRect& visible, const std::vector<ShownWindow>& windows,
                    std::size_t above)
{
    QRegion left = QRegion(r.intersected(visible));
    for (std::size_t k = above; k < windows.size(); ++k)
        left -= windows[k].frame;
    return left;
}

// Whether a window of `size` finds a place inside `area` that keeps clear
// of `clear`.
bool PlaceClearOf(QSize size, const QRect& area, const QRect& clear)
{
    const bool left = clear.left() - area.left() >= size.width();
    const bool right = area.right() - clear.right() >= size.width();
    const bool above = clear.top() - area.top() >= size.height();
    const bool below = area.bottom() - clear.bottom() >= size.height();
    const bool fits = size.width() <= area.width() && size.height() <= area.height();
    return fits && (left || right || above || below);
}

}  // namespace

std::string At(const QRect& r)
{
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

std::vector<ShownWindow> ShownWindows(const ProgramWindows& p)
{
    std::vector<ShownWindow> shown;
    for (std::uint32_t id : Stacking()) {
        QWidget* w = TopLevelOf(id);
        if (!w || WmState(id) != 1 || !IsViewable(id))
            continue;
        shown.push_back(OfItsOwn(w));
        if (p.runButtons)
            shown.back().runButtons = p.runButtons(w);
        if (p.serves)
            for (QWidget* picture : p.serves(w))
                if (picture && picture->isVisible()) {
                    QRect r(picture->mapToGlobal(QPoint(0, 0)), picture->size());
                    if (p.area && p.area->isAncestorOf(picture))
                        r = r.intersected(AreaOnScreen(p.area));
                    if (!r.isEmpty()) {
                        shown.back().serves.push_back(r);
                        // The window it shows in.
                        QWidget* in = picture->window();
                        for (QWidget* a = picture; a; a = a->parentWidget())
                            if (qobject_cast<QMdiSubWindow*>(a)) {
                                in = a;
                                break;
                            }
                        shown.back().servesIn.emplace_back(in);
                    }
                }
        if (w == p.mainWindow && p.area) {
            const QRect area = AreaOnScreen(p.area);
            for (QMdiSubWindow* sub : p.area->subWindowList(QMdiArea::StackingOrder))
                if (sub->isVisible()) {
                    shown.push_back(SubWindow(sub, area));
                    shown.back().comesForward = p.comesForward && sub->widget() && p.comesForward(sub->widget());
                }
        }
    }
    return shown;
}

std::string Layout(const ProgramWindows& p)
{
    std::string out = ScreenName() + ", windows bottom first:";
    for (const ShownWindow& s : ShownWindows(p))
        out += "\n  " + std::string(s.subWindow ? "  " : "") + "\"" + s.title + "\" " + At(s.frame) +
               (s.icon ? " (icon)" : "") + (s.caption.isEmpty() ? " (no caption)" : "");
    return out;
}

std::vector<const QWidget*> PlacedSince(const std::vector<ShownWindow>& before, const std::vector<ShownWindow>& now)
{
    std::vector<const QWidget*> placed;
    for (const ShownWindow& s : now) {
        if (!s.widget)
            continue;
        const auto was = std::find_if(before.begin(), before.end(),
                                      [&s](const ShownWindow& b) { return b.widget == s.widget; });
        if (was == before.end() || was->frame != s.frame || was->icon != s.icon)
            placed.push_back(s.widget);
    }
    return placed;
}

std::vector<const QWidget*> NewSince(const std::vector<ShownWindow>& before, const std::vector<ShownWindow>& now)
{
    std::vector<const QWidget*> fresh;
    for (const ShownWindow& s : now)
        if (s.widget && std::none_of(before.begin(), before.end(),
                                     [&s](const ShownWindow& b) { return b.widget == s.widget; }))
            fresh.push_back(s.widget);
    return fresh;
}

std::vector<PlainWindow> AsPlain(const ProgramWindows& p, const std::vector<ShownWindow>& windows,
                                 const std::vector<const QWidget*>& fresh)
{
    std::vector<PlainWindow> plain;
    for (const ShownWindow& s : windows) {
        const bool isFresh = s.widget && s.subWindow && !s.picture.isEmpty() &&
                             std::find(fresh.begin(), fresh.end(), s.widget.data()) != fresh.end();
        plain.push_back({s.frame, s.caption, s.closeBox, s.subWindow ? s.area : ScreenRect(), s.subWindow, s.picture,
                         isFresh, s.runButtons, s.serves, s.grip, s.comesForward});
    }
    // The result windows whose pictures a window of its own works on.
    for (std::size_t i = 0; i < windows.size(); ++i)
        if (windows[i].subWindow && windows[i].widget)
            for (const ShownWindow& o : windows)
                for (const QPointer<QWidget>& in : o.servesIn)
                    if (in == windows[i].widget)
                        plain[i].workedOn = true;
    return plain;
}

std::string BrokenRules(const ProgramWindows& p, const std::vector<const QWidget*>& placed, std::string* excused,
                        const std::vector<const QWidget*>& fresh, const std::vector<const QWidget*>& broughtBack)
{
    const std::vector<ShownWindow> windows = ShownWindows(p);
    std::string broken;
    const auto add = [&broken](const std::string& line) { broken += line + "\n"; };
    const auto name = [](const ShownWindow& s) { return "\"" + s.title + "\" at " + At(s.frame); };

    for (const ShownWindow& s : windows) {
        // Whole on the screen, or in the sub-windows' area.
        const bool fits = s.frame.width() <= s.area.width() && s.frame.height() <= s.area.height();
        if (fits ? !s.area.contains(s.frame) : !s.area.contains(s.frame.topLeft()))
            add(name(s) + ": not whole in " + (s.subWindow ? "the main window's area " : "the screen ") +
                At(s.area));
    }

    // The main window's menu bar: its entries, kept clear by the windows in
    // front of the main window that find a place on the screen clear of it.
    std::size_t mainAt = windows.size();
    for (std::size_t i = 0; i < windows.size(); ++i)
        if (windows[i].widget == p.mainWindow)
            mainAt = i;
    QRect barRect;
    std::vector<std::pair<QRect, std::string>> entries;
    if (auto* main = qobject_cast<QMainWindow*>(p.mainWindow); main && main->menuWidget()) {
        QMenuBar* bar = main->menuBar();
        barRect = QRect(bar->mapToGlobal(QPoint(0, 0)), bar->size());
        for (QAction* a : bar->actions()) {
            const QRect entry = bar->actionGeometry(a).translated(barRect.topLeft());
            if (a->isVisible() && !entry.isEmpty())
                entries.emplace_back(entry, a->text().toStdString());
        }
    }
    const auto keepsBarClear = [&](std::size_t k) {
        const ShownWindow& w = windows[k];
        return !entries.empty() && mainAt < k && !w.subWindow && PlaceClearOf(w.frame.size(), w.area, barRect);
    };
    // The Menus panel: its buttons, kept clear by the windows in front of it
    // that find a place clear of the panel.
    std::size_t panelAt = windows.size();
    std::vector<std::pair<QRect, std::string>> buttons;
    if (p.menusPanel && p.menusPanel->isVisible()) {
        QWidget* outer = p.menusPanel->isWindow() ? p.menusPanel : p.menusPanel->parentWidget();
        for (std::size_t i = 0; i < windows.size(); ++i)
            if (windows[i].widget == outer)
                panelAt = i;
        if (panelAt < windows.size() && windows[panelAt].icon)
            panelAt = windows.size();
        if (panelAt < windows.size())
            for (QAbstractButton* b : p.menusPanel->findChildren<QAbstractButton*>())
                if (b->isVisible())
                    buttons.emplace_back(QRect(b->mapToGlobal(QPoint(0, 0)), b->size()), b->text().toStdString());
    }
    const auto keepsPanelClear = [&](std::size_t k) {
        const ShownWindow& w = windows[k];
        return panelAt < k && PlaceClearOf(w.frame.size(), w.area, windows[panelAt].frame);
    };

    // The windows the step placed came one after another, in the order of
    // `placed`: each is judged against the screen as it was when it came,
    // the step's later windows not yet there. Rank: where in the step a
    // window came (-1: there before the step).
    const auto rank = [&](std::size_t k) -> int {
        const auto it = std::find(placed.begin(), placed.end(), windows[k].widget.data());
        return windows[k].widget && it != placed.end() ? static_cast<int>(it - placed.begin()) : -1;
    };
    const std::vector<PlainWindow> plain = AsPlain(p, windows, fresh);
    // The screen when windows[k] came: the windows bottom first without
    // those the step placed after it, and where windows[k] is in that list.
    const auto screenWhen = [&](std::size_t k, std::size_t* at) {
        std::vector<PlainWindow> then;
        for (std::size_t j = 0; j < windows.size(); ++j) {
            if (j != k && rank(j) > rank(k))
                continue;
            if (j == k)
                *at = then.size();
            then.push_back(plain[j]);
        }
        return then;
    };
    const auto where = [](const QPoint& at) { return std::to_string(at.x()) + "," + std::to_string(at.y()); };
    // A result window and the panel the step opened for it go together:
    // the panel opens beside its window, so a place for either is a place
    // for the two (the other kept beside it), judged when the later came.
    const auto partnerOf = [&](std::size_t k) -> std::size_t {
        for (std::size_t j = 0; j < windows.size(); ++j) {
            if (j == k || rank(j) < 0 || !windows[j].widget || !windows[k].widget)
                continue;
            const ShownWindow& a = windows[k];
            const ShownWindow& b = windows[j];
            // (Through the parents: a panel is a window of its own.)
            const auto owns = [](const QWidget* owner, const QWidget* w) {
                for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget())
                    if (p == owner)
                        return true;
                return false;
            };
            if ((a.subWindow && !b.subWindow && owns(a.widget, b.widget)) ||
                (b.subWindow && !a.subWindow && owns(b.widget, a.widget)))
                return j;
        }
        return windows.size();
    };
    // What the program keeps windows[k] off: the menu bar's entries and the
    // Menus panel, where the screen has room clear of them.
    const auto keepOffFor = [&](std::size_t k) {
        std::vector<QRect> keepOff;
        if (keepsBarClear(k))
            for (const auto& e : entries)
                keepOff.push_back(e.first);
        if (keepsPanelClear(k))
            keepOff.push_back(windows[panelAt].frame);
        return keepOff;
    };
    // Whether windows[k] (with its partner), among the screen when it came,
    // had a place that costs the user nothing that ranks before what is
    // judged (FreePlace), and where. `picture` (an index of `windows`): a
    // fresh picture such a place must show at least `share` of; else (none:
    // windows.size()) a caption, close box or run button is judged, which
    // comes before how much of the fresh pictures shows.
    const auto placeFor = [&](std::size_t k, std::size_t picture, double share,
                              bool asNow = false) -> std::optional<QPoint> {
        std::vector<QRect> keepOff = keepOffFor(k);
        const std::size_t partner = partnerOf(k);
        const bool pair = partner < windows.size();
        if (pair)
            for (const QRect& r : keepOffFor(partner))
                keepOff.push_back(r);
        const std::size_t when = pair && rank(partner) > rank(k) ? partner : k;
        std::size_t at = 0;
        std::vector<PlainWindow> then = asNow ? plain : screenWhen(when, &at);
        // Where the two and the picture are in the screen then.
        std::size_t self = at, other = at, shown = then.size();
        std::size_t n = 0;
        for (std::size_t j = 0; j < windows.size(); ++j) {
            if (!asNow && j != when && rank(j) > rank(when))
                continue;
            if (j == k)
                self = n;
            if (j == partner)
                other = n;
            if (j == picture)
                shown = n;
            ++n;
        }
        std::optional<PictureShown> asked;
        if (shown < then.size())
            asked = PictureShown{shown, share};
        else
            for (PlainWindow& w : then)
                w.fresh = false;
        return FreePlace(then, self, keepOff, pair ? std::optional<std::size_t>(other) : std::nullopt, asked);
    };
    const auto nameOf = [&](std::size_t k) {
        const std::size_t partner = partnerOf(k);
        return "\"" + windows[k].title + "\"" +
               (partner < windows.size() ? " with \"" + windows[partner].title + "\"" : "");
    };
    // Of the windows the step placed among `involved`, the one whose
    // coming made `gone` true (the first in the order they came after which
    // it holds; the last where it is not given): it had the choice. A place
    // it had is a fault; none excuses. `picture`, `share`: a fresh picture
    // the place it had must show so much of.
    const auto judge = [&](const std::string& line, const std::vector<std::size_t>& involved,
                           const std::function<bool(int rankNow)>& gone, std::size_t picture = SIZE_MAX,
                           double share = 0.0, const std::function<bool(std::size_t)>& goneWithout = {}) {
        std::size_t last = windows.size();
        for (std::size_t k : involved)
            if (rank(k) >= 0 && (last == windows.size() || rank(k) > rank(last)))
                last = k;
        if (gone)
            for (std::size_t k : involved)
                if (rank(k) >= 0 && rank(k) < rank(last) && gone(rank(k)))
                    last = k;
        // Gone with none of the step's windows there: the stacking of the
        // windows there before changed in the step. Where the user brought
        // one of them back or forward, his own doing.
        if (gone && gone(-1)) {
            for (std::size_t k : involved)
                if (windows[k].widget && !windows[k].icon &&
                    std::find(broughtBack.begin(), broughtBack.end(), windows[k].widget.data()) != broughtBack.end()) {
                    if (excused)
                        *excused += line + " (excused: \"" + windows[k].title + "\" brought back by the user)\n";
                    return;
                }
            add(line + " (with the windows there before the step alone)");
            return;
        }
        if (last == windows.size()) {
            add(line);
            return;
        }
        // A place when it came, and one among the windows where they are
        // now: windows laid out as a whole are placed knowing of one
        // another, in an order of their own.
        // (Among the windows where they are, only where it alone is what
        // hides it.)
        const std::optional<QPoint> at = placeFor(last, std::min(picture, windows.size()), share);
        const std::optional<QPoint> now =
            at && (!goneWithout || !goneWithout(last)) ? placeFor(last, std::min(picture, windows.size()), share, true)
                                                       : std::nullopt;
        if (at && now)
            add(line + " (a place for " + nameOf(last) + " at " + where(*now) + ", at " + where(*at) +
                " when it came)");
        else if (excused)
            *excused += line + " (excused: " + nameOf(last) + ", placed in the step, finds no place)\n";
    };

    // A picture just opened in sight: three quarters of it, or as much as
    // a place showed when it came, to a clear difference (kClearlyMore),
    // where that place kept everything else the user had; and kept so by
    // the windows after it.
    const auto percent = [](double share) { return std::to_string(static_cast<int>(share * 100 + 1e-9)); };
    for (std::size_t i = 0; i < windows.size(); ++i) {
        if (!plain[i].fresh)
            continue;
        const double share = ShareInSight(plain, i);
        if (share >= 0.75)
            continue;
        std::size_t at = 0;
        const std::vector<PlainWindow> then = screenWhen(i, &at);
        const double shareThen = ShareInSight(then, at);
        const std::string line = name(windows[i]) + ": " + percent(share) + " % of its picture in sight";
        // A place clearly better both when it came and among the windows
        // where they are now: windows of a layout placed as a whole are
        // placed knowing of those that come after them, windows placed one
        // after another without.
        if (shareThen < 0.75) {
            const auto [best, most] = MostInSight(then, at, keepOffFor(i));
            if (best && most >= shareThen + kClearlyMore) {
                const auto [bestNow, mostNow] = MostInSight(plain, i, keepOffFor(i));
                if (bestNow && mostNow >= share + kClearlyMore)
                    add(line + " (a place for it at " + where(*bestNow) + " shows " + percent(mostNow) + " %, at " +
                        where(*best) + " " + percent(most) + " % when it came)");
            }
        }
        if (share >= shareThen - kClearlyMore + 1e-9)
            continue;
        // Clearly less than when it came: the windows the step placed after
        // it over its picture; a place for the last of them shows clearly
        // more of it, as much as it had up to three quarters.
        std::vector<std::size_t> over;
        for (std::size_t k = i + 1; k < windows.size(); ++k)
            if (!windows[k].subWindow && rank(k) > rank(i) && windows[k].frame.intersects(plain[i].picture))
                over.push_back(k);
        if (!over.empty())
            judge(line + ", " + percent(shareThen) + " % when it came", over, {}, i,
                  std::min(std::min(0.75, shareThen), share + kClearlyMore));
    }

    // Captions and close boxes in sight.
    const auto under = [&windows](const QRect& r, std::size_t i) {
        std::string by;
        for (std::size_t k = i + 1; k < windows.size(); ++k)
            if (windows[k].frame.intersects(r))
                by += std::string(by.empty() ? " under " : ", ") + "\"" + windows[k].title + "\"";
        return by;
    };
    for (std::size_t i = 0; i < windows.size(); ++i) {
        const ShownWindow& s = windows[i];
        const QRect visible = s.subWindow ? s.area : ScreenRect();
        // The parts of it that must stay in sight: the caption with a hold
        // left, the close box and each run button with some of it.
        struct Part {
            QRect rect;
            bool caption;
            std::string what;
        };
        std::vector<Part> parts;
        // Every caption must leave the user a hold.
        if (!s.caption.isEmpty())
            parts.push_back({HoldArea(plain[i]), true, "its caption"});
        if (!s.closeBox.isEmpty())
            parts.push_back({s.closeBox, false, "its close box"});
        for (const QRect& b : s.runButtons)
            parts.push_back({b, false, "its run button"});
        for (const Part& part : parts) {
            // Whether it is gone with the windows in front that came by
            // `now` (-1: those there before the step; all: every window).
            const auto goneWith = [&](int now) {
                if (part.caption) {
                    std::vector<PlainWindow> then = plain;
                    for (std::size_t k = i + 1; k < windows.size(); ++k)
                        if (rank(k) > now)
                            then[k].frame = QRect();
                    return !CaptionHeld(then, i, part.rect);
                }
                QRegion left(part.rect.intersected(visible));
                for (std::size_t k = i + 1; k < windows.size(); ++k)
                    if (rank(k) <= now)
                        left -= windows[k].frame;
                return left.isEmpty();
            };
            if (!goneWith(static_cast<int>(windows.size())))
                continue;
            const std::string line = name(s) + ": " + part.what + " " + At(part.rect) +
                                     (part.caption ? " without a hold" : " wholly covered") + under(part.rect, i);
            // The windows involved: the covered one and those over the
            // part; the part gone once those that came by then are there.
            std::vector<std::size_t> involved{i};
            for (std::size_t k = i + 1; k < windows.size(); ++k)
                if (windows[k].frame.intersects(part.rect))
                    involved.push_back(k);
            // Whether it is gone with every window but `k` (and the window
            // that goes with it) where it is.
            const auto goneWithout = [&](std::size_t k) {
                std::vector<PlainWindow> then = plain;
                const std::size_t partner = partnerOf(k);
                if (k != i)
                    then[k].frame = QRect();
                if (partner < then.size() && partner != i)
                    then[partner].frame = QRect();
                if (k == i)
                    return false;
                if (part.caption)
                    return !CaptionHeld(then, i, part.rect);
                QRegion left(part.rect.intersected(visible));
                for (std::size_t j = i + 1; j < then.size(); ++j)
                    left -= then[j].frame;
                return left.isEmpty();
            };
            judge(line, involved, [&](int now) { return rank(i) <= now && goneWith(now); }, SIZE_MAX, 0.0,
                  goneWithout);
            break;
        }
    }

    // No window of its own over a picture it works on: the panel, or the
    // window that shows the picture, placed elsewhere.
    for (std::size_t k = 0; k < windows.size(); ++k)
        for (const QRect& picture : windows[k].serves)
            if (windows[k].frame.intersects(picture)) {
                std::vector<std::size_t> involved{k};
                for (std::size_t j = 0; j < windows.size(); ++j)
                    if (j != k && windows[j].frame.contains(picture.center()) &&
                        (windows[j].picture.contains(picture.center()) || !windows[j].subWindow))
                        involved.push_back(j);
                judge(name(windows[k]) + ": over the picture it works on, at " + At(picture), involved, {});
                break;
            }

    // The main window's menu bar clear.
    for (std::size_t k = mainAt + 1; k < windows.size(); ++k) {
        if (!keepsBarClear(k))
            continue;
        for (const auto& e : entries)
            if (windows[k].frame.intersects(e.first))
                add(name(windows[k]) + ": over the main window's menu \"" + e.second + "\" at " + At(e.first));
    }

    // The Menus panel's buttons clear.
    for (const auto& b : buttons)
        for (std::size_t k = panelAt + 1; k < windows.size(); ++k)
            if (windows[k].frame.intersects(b.first) && keepsPanelClear(k))
                add(name(windows[k]) + ": over the Menus panel's button \"" + b.second + "\" at " + At(b.first));
    return broken;
}

QPoint CaptionPointInSight(const ProgramWindows& p, const QWidget* window)
{
    const std::vector<ShownWindow> windows = ShownWindows(p);
    for (std::size_t i = 0; i < windows.size(); ++i) {
        const ShownWindow& s = windows[i];
        if (s.widget != window && !(s.subWindow && s.widget && s.widget->isAncestorOf(window)))
            continue;
        // The window's menu at the left end, its boxes at the right.
        // On its title, where a piece of it as wide as it is high shows.
        const QRect title = s.grip.isEmpty() ? s.caption : s.grip;
        const QRegion free = LeftInSight(title, s.subWindow ? s.area : ScreenRect(), windows, i + 1);
        for (const QRect& piece : free)
            if (piece.width() >= title.height() && piece.height() >= title.height() - 4)
                return piece.center();
        if (free.isEmpty())
            return QPoint(-1, -1);
        return free.begin()->center();
    }
    return QPoint(-1, -1);
}

QPoint BodyPointInSight(const ProgramWindows& p, const QWidget* window)
{
    const std::vector<ShownWindow> windows = ShownWindows(p);
    for (std::size_t i = 0; i < windows.size(); ++i) {
        const ShownWindow& s = windows[i];
        if (s.widget != window || s.subWindow)
            continue;
        const QRect body = s.frame.adjusted(4, s.caption.height() + 4, -4, -4);
        const QRegion free = LeftInSight(body, ScreenRect(), windows, i + 1);
        for (const QRect& piece : free)
            for (int y = piece.top() + 2; y <= piece.bottom() - 2; y += 6)
                for (int x = piece.left() + 2; x <= piece.right() - 2; x += 6) {
                    const QWidget* at = QApplication::widgetAt(QPoint(x, y));
                    if (at && at->window() == window && at->focusPolicy() == Qt::NoFocus &&
                        !qobject_cast<const QAbstractButton*>(at))
                        return QPoint(x, y);
                }
        return QPoint(-1, -1);
    }
    return QPoint(-1, -1);
}

bool Settled(const ProgramWindows& p) { return Unsettled(p).empty(); }

std::string Unsettled(const ProgramWindows& p)
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible() || !w->internalWinId() || w->windowType() == Qt::Popup ||
            w->windowType() == Qt::ToolTip || w->testAttribute(Qt::WA_X11NetWmWindowTypeDropDownMenu))
            continue;
        const std::uint32_t id = static_cast<std::uint32_t>(w->internalWinId());
        const std::string name = "\"" + TitleOf(w) + "\"";
        if (!IsViewable(id) || WmState(id) != 1)
            return name + " not shown by the window manager";
        const QMargins extents = FrameExtents(id);
        const QWindow* handle = w->windowHandle();
        const bool framed = !extents.isNull() && handle && handle->frameMargins() == extents;
        // A caption-less window (the progress dialog) has no frame to wait for.
        const bool frameless = w->windowFlags() & Qt::FramelessWindowHint;
        if (!framed && !frameless)
            return name + " not framed";
        const QRect placed = p.placedFrame ? p.placedFrame(w) : w->frameGeometry();
        if (FrameRect(id) != placed)
            return name + " at " + At(FrameRect(id)) + ", placed at " + At(placed);
    }
    return {};
}

bool WaitSettled(const ProgramWindows& p, int limitMs)
{
    // Looked at twice, the events in between handled: a window placed
    // once more when its frame arrived is seen where it ends.
    bool once = false;
    return WaitUntil(
        [&] {
            QCoreApplication::sendPostedEvents();
            Sync();
            const bool now = Settled(p);
            const bool twice = once && now;
            once = now;
            return twice;
        },
        limitMs);
}

}  // namespace orvane::test::wm
