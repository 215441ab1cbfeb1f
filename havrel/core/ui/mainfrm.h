#pragma once
// The main frame: the one top-level window, shown maximised. It carries the
// main menu, routes commands (active view, then the frame, then the
// application) and keeps the three menu-state flags.

#include <QMainWindow>
#include <map>
#include <string>

#include "havrel/core/ui/command_target.h"

class CView;
class QAction;
class QMenu;

class CMainFrame : public QMainWindow, public CommandTarget {
public:
    // `app` receives the commands that neither the active view nor the frame
    // handles (the application object's commands).
    explicit CMainFrame(CommandTarget* app = nullptr);
    ~CMainFrame() override;

    // Menu-state flags.
    int clusterMode = 0;  // 1: the model is a cluster
    int mssDiffOff = 1;   // 1: "Diff(MSS)" and "n-Diff(MSS)" unavailable
    int ctfShown = 0;     // 1: the CTF window is shown
    void SetClusterModeOn();
    void SetClusterModeOff();
    void SetCtfShownOn();
    void SetCtfShownOff();

    // The active view receives commands first. A null view clears the role.
    void SetActiveView(CView* view, bool notify = true);
    CView* GetActiveView() const { return activeView_; }
    // Shows the active view's role in the main view: its sub-window is the
    // active one, or none when the main view itself holds the role.
    void ShowActiveSubWindow();

    // Routes a command; returns whether some target handled it.
    bool Dispatch(int id);
    // Whether some target would handle it (the framework's enable state).
    bool CanHandle(int id) const;

    // Refreshes every item's enabled and check state (run whenever a menu
    // pops up).
    void OnInitMenuPopup();

    // The caption: "<document title> - Orvane".
    void UpdateFrameTitle(const std::string& documentTitle);

    QAction* Action(int id) const;
    const std::map<int, QAction*>& Actions() const { return actions_; }

    // The frame's own commands (Exit).
    bool OnCmdMsg(int id, bool execute) override;

protected:
    // Closing the main window ends the program: the windows it owns (the
    // Menus panel, which the user cannot close) go with it.
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildMenus();
    CommandTarget* app_;
    CView* activeView_ = nullptr;
    std::map<int, QAction*> actions_;
};
