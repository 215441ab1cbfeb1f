/*
 * Runs the application around Qt's event loop. Run calls InitInstance, which shows the splash,
 * attaches an injected or own profile store, loads the recent files, builds the document, frame
 * and view, and checks for GPU devices. After exec, or after a failed start, DestroyMainWindow and
 * ExitInstance run in that order. The shell owns the frame, which it deletes itself, along with
 * the document, its own profile store and the lazily created printer. OnCmdMsg routes four command
 * ids.
 */
#include "havrel/core/ui/appshell.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QPageSetupDialog>
#include <QPrinter>
#include <filesystem>

#include "havrel/core/havrel_app.h"
#include "havrel/core/message_sink.h"
#include "havrel/core/ui/aboutdlg.h"
#include "havrel/core/ui/conditioncommands.h"
#include "havrel/core/ui/cview.h"
#include "havrel/core/ui/dlgopen.h"
#include "havrel/core/ui/havreldoc.h"
#include "havrel/core/ui/havrelview.h"
#include "havrel/core/ui/mainfrm.h"
#include "havrel/core/ui/modal_order.h"
#include "havrel/core/ui/qsettingsprofilestore.h"
#include "havrel/core/ui/show_placed.h"
#include "havrel/gpu/runtime/gpu_runtime.h"
#include "havrel/res/command_ids.h"

AppShell::AppShell(CHavrelApp& app, AppShellOptions options) : app_(app), options_(options) {}

AppShell::~AppShell()
{
    // The document is deleted after this body, so clearing its frame pointer here keeps it from
    // holding a deleted frame.
    DestroyMainWindow();
    // The hook captures this shell, so it must not outlive it.
    app_.activateViewHook = nullptr;
    // ownProfile_ is destroyed after this body; detaching first keeps the application from holding
    // a freed store.
    app_.AttachProfile(nullptr);
}

bool AppShell::InitInstance()
{
    // A modal box or dialog stays in front of every other window while open.
    CModalOrder::Install();
    // 1. The splash, for the delay, before anything else.
    {
        // A local of the block, so the splash is destroyed before the profile is set up.
        CDlgOpen splash;
        splash.show();
        splash.CloseAfterDelay(options_.splashDelayMs);
    }
    // 2. The profile: Wexlin / Orvane.
    QCoreApplication::setOrganizationName("Wexlin");
    QCoreApplication::setApplicationName("Orvane");
    ProfileStore* profile = options_.profile;
    if (!profile) {
        ownProfile_ = std::make_unique<QSettingsProfileStore>();
        profile = ownProfile_.get();
    }
    app_.AttachProfile(profile);
    // 3. The working directory.
    std::error_code ec;
    // The error_code overload does not throw; on failure the path is empty, so startFolder is
    // empty.
    app_.startFolder = std::filesystem::current_path(ec).string();
    // 4. The recent-file list (4 entries).
    recent_.Load(*profile);
    // 5-7. Document, frame and view; the view's construction loads the
    // defaults, the profile values and the last crystal file.
    doc_ = std::make_unique<CHavrelDoc>();
    frame_ = new CMainFrame(this);
    // Closing the frame does not delete it; DestroyMainWindow deletes it exactly once.
    frame_->setAttribute(Qt::WA_DeleteOnClose, false);
    frame_->setWindowIcon(QApplication::windowIcon());
    doc_->SetFrame(frame_);
    // A child of the frame, so it is deleted with the frame; DestroyMainWindow therefore nulls
    // view_ as well.
    view_ = new CHavrelView(app_, doc_.get(), frame_);
    frame_->setCentralWidget(view_);
    view_->SetPrinterSource([this]() -> QPrinter& { return Printer(); });
    app_.activateViewHook = [this](CView* v) {
        // The frame may already have been destroyed while the hook is still set.
        if (frame_)
            frame_->SetActiveView(v, true);
    };
    frame_->SetActiveView(view_, false);
    view_->OnInitialUpdate();
    if (options_.showFrame) {
        // Maximised; restored by the user, whole on the screen and smaller
        // than it.
        SetRestoredMainFrame(frame_);
        frame_->showMaximized();
    }
    // 8. The devices.
    int n = 0;
    // A failed count call is treated as no devices.
    if (gpuGetDeviceCount(&n) != gpuSuccess)
        n = 0;
    // 9. None: report and end without saving the profile.
    if (n < 1) {
        AfxMessageBox("Not Found CUDA Device.");
        // Cleared before ExitInstance so that the recent-file list is not saved.
        app_.saveProfileOnExit = 0;
        ExitInstance();
        return false;
    }
    // 10. The device table.
    BuildGpuDeviceTable(app_, n);
    for (const std::string& line : app_.TakeProblems())
        LogLine(line);
    return true;
}

int AppShell::ExitInstance()
{
    app_.ExitInstanceCore();
    if (app_.saveProfileOnExit)
        recent_.Save(app_.Profile());
    app_.Profile().Flush();
    return 0;
}

void AppShell::DestroyMainWindow()
{
    if (frame_) {
        // The active view is unset before the frame and its child view are deleted.
        frame_->SetActiveView(nullptr, false);
        delete frame_;
        frame_ = nullptr;
        view_ = nullptr;
    }
    if (doc_)
        doc_->SetFrame(nullptr);
}

int AppShell::Run()
{
    if (!InitInstance()) {
        DestroyMainWindow();
        ExitInstance();
        return 0;
    }
    const int rc = QApplication::exec();
    DestroyMainWindow();
    ExitInstance();
    return rc;
}

bool AppShell::OnCmdMsg(int id, bool execute)
{
    switch (id) {
    case ID_APP_ABOUT:
        if (execute)
            OnAppAbout();
        // Returns true for a handled id even when execute is false, so a caller can ask whether a
        // command is handled without running it.
        return true;
    case ID_CONDITION_CALC:
        if (execute)
            OnCalcConditions();
        return true;
    case ID_CONDITION_DISPLAY:
        if (execute)
            OnDisplayConditions();
        return true;
    case ID_FILE_PRINT_SETUP:
        if (execute)
            OnFilePrintSetup();
        return true;
    default:
        return false;
    }
}

void AppShell::OnAppAbout()
{
    CAboutDlg dlg(frame_);
    dlg.exec();
}

void AppShell::OnCalcConditions() { ::OnCalcConditions(app_, frame_); }

void AppShell::OnDisplayConditions() { ::OnDisplayConditions(app_, frame_); }

QPrinter& AppShell::Printer()
{
    // Created on first use and kept, so page settings chosen in the setup dialog stay for later
    // printing.
    if (!printer_)
        printer_ = std::make_unique<QPrinter>();
    return *printer_;
}

void AppShell::OnFilePrintSetup()
{
    QPageSetupDialog dlg(&Printer(), frame_);
    dlg.exec();
}
