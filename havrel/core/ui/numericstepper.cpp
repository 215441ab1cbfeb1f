/*
 * Ties a dialog's numeric line edits to plus and minus buttons, spin controls and the mouse wheel.
 * Every change goes through Change: it reads the controls, moves the member through its typed
 * pointer, clamps it, rounds it for integer members and calls the dialog's apply routine. The
 * event filter sits on the dialog and on each child widget. It records the focused field as the
 * wheel target, consumes wheel events and watches children added later.
 */
#include "havrel/core/ui/numericstepper.h"

#include <QAbstractButton>
#include <QEvent>
#include <QLineEdit>
#include <QWheelEvent>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <type_traits>

#include "havrel/core/ui/spinbuttonctrl.h"

NumericStepper::NumericStepper(QWidget* dialog, std::function<bool()> readFields, std::function<void()> apply)
    : QObject(dialog), dialog_(dialog), readFields_(std::move(readFields)), apply_(std::move(apply))
{
    // With the dialog and all its children watched, a wheel event over any widget of the dialog
    // reaches the filter.
    Watch(dialog_);
    for (QWidget* w : dialog_->findChildren<QWidget*>())
        Watch(w);
}

void NumericStepper::Watch(QWidget* widget)
{
    widget->removeEventFilter(this);
    widget->installEventFilter(this);
}

int NumericStepper::AddField(QLineEdit* edit, Member member, double step, double wheelStep,
                             std::optional<Limits> limits, double coarseFactor)
{
    fields_.push_back({edit, member, step, wheelStep, limits, coarseFactor});
    Watch(edit);
    // Indices follow registration order: the first field is 0, the second 1.
    return static_cast<int>(fields_.size()) - 1;
}

void NumericStepper::AddButtons(int field, QAbstractButton* plus, QAbstractButton* minus)
{
    if (plus)
        connect(plus, &QAbstractButton::clicked, this, [this, field] { Step(field, 1); });
    if (minus)
        connect(minus, &QAbstractButton::clicked, this, [this, field] { Step(field, -1); });
}

void NumericStepper::AddSpin(int field, SpinButtonCtrl* spin)
{
    connect(spin, &SpinButtonCtrl::deltaPos, this, [this, field](int delta) { OnDeltaPos(field, delta); });
    Watch(spin);
}

double NumericStepper::Value(int field) const
{
    return std::visit([](auto* p) { return static_cast<double>(*p); }, fields_.at(field).member);
}

void NumericStepper::Change(int field, double amount)
{
    if (field < 0 || field >= static_cast<int>(fields_.size()))
        return;
    // The controls are read first, so that text typed but not yet applied is the base of the step.
    readFields_();
    const Field& f = fields_[field];
    // With value 3, step 0.5 and coarse factor 5 in coarse mode, the amount is 2.5; 5.5 is then
    // clamped to a maximum of 5.
    double v = Value(field) + amount;
    if (f.limits)
        v = std::clamp(v, f.limits->min, f.limits->max);
    std::visit(
        [v](auto* p) {
            using T = std::remove_pointer_t<decltype(p)>;
            // Integer members round half away from zero, so 2.5 becomes 3 and -2.5 becomes -3.
            if constexpr (std::is_integral_v<T>)
                *p = static_cast<T>(std::lround(v));
            else
                *p = static_cast<T>(v);
        },
        f.member);
    apply_();
}

void NumericStepper::Step(int field, int direction)
{
    if (field < 0 || field >= static_cast<int>(fields_.size()))
        return;
    const Field& f = fields_[field];
    Change(field, direction * f.step * (coarse_ ? f.coarseFactor : 1.0));
}

int NumericStepper::OnDeltaPos(int field, std::optional<int> delta)
{
    if (!delta || *delta == 0)
        return 0;
    // A positive delta steps down and a negative one steps up.
    Step(field, *delta >= 1 ? -1 : 1);
    return 0;
}

void NumericStepper::Wheel(int delta)
{
    if (wheelTarget_ < 0)
        return;
    const Field& f = fields_[wheelTarget_];
    // A wheel step of 0.1 with a delta of 240 (two notches) adds 0.2; a half notch of 60 adds
    // 0.05.
    Change(wheelTarget_, f.wheelStep * (coarse_ ? f.coarseFactor : 1.0) * delta / 120.0);
}

bool NumericStepper::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FocusIn) {
        for (std::size_t i = 0; i < fields_.size(); ++i)
            if (fields_[i].edit == watched)
                wheelTarget_ = static_cast<int>(i);
    } else if (event->type() == QEvent::Wheel && wheelTarget_ >= 0) {
        // The first widget of the dialog to see the event handles it; the
        // event goes no further, so a notch counts once.
        Wheel(static_cast<QWheelEvent*>(event)->angleDelta().y());
        return true;
    } else if (event->type() == QEvent::ChildAdded && watched == dialog_) {
        // Widgets added to the dialog after construction are watched as they arrive.
        if (auto* w = qobject_cast<QWidget*>(static_cast<QChildEvent*>(event)->child()))
            Watch(w);
    }
    return QObject::eventFilter(watched, event);
}
