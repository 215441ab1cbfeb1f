#pragma once
// A view: a window that can be the main frame's active view and so receives
// the main menu's commands first.

#include "havrel/core/ui/command_target.h"

class QWidget;

class CView : public CommandTarget {
public:
    virtual QWidget* ViewWidget() = 0;
    // Called with activate = false on the view losing the role and with true
    // on the view gaining it; both get the new and the old active view.
    virtual void OnActivateView(bool activate, CView* activateView, CView* deactiveView) {}
};
