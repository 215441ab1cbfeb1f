#pragma once
// Stepping of a dialog's numeric fields: plus and minus buttons, spin
// controls and the mouse wheel. Every change reads the dialog's fields first,
// changes one member by its step (five times the step, or the field's own
// coarse factor, in coarse mode), clamps it to the field's limits where it
// has any, and ends in the dialog's one apply routine.
//
// The wheel acts on the field that last had the focus, wherever the pointer
// is inside the dialog: one notch (delta 120) is one wheel step.

#include <QObject>
#include <cstdint>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

class QAbstractButton;
class QLineEdit;
class QWidget;
class SpinButtonCtrl;

class NumericStepper : public QObject {
public:
    // The dialog member behind a field.
    using Member = std::variant<double*, float*, int32_t*>;
    struct Limits {
        double min;
        double max;
    };

    // `readFields` reads the controls into the members (false when a field
    // failed its check); `apply` is the dialog's apply routine.
    NumericStepper(QWidget* dialog, std::function<bool()> readFields, std::function<void()> apply);

    // Registers a field; returns its index for the calls below.
    int AddField(QLineEdit* edit, Member member, double step, double wheelStep,
                 std::optional<Limits> limits = std::nullopt, double coarseFactor = 5.0);
    void AddButtons(int field, QAbstractButton* plus, QAbstractButton* minus);
    void AddSpin(int field, SpinButtonCtrl* spin);

    // Coarse mode multiplies the button and wheel steps by the coarse factors.
    void SetCoarse(bool coarse) { coarse_ = coarse; }
    bool Coarse() const { return coarse_; }

    // What the controls do (direction +1 for plus, -1 for minus).
    void Step(int field, int direction);
    // The spin control's position-change notification; the result is 0.
    // Without data or with a delta of 0 nothing happens; a delta of 1 or more
    // subtracts the step, a negative delta adds it.
    int OnDeltaPos(int field, std::optional<int> delta);
    // The wheel with its delta (120 per notch) on the recorded field.
    void Wheel(int delta);

    // The field the wheel acts on (-1 until a field had the focus).
    int WheelTarget() const { return wheelTarget_; }
    double Value(int field) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Field {
        QLineEdit* edit;
        Member member;
        double step;
        double wheelStep;
        std::optional<Limits> limits;
        double coarseFactor;
    };
    void Change(int field, double amount);
    void Watch(QWidget* widget);

    QWidget* dialog_;
    std::function<bool()> readFields_;
    std::function<void()> apply_;
    std::vector<Field> fields_;
    int wheelTarget_ = -1;
    bool coarse_ = false;
};
