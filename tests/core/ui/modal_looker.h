#pragma once
// For tests that answer the program's own modal boxes and dialogs: the
// program's message sink in place of the tests' recording one, and a look at
// the modal window in front while a modal loop runs.
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <utility>

#include "havrel/core/message_sink.h"
#include "havrel/core/ui/qtmessagesink.h"

// Looks at the modal window in front every few milliseconds while a modal
// loop runs: `step` is called with it until it returns true; a script that
// finds no way on in two minutes closes the window (a broken build fails,
// it does not hang).
class ModalLooker {
public:
    explicit ModalLooker(std::function<bool(QWidget*)> step) : step_(std::move(step))
    {
        clock_.start();
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
        timer_.start();
    }
    bool timedOut = false;

private:
    void Tick()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        if (clock_.elapsed() > 120000) {
            timedOut = true;
            timer_.stop();
            modal->close();
            return;
        }
        if (step_(modal))
            timer_.stop();
    }
    std::function<bool(QWidget*)> step_;
    QTimer timer_;
    QElapsedTimer clock_;
};

// Sets the program's own message sink for the scope.
class ProgramSink {
public:
    ProgramSink() : previous_(SetMessageSink(&sink_)) {}
    ~ProgramSink() { SetMessageSink(previous_); }

private:
    QtMessageSink sink_;
    MessageSink* previous_;
};
