#include "havrel/imageproc/ui/matchcommands.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QProgressBar>
#include <QStandardPaths>
#include <QUrl>
#include <filesystem>
#include <memory>

#include "havrel/core/havrel_app.h"
#include "havrel/core/memory_status.h"
#include "havrel/core/text_format.h"
#include "havrel/core/ui/havrelview.h"
#include "havrel/core/ui/main_view_services.h"
#include "havrel/core/ui/prgrsdialog.h"
#include "havrel/core/ui/runguard.h"
#include "havrel/core/ui/runwatch.h"
#include "havrel/core/ui/save_file_dialog.h"
#include "havrel/imageproc/image_matching.h"
#include "havrel/imageproc/match_report.h"
#include "havrel/imageproc/ui/imageprocservice.h"
#include "havrel/imageproc/ui/impview.h"
#include "havrel/res/command_ids.h"

namespace {

MatchFileChooser& FileChooser()
{
    static MatchFileChooser chooser;
    return chooser;
}
MatchFolderPicker& FolderPicker()
{
    static MatchFolderPicker picker;
    return picker;
}
MatchReportViewer& ReportViewer()
{
    static MatchReportViewer viewer;
    return viewer;
}
MatchReportFolder& ReportFolder()
{
    static MatchReportFolder folder;
    return folder;
}

// Where the report goes when the picked folder cannot be written.
std::string UsersReportFolder()
{
    if (ReportFolder())
        return ReportFolder()();
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QFileInfo(documents).isDir())
        return documents.toStdString();
    return QDir::homePath().toStdString();
}

std::string ChooseLibraryFile(QWidget* parent, const std::string& folder)
{
    return AskOpenFileName(parent, "Image File (*.BMP *.bmp)", folder);
}

std::string PickLibraryFolder(QWidget*)
{
    // Shown without an owner, as the system's folder picker.
    return QFileDialog::getExistingDirectory(nullptr).toStdString();
}

// The shared progress dialog, made when a run opens it, and the run's
// abort (Shift or the box, by the abort mode); the windows paint at the
// check points.
class DialogProgress : public MatchProgress {
public:
    explicit DialogProgress(CHavrelView& view) : watch_(view.runFlag, view.App().abortMode, nullptr) {}
    ~DialogProgress() override { Close(); }
    void Open(const std::string& text) override
    {
        Close();
        watch_.Show(text);
    }
    void SetPosition(int position) override
    {
        watch_.SetPos(position);
        CRunGuard::Instance().Pump();
    }
    void Close() override { watch_.Close(); }
    bool KeepRunning() override { return watch_.KeepRunning(); }

private:
    CRunWatch watch_;
};

// The library folder of a chosen file, or empty on cancel.
std::string ChooseLibrary(CImpView& window, CHavrelView& view)
{
    const std::string folder = view.App().crystalFolder;
    const std::string path = FileChooser() ? FileChooser()(&window, folder) : ChooseLibraryFile(&window, folder);
    if (path.empty())
        return {};
    return Library_Folder_From_Choice(path);
}

// The 3-D view takes the direction when it has a window.
void ShowDirection(CHavrelView& view, const MatchDirection& d, bool quitNewCluster)
{
    CrystalViewer* viewer = view.GetCrystalView();
    if (!viewer || !viewer->ViewerWindow())
        return;
    viewer->ShowViewDirection(StrPrintf("%.4lf", static_cast<double>(d.u)), StrPrintf("%.4lf", static_cast<double>(d.v)),
                              StrPrintf("%.4lf", static_cast<double>(d.w)), quitNewCluster);
}

void OpenWindows(CHavrelView& view, const MatchRun& run)
{
    for (const MatchWindowRequest& w : run.windows)
        OpenImageWindowFromFile(view, w.title, w.path, w.value);
}

bool IsMatchSize(const CImpView& window)
{
    if (CImpView::Is_512_Square(window.m_dib.Width(), window.m_dib.Height()))
        return true;
    AfxMessageBox(kMatchSizeMessage);
    return false;
}

// The size rule, then the memory of the run before the library is asked for.
bool MayMatch(const CImpView& window, bool twoD)
{
    CHavrelView* view = window.MainView();
    return IsMatchSize(window) &&
           (!view || MemoryForCommand(MatchWhat(MatchSettings{}), MatchRunBytes(MatchSettings{}, twoD, view->App())));
}

// The main view when the window has the match size and a library folder was
// chosen; null when the run does not start.
CHavrelView* ViewForLibraryRun(CImpView& window, std::string& folder, bool twoD)
{
    CHavrelView* view = window.MainView();
    if (!view || !MayMatch(window, twoD))
        return nullptr;
    folder = ChooseLibrary(window, *view);
    return folder.empty() ? nullptr : view;
}

