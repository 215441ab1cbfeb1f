#pragma once
// What the tests of long runs do while a run goes: AtCheckPoints runs an
// action each time the running calculation lets events through (a zero
// timer fires whenever events are let through), with the count of those
// check points so far; the shown abort box and progress dialog; CancelAt,
// the user who stops the run at a check point; the note a stopped run
// leaves once it has ended.
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

#include "havrel/core/ui/prgrsdialog.h"
#include "havrel/core/ui/runguard.h"

namespace orvane_test {

class AtCheckPoints {
public:
    explicit AtCheckPoints(std::function<void(int)> action) : action_(std::move(action))
    {
        timer_.setInterval(0);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (CRunGuard::Instance().Busy())
                action_(++count_);
        });
        timer_.start();
    }
    int Count() const { return count_; }

private:
    std::function<void(int)> action_;
    QTimer timer_;
    int count_ = 0;
};

// Every check point lets events through while this lives (the guard's clock
// moves a second each time it is read).
class PumpAtEveryCheckPoint {
public:
    PumpAtEveryCheckPoint() { CRunGuard::Instance().SetClock([this] { return clock_ += 1000; }); }
    ~PumpAtEveryCheckPoint() { CRunGuard::Instance().SetClock({}); }

private:
    long long clock_ = 0;
};

// The box "Calculating image(s)" while it shows.
inline QMessageBox* ShownCalcBox()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w);
            box && box->isVisible() && box->windowTitle() == "Calculating image(s)")
            return box;
    return nullptr;
}

inline CPrgrsDialog* ShownProgress()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = dynamic_cast<CPrgrsDialog*>(w); d && d->isVisible())
            return d;
    return nullptr;
}

// Clicks Cancel in the abort box at the check point `at` of the running
// calculation (every check point lets events through while this lives);
// records whether the progress dialog showed before.
struct CancelAt {
    explicit CancelAt(int at)
        : check([this, at](int n) {
              progressShown = progressShown || ShownProgress() != nullptr;
              if (n != at)
                  return;
              if (QMessageBox* box = ShownCalcBox()) {
                  QTest::mouseClick(box->button(QMessageBox::Cancel), Qt::LeftButton);
                  clicked = true;
              }
          })
    {
    }
    PumpAtEveryCheckPoint pump;
    bool progressShown = false;
    bool clicked = false;
    AtCheckPoints check;
};

// The progress bar's place on the scale of 200, -1 with no progress shown.
inline int ShownBar()
{
    CPrgrsDialog* d = ShownProgress();
    return d ? d->m_progress->value() * 200 / d->m_progress->maximum() : -1;
}

// Clicks Cancel in the abort box at the first check point where the
// progress bar stands at `bar` of 200 or beyond (every check point lets
// events through while this lives); records where the bar stood then.
struct CancelOnceBarReaches {
    explicit CancelOnceBarReaches(int bar)
        : check([this, bar](int) {
              const int shown = ShownBar();
              QMessageBox* box = ShownCalcBox();
              if (clicked || shown < bar || !box)
                  return;
              barAtClick = shown;
              clicked = true;
              QTest::mouseClick(box->button(QMessageBox::Cancel), Qt::LeftButton);
          })
    {
    }
    PumpAtEveryCheckPoint pump;
    bool clicked = false;
    int barAtClick = -1;
    AtCheckPoints check;
};

// The guard's signs and end notes, counted before a run.
struct NotesBefore {
    int signs = CRunGuard::Instance().Signs();
    int endNotes = CRunGuard::Instance().EndNotes();
};

// What the user sees once a run has ended: one note of how it ended,
// `text`, at the mouse, and no refusal counted for it.
inline void ExpectEndNote(const NotesBefore& before, const std::string& text)
{
    CRunGuard& guard = CRunGuard::Instance();
    EXPECT_EQ(guard.EndNotes(), before.endNotes + 1);
    EXPECT_EQ(guard.LastEndNote(), text);
    EXPECT_EQ(guard.Signs(), before.signs) << "the end note was counted as a refusal";
    auto* note = qobject_cast<QLabel*>(guard.SignNote());
    ASSERT_NE(note, nullptr) << "no note shows";
    EXPECT_EQ(note->text().toStdString(), text);
    EXPECT_FALSE(guard.Busy());
}

// A run that went to its end leaves no end note.
inline void ExpectNoEndNote(const NotesBefore& before)
{
    EXPECT_EQ(CRunGuard::Instance().EndNotes(), before.endNotes) << CRunGuard::Instance().LastEndNote();
}

} // namespace orvane_test
