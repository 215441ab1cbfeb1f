#pragma once
// Start-up and shut-down of the program around the application object:
// splash, profile, recent-file list, the document with its frame and main
// view, the GPU device table; and the application's own commands (About,
// "Calc.", "Display", Print Setup).

#include <QString>
#include <memory>

#include "havrel/core/profile_store.h"
#include "havrel/core/ui/command_target.h"

class CHavrelApp;
class CHavrelDoc;
class CHavrelView;
class CMainFrame;
class QPrinter;

struct AppShellOptions {
    // How long the splash stays (milliseconds).
    int splashDelayMs = 3000;
    // The profile; null: the user's profile of Wexlin/Orvane on QSettings.
    ProfileStore* profile = nullptr;
    // Show the main frame (maximised).
    bool showFrame = true;
};

class AppShell : public CommandTarget {
public:
    AppShell(CHavrelApp& app, AppShellOptions options = {});
    ~AppShell() override;

    // Start-up; false ends the program.
    bool InitInstance();
    // Shut-down; safe to run twice (the second run releases nothing).
    int ExitInstance();
    // The whole life of the program: start-up, the message loop, shut-down.
    int Run();
    // Destroys the main frame with its view (the framework's step after a
    // failed start-up and after the message loop).
    void DestroyMainWindow();

    bool OnCmdMsg(int id, bool execute) override;
    void OnAppAbout();
    void OnCalcConditions();
    void OnDisplayConditions();
    void OnFilePrintSetup();

    CMainFrame* MainFrame() const { return frame_; }
    CHavrelView* MainView() const { return view_; }
    CHavrelDoc* Document() const { return doc_.get(); }
    RecentFileList& RecentFiles() { return recent_; }
    QPrinter& Printer();

private:
    CHavrelApp& app_;
    AppShellOptions options_;
    std::unique_ptr<ProfileStore> ownProfile_;
    RecentFileList recent_{4};
    std::unique_ptr<CHavrelDoc> doc_;
    CMainFrame* frame_ = nullptr;
    CHavrelView* view_ = nullptr;
    std::unique_ptr<QPrinter> printer_;
};
