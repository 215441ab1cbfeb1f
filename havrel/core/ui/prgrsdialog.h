#pragma once
// The progress dialog every long calculation shows: a caption-less bordered
// box centred on the screen with one line of text over a progress bar whose
// range is 0 to 200. A calculation sets the position to done * 200 / total,
// so the bar shows the fraction of the run done: empty when it starts, full
// when the run reports its end. It stays on top of the windows, under the
// abort box of a run that shows one. It has no caption, but a title for
// the window manager's lists: the running command's name followed by
// " - Orvane" ("Cluster Image Calc - Orvane"), "Orvane" outside a run.
//
//   CPrgrsDialog dlg;
//   dlg.Create();
//   dlg.m_text = "Calculation in process...";
//   dlg.UpdateData(false);
//   for (int i = 0; i < n; ++i) { dlg.SetProgress(i, n); ... }

#include <QDialog>
#include <string>

class QLabel;
class QProgressBar;

class CPrgrsDialog : public QDialog {
public:
    explicit CPrgrsDialog(QWidget* parent = nullptr);

    // Initialises the controls (range 0 to 200, position 0, step 10) and
    // the title, shows the text and the dialog, modeless.
    bool Create();
    // false: shows `m_text` (at most 128 characters); true: reads it back.
    bool UpdateData(bool saveAndValidate = true);
    // Advances the bar by the step, at most to its end.
    void StepIt();
    // The position of `done` of `total` steps: done * 200 / total, formed
    // without overflow; a finished run stands at 200, the end. A
    // total of 0 or less, or `done` outside 0 .. total, leaves the bar.
    void SetProgress(long long done, long long total);

    QProgressBar* m_progress = nullptr;
    std::string m_text = "Cluster calculation in process, please wait...";

    int Step() const { return step_; }
    QString ShownText() const;

    // A note under the bar (what the run refused while it goes, say); the
    // dialog grows by its height. The run's own text stays.
    void ShowNote(const std::string& note);
    QString ShownNote() const;

protected:
    // Esc does not hide the progress of a run that goes on: the run is
    // stopped by its abort (Shift or the box), not by this dialog.
    void keyPressEvent(QKeyEvent* event) override;

private:
    QLabel* textControl_ = nullptr;
    QLabel* noteControl_ = nullptr;
    int step_ = 10;
};
