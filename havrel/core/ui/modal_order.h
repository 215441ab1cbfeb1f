#pragma once
// Which window is in front while a modal box or dialog of the program is
// open. The modal window stays above every other window of the program until
// it closes, and has the keys:
// - shown while a run goes (a message of the run, a question, a file dialog,
//   a dialog of the run's own), it is put above the run's windows that stay
//   on top of the others, the progress dialog and the "Calculating image(s)"
//   box: it stays on top too, a parentless one is kept above the topmost run
//   window by the window system (its transient parent), and it is raised and
//   activated after them, also whenever the run raises them again;
// - when a window it blocks comes to the front (the window system raises
//   and activates a window that is clicked), the modal window is raised and
//   activated again over it.
// One application-wide event filter, installed by the shell at start-up and
// by the run guard when a run begins.
#include <QObject>

class QWidget;

class CModalOrder : public QObject {
public:
    static CModalOrder& Instance();
    // Installs the filter on the application (once; later calls do nothing).
    static void Install();

    // The modal window in front (QApplication::activeModalWidget) raised and
    // activated now, when it was put above the run's windows: called after
    // the run raises its own windows.
    void RaiseModalOverRun();
    // The topmost window of the run that stays on top: the visible progress
    // dialog, else the visible abort box; null when neither shows.
    static QWidget* TopRunWindow();
    // True when `modal` was put above the run's windows (while it shows).
    static bool KeptAboveRun(const QWidget* modal);
    // A box or dialog about to be shown modally for the first time, before
    // its native window is made: while a run's window stays on top, it is
    // given the stay-on-top flag now, so that the one native window it gets
    // has it from the start and is the window shown until it closes.
    static void PrepareToShow(QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    CModalOrder() = default;
    static void MarkAboveRun(QWidget* modal);
    void KeepAboveRun(QWidget* modal);
    void Restore(QWidget* modal);
    // Raises and activates the modal window in front, from the event loop.
    void RaiseModalLater();

    bool installed_ = false;
    bool raisePending_ = false;
};
