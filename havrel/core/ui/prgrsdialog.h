#pragma once
// The progress dialog every long calculation shows: a caption-less bordered
// box centred on the screen with one line of text over a progress bar whose
// range is 0 to 210. A calculation sets the position to done * 200 / total,
// so a finished run stands a little short of the end.
//
//   CPrgrsDialog dlg;
//   dlg.Create();
//   dlg.m_text = "Calculation in process...";
//   dlg.UpdateData(false);
//   for (int i = 0; i < n; ++i) { dlg.m_progress->setValue(i * 200 / n); ... }

#include <QDialog>
#include <string>

class QLabel;
class QProgressBar;

class CPrgrsDialog : public QDialog {
public:
    explicit CPrgrsDialog(QWidget* parent = nullptr);

    // Initialises the controls (range 0 to 210, position 10, step 10),
    // shows the text and the dialog, modeless.
    bool Create();
    // false: shows `m_text` (at most 128 characters); true: reads it back.
    bool UpdateData(bool saveAndValidate = true);
    // Advances the bar by the step.
    void StepIt();

    QProgressBar* m_progress = nullptr;
    std::string m_text = "Cluster calculation in process, please wait...";

    int Step() const { return step_; }
    QString ShownText() const;

private:
    QLabel* textControl_ = nullptr;
    int step_ = 10;
};
