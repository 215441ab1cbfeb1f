/*
 * Tags run buttons and self-forwarding result windows with dynamic properties, and keeps each
 * panel's list of pictures in a hidden child object of that panel. RunButtonsOf and
 * ServedPicturesOf turn these into screen rectangles. A served picture inside an MDI sub-window is
 * clipped to the area's viewport, and it is dropped while that sub-window is minimised. Pictures
 * are held by QPointer, so destroyed ones are purged on the next add and skipped on read.
 */
#include "havrel/core/ui/working_parts.h"

#include <QAbstractButton>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <algorithm>

namespace {

constexpr const char* kRunButton = "orvaneRunButton";
constexpr const char* kComesForward = "orvaneComesForward";

// The pictures a panel works on, held by the panel.
class ServedPictures : public QObject {
public:
    // Looks only among the panel's direct children. With make set, a new holder is parented to the
    // panel, so it is deleted with it. With make unset, none is ever created.
    static ServedPictures* Of(const QWidget* panel, bool make)
    {
        for (QObject* child : panel->children())
            if (auto* s = dynamic_cast<ServedPictures*>(child))
                return s;
        return make ? new ServedPictures(const_cast<QWidget*>(panel)) : nullptr;
    }
    std::vector<QPointer<QWidget>> pictures;

private:
    explicit ServedPictures(QWidget* panel) : QObject(panel) {}
};

// Where a widget shows on the screen: inside a result window's area, only
// what of it lies in the area's viewport.
QRect OnScreen(const QWidget* w)
{
    // Starts from the widget's full rectangle in global coordinates. Only the nearest enclosing
    // sub-window clips it, and then the loop stops.
    QRect r(w->mapToGlobal(QPoint(0, 0)), w->size());
    for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget())
        if (const auto* sub = qobject_cast<const QMdiSubWindow*>(p)) {
            if (sub->isMinimized())
                return QRect();
            if (const QMdiArea* area = sub->mdiArea()) {
                const QWidget* port = area->viewport();
                r = r.intersected(QRect(port->mapToGlobal(QPoint(0, 0)), port->size()));
            }
            break;
        }
    return r;
}

} // namespace

void MarkRunButton(QAbstractButton* button)
{
    if (button)
        button->setProperty(kRunButton, true);
}

std::vector<QRect> RunButtonsOf(const QWidget* window)
{
    std::vector<QRect> buttons;
    if (!window || !window->isVisible())
        return buttons;
    // The b->window() == window test leaves out buttons that sit inside child windows of their
    // own, such as dialogs parented here.
    for (const QAbstractButton* b : window->findChildren<QAbstractButton*>())
        if (b->window() == window && b->property(kRunButton).toBool() && b->isVisible() && b->isEnabled())
            buttons.emplace_back(b->mapToGlobal(QPoint(0, 0)), b->size());
    return buttons;
}

void AddServedPicture(QWidget* panel, QWidget* picture)
{
    if (!panel || !picture)
        return;
    ServedPictures* s = ServedPictures::Of(panel, true);
    // Destroyed pictures are purged before the duplicate test, so dangling entries never pile up,
    // and adding the same picture twice keeps a single entry.
    std::erase_if(s->pictures, [](const QPointer<QWidget>& p) { return !p; });
    if (std::none_of(s->pictures.begin(), s->pictures.end(), [picture](const QPointer<QWidget>& p) {
            return p == picture;
        }))
        s->pictures.emplace_back(picture);
}

std::vector<const QWidget*> ServedWidgetsOf(const QWidget* panel)
{
    std::vector<const QWidget*> widgets;
    if (!panel)
        return widgets;
    if (const ServedPictures* s = ServedPictures::Of(panel, false))
        for (const QPointer<QWidget>& p : s->pictures)
            if (p && p->isVisible())
                widgets.push_back(p.data());
    return widgets;
}

std::vector<QRect> ServedPicturesOf(const QWidget* panel)
{
    std::vector<QRect> rects;
    for (const QWidget* w : ServedWidgetsOf(panel)) {
        const QRect r = OnScreen(w);
        // Rectangles that come out empty are left out, for example a picture scrolled wholly out
        // of the viewport or in a minimised sub-window.
        if (!r.isEmpty())
            rects.push_back(r);
    }
    return rects;
}

void MarkComesForward(QWidget* window)
{
    if (window)
        window->setProperty(kComesForward, true);
}

bool ComesForward(const QWidget* window)
{
    if (!window)
        return false;
    if (window->property(kComesForward).toBool())
        return true;
    // A sub-window also counts as marked when the widget it holds carries the mark, so callers may
    // pass either one.
    if (const auto* sub = qobject_cast<const QMdiSubWindow*>(window))
        return sub->widget() && sub->widget()->property(kComesForward).toBool();
    return false;
}
