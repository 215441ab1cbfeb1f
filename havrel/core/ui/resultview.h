#pragma once
// The base of every result window (structure-factor, cluster, diffraction,
// image, Fourier-transform, imported-image, electron-beam simulator and
// Ronchigram windows). A result window lives as a sub-window of the main
// view; while it is the main frame's active view the main menu's commands
// reach it first. It runs its own commands and passes the program-wide ones
// of its kind (command_forwarding.h) to the main view's handlers, so they run
// as if chosen with the main view active. When it is destroyed it hands the
// active-view role back to its owner, or to the main view.

#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <string>

#include "havrel/core/ui/command_forwarding.h"
#include "havrel/core/ui/cview.h"

class CDIB;
class CHavrelView;

// The focus and thickness values of a window caption ("df=-400." and
// "T=53.75" of "Si.txt [110] df=-400. T= 53.75 kv=200."), which a window too
// narrow for its caption shows in its corner; empty when it has neither.
std::string CornerCaptionText(const std::string& title);

class CResultView : public QWidget, public CView {
public:
    // `owner`: the window that created this one (a result window or the main
    // view); null means the main view.
    CResultView(WindowKind kind, CHavrelView* mainView, CView* owner = nullptr);
    ~CResultView() override;

    WindowKind Kind() const { return kind_; }
    // Null once the main view is gone.
    CHavrelView* MainView() const;
    // The owner while it lives, else the main view. An owner that is deleting
    // the windows it made is passed over for its own owner.
    CView* Owner() const;

    QWidget* ViewWidget() override { return this; }
    // The window's own commands first, then the program-wide commands of its
    // kind, which run in the main view.
    bool OnCmdMsg(int id, bool execute) override;
    // Runs a command of the window. A command that runs out of memory ends
    // with kNoMemoryMessage instead of ending the program; what it had made
    // so far is released by its owners.
    static void RunCommand(const std::function<void()>& command);

    // The picture printed for this window; null when it has none.
    virtual const CDIB* PrintPicture() const { return nullptr; }

protected:
    // Registers a command of this window's own; it takes precedence over
    // passing the command on. With `enabled`, the command is offered (and
    // runs) only while that returns true; otherwise the menu greys it.
    void AddCommand(int id, std::function<void()> handler, std::function<bool()> enabled = {});
    // A window that closes hands the role back before anything else becomes
    // active. (A window that overrides this calls it when it accepts.)
    void closeEvent(QCloseEvent* event) override;
    // A window whose destructor deletes the windows it made calls this
    // first: a window of its that holds the active-view role then hands it
    // past this one, whose frame may already be going.
    void BeginTeardown() { tearingDown_ = true; }

private:
    // Gives the active-view role to the owner while this window holds it.
    void HandBackRole();

    WindowKind kind_;
    QPointer<CHavrelView> mainView_;
    CView* owner_;
    QPointer<QWidget> ownerWidget_;
    CResultView* ownerResult_ = nullptr;  // the owner when it is a result window
    struct Command {
        std::function<void()> run;
        std::function<bool()> enabled;
    };
    std::map<int, Command> commands_;
    bool handedBack_ = false;
    bool tearingDown_ = false;
};
