#pragma once
// The box of the abort watcher's message-box mode: "Cancle Button to abort
// calculation", captioned "Calculating image(s)", OK and Cancel, no owner
// window. It is shown without a modal loop on the user-interface thread, so
// the run goes on beneath it; the watcher polls whether it was answered and
// closes it by the object when the run ends. It stays on top of the other
// windows, below the progress dialog's place in the middle of the screen.
#include <QMessageBox>
#include <QPointer>

#include "havrel/core/abort_watcher.h"

class QMessageBox;

class CCalcMessageBox final : public CalcBox {
public:
    CCalcMessageBox() = default;
    ~CCalcMessageBox() override;
    bool Open(const std::string& text, const std::string& caption) override;
    bool Answered() const override { return answered_; }
    void Close() override;
    // The box while it is shown (tests press its buttons).
    QMessageBox* Box() const { return box_.data(); }

    // Pixels between the middle of the screen and the box's top edge: the
    // progress dialog, centred on the screen, ends above it.
    static constexpr int kBelowCentre = 64;

private:
    QPointer<QMessageBox> box_;
    bool answered_ = false;
};