// The run of the command `command` under the wait cursor, with the progress
// dialog at hand. The library has been chosen: the run guard is held for the
// computation only, and a run refused because another goes computes nothing
// (NoLibrary, no windows).
template <class Run>
MatchRun RunWaiting(int command, CHavrelView& view, Run&& run)
{
    RunScope guarded(command);
    if (!guarded) {
        MatchRun refused;
        refused.status = MatchStatus::NoLibrary;
        return refused;
    }
    WaitCursor wait;
    DialogProgress progress(view);
    // Memory that cannot be had ends the command with a message, not the
    // program; the progress dialog goes with `progress`.
    try {
        MatchRun done = run(&progress);
        // Stopped by the user: how far it got, said at the mouse once the
        // run has ended.
        if (done.status == MatchStatus::Stopped)
            CRunGuard::Instance().EndNote(MatchStoppedNote(done));
        return done;
    } catch (const std::bad_alloc&) {
        AfxMessageBox(kMatchMemoryMessage);
        MatchRun failed;
        failed.status = MatchStatus::OutOfMemory;
        return failed;
    }
}

// A finished 1-D run: the direction to the 3-D view, the windows, and the
// record kept for "next direction". False when the run did not finish.
bool Show1dResult(CImpView& window, CHavrelView& view, const MatchRun& run)
{
    if (run.status != MatchStatus::Ok)
        return false;
    if (run.hasDirection)
        ShowDirection(view, run.direction, false);
    OpenWindows(view, run);
    window.matchRecord = run.record;
    return true;
}

} // namespace

void SetMatchFileChooser(MatchFileChooser chooser) { FileChooser() = std::move(chooser); }
void SetMatchFolderPicker(MatchFolderPicker picker) { FolderPicker() = std::move(picker); }
void SetMatchReportViewer(MatchReportViewer viewer) { ReportViewer() = std::move(viewer); }
void SetMatchReportFolder(MatchReportFolder folder) { ReportFolder() = std::move(folder); }

void RunImgMatch1d(CImpView& window)
{
    std::string folder;
    CHavrelView* view = ViewForLibraryRun(window, folder, false);
    if (!view)
        return;
    const MatchRun run = RunWaiting(ID_PROCESS_IMG_MATCH_1D, *view, [&](MatchProgress* p) {
        return Run_Img_Match_1D(window.m_dib, folder, view->App(), p);
    });
    Show1dResult(window, *view, run);
}

void RunImgMatch1dFolders(CImpView& window)
{
    CHavrelView* view = window.MainView();
    if (!view || !MayMatch(window, false))
        return;
    const std::string picked = FolderPicker() ? FolderPicker()(&window) : PickLibraryFolder(&window);
    if (picked.empty())
        return;
    const MatchRun run = RunWaiting(ID_PROCESS_IMG_MATCH_1D_FOLDERS, *view, [&](MatchProgress* p) {
        return Run_Img_Match_1D_Folders(window.m_dib, picked, view->App(), p);
    });
    if (!Show1dResult(window, *view, run))
        return;
    const std::string report =
        Write_Match_Report(run.libraries, window.name, picked, Local_Report_Time(), UsersReportFolder());
    if (report.empty())
        return;
    const bool shown = ReportViewer() ? ReportViewer()(report)
                                      : QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(report)));
    if (!shown)
        AfxMessageBox(MatchReportWrittenMessage(report));
}

void RunImgMatch2d(CImpView& window, bool rotate)
{
    std::string folder;
    CHavrelView* view = ViewForLibraryRun(window, folder, true);
    if (!view)
        return;
    const MatchRun run =
        RunWaiting(rotate ? ID_PROCESS_IMG_MATCH_2D : ID_PROCESS_IMG_MATCH_2D_NO_ROT, *view, [&](MatchProgress* p) {
            return Run_Img_Match_2D(window.m_dib, folder, rotate, view->App(), p);
        });
    if (run.status == MatchStatus::Ok)
        OpenWindows(*view, run);
}

void ShowNextMatchDirection(CImpView& window)
{
    CHavrelView* view = window.MainView();
    if (!view)
        return;
    CrystalViewer* viewer = view->GetCrystalView();
    if (window.matchRecord.axisIndex < 0 || window.matchRecord.name[0] == kMatchNoneName || !viewer ||
        !viewer->ViewerWindow())
        return;
    MatchDirection d;
    if (Next_View_Direction(window.matchRecord, d))
        ShowDirection(*view, d, true);
}
