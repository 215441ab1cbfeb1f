#pragma once
// The main view: fills the main frame, shows the dark background picture and
// is the command centre of the program. It handles the main menu's commands
// while it is the active view, and every result window passes the
// program-wide commands to its handlers (command_forwarding.h). It keeps the
// slot tables of the result windows it creates, the run flag of long
// calculations, and sets the document title after calculations. Result
// windows live in it as sub-windows.

#include <QImage>
#include <QMdiArea>
#include <QPointer>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "havrel/core/ui/command_forwarding.h"
#include "havrel/core/ui/cview.h"
#include "havrel/core/ui/main_view_services.h"
#include "havrel/core/ui/result_windows.h"
#include "havrel/core/ui/sight_scene.h"
#include "havrel/core/ui/window_placement.h"
#include "havrel/core/ui/window_slots.h"

class CHavrelApp;
class CExtrMnuDlg;
class CHavrelDoc;
class CMainFrame;
class QMdiSubWindow;
class QPainter;
class QPrinter;

class CRunWatch;
class CHavrelView : public QMdiArea, public CView {
public:
    static constexpr int kClusterWindowSlots = 10;
    static constexpr int kFhklWindowSlots = 30;
    static constexpr int kImportWindowSlots = 30;

    // Construction establishes every setting of the application object
    // (defaults, profile values and the profile's structure file) and makes
    // the CTF display and the 3-D crystal view of the installed services.
    CHavrelView(CHavrelApp& app, CHavrelDoc* doc, CMainFrame* frame);
    ~CHavrelView() override;

    QWidget* ViewWidget() override { return this; }
    bool OnCmdMsg(int id, bool execute) override;

    // Once, after the new document has been created.
    void OnInitialUpdate();

    CHavrelDoc* GetDocument() const { return doc_; }
    CMainFrame* GetParentFrame() const { return frame_; }
    CHavrelApp& App() const { return app_; }
    void SetDocumentTitle(const std::string& title);
    void SetMssDiffractionOff();
    void ClearMssDiffractionOff();

    // Title := current file, four blanks, the memory load and
    // " % memory used "; the main view becomes the active view.
    void ShowMemoryLoad();
    // Where the memory load comes from (default: /proc/meminfo).
    void SetMemoryLoadSource(std::function<int()> source);

    // Places a result window in the view: its title, its client area of
    // `clientSize` at `topLeft`, shown; with `activate` it becomes the main
    // frame's active view. Returns the sub-window that frames it.
    // `flags`: the sub-window's own (0: the usual frame). `layout`: the
    // frames (viewport coordinates) of a layout of several windows chosen
    // as a whole (FreeOriginFor) that this window, at `topLeft`, is one of;
    // it opens there where ChosenPlaceClear allows, else, as every window
    // without a layout, where NewWindowRect finds room.
    QMdiSubWindow* ShowResultWindow(CResultView* window, const std::string& title, QPoint topLeft,
                                    QSize clientSize, bool activate = true, Qt::WindowFlags flags = {},
                                    const std::vector<QRect>& layout = {});
    // A result window framed outside ShowResultWindow (the CTF window) as
    // one that answers the input being answered now: its picture is what
    // the user looks for first while the windows that come with it are
    // placed.
    static void MarkOpenedNow(QMdiSubWindow* sub);

    // Where a new window of framed size `framed` meant for `wanted` opens
    // (viewport coordinates): wholly inside the view and no larger than it,
    // down the diagonal past the windows that already open there, where the
    // windows in front of the view and the panels of result windows
    // (WindowsInFront) do not hide it, and clear of the captions and
    // minimised icons of the view's windows (PartsInSight), while there is
    // room. Where that place would leave a caption or close box of the
    // view's windows wholly covered, its own under the windows in front,
    // or at another window's spot (SubWindowInSight), the place in the view
    // that loses the least, the nearest to the one asked for (one caption
    // down and right of the newest window where that is taken). `except`: a
    // window left out of all. Once the view is on the screen; before, the
    // place asked for, down the diagonal past the others.
    QRect NewWindowRect(QSize framed, QPoint wanted, const QWidget* except = nullptr) const;
    // The top-left corner nearest to `preferred` (viewport coordinates, on a
    // grid of 8 pixels) from which every window that `layout` lays out for
    // it opens free, as NewWindowRect finds places: whole in the view, clear
    // of the windows in front, the panels, the captions and the icons, and
    // of the places of the other windows. `preferred` itself when it is
    // such a corner (or the view is not shown); where there is none, the
    // origin from which the windows, each opened above the ones before,
    // lose the least of what is in sight (LayoutInSightOrigin).
    QPoint FreeOriginFor(QPoint preferred, const std::function<std::vector<QRect>(QPoint origin)>& layout,
                         const QWidget* except = nullptr) const;
    // A result window the user has just asked for and the panel that opens
    // beside it (not shown yet), placed together: the result where it keeps
    // its caption, close box and three quarters of its picture in sight
    // while its panel, at its right or left, keeps every panel's caption
    // and close box in sight (one cost for the two, SightJudge): first
    // where the panel comes over no other window of its own, else the next
    // step of the cascade of the panels of its kind. Where such
    // a pair of places exists both are moved there (the result only while
    // it answers the user's last input) and true is returned; else nothing
    // moves and the panel is placed as any panel is.
    bool PlaceWithItsPanel(QWidget* result, QWidget* panel);
    // What a new window must leave in sight, in viewport coordinates: the
    // captions (with their close boxes) of the view's shown windows and the
    // icons of its minimised ones. `except` is left out.
    std::vector<QRect> PartsInSight(const QWidget* except = nullptr) const;
    // The height of the caption of the view's windows (24 before any window
    // has been framed).
    int CaptionHeight(const QWidget* framed = nullptr) const;
    // The frames, in viewport coordinates, of the shown windows of their own
    // that stay in front of the view's windows: the 3-D view, its New
    // Cluster dialog, the STEM and beam panels; with `panelsToo` also the
    // panels of result windows (Image Control and the like). `except` and
    // the windows inside it are left out.
    std::vector<QRect> WindowsInFront(bool panelsToo, const QWidget* except = nullptr) const;
    // What a window of its own is placed among (PlacementScene, screen
    // coordinates): the frames of the windows in front (WindowsInFront,
    // panels too) with their captions, the captions and icons of the view's
    // windows (PartsInSight), and the Menus panel to keep clear. `placing`
    // and the windows inside it are left out. Empty while the view is not
    // shown.
    PlacementScene PlacementSceneAround(const QWidget* placing) const;
    // Brings the Menus panel into sight: restored when minimised, whole on
    // the screen, in front of every window of the program.
    void BringMenuPanelForward();

    // True while the view is being destroyed (windows then hand nothing back).
    bool IsClosing() const { return closing_; }
    // Called by a result window that is closing.
    void SubWindowClosing();

    // Where the background picture goes in a client area: centred, or at the
    // top-left corner when the area is smaller.
    static QPoint BackgroundOrigin(QSize client, QSize picture);

    // Width and height in angstrom of a cluster's imaging unit.
    double unitX = 0.0;
    double unitY = 0.0;
    // Repetitions of the unit cell when the model is written.
    int supercellCounts[3] = {1, 1, 1};
    // 1 while a watched run goes on; 0 when the user asked it to stop or the
    // last run has ended. Polled by calculation loops, cleared by the abort
    // watcher's thread.
    std::atomic<int> runFlag{1};
    int currentClusterWindow = -1;
    int imageWindowIndex = -1;

    // Result windows made by the main view.
    WindowSlots<ClusterWindow> clusterWindows{kClusterWindowSlots};
    WindowSlots<FhklWindow> fhklWindows{kFhklWindowSlots};
    WindowSlots<CResultView> importWindows{kImportWindowSlots};
    // The electron-beam simulator; null while it is closed.
    QPointer<BeamSimulatorWindow> beamView;
    int BeamViewOpen() const { return beamView ? 1 : 0; }
    // The Menus panel; made when the view is first shown.
    QPointer<CExtrMnuDlg> menuPanel;
    // Atoms in depth order for the cluster engine and the 3-D view, and the
    // cluster engine's atom index list; empty until a cluster run fills them.
    std::vector<int> DepthOrderLists[2];
    std::vector<int> atomIndexList;

    // The CTF display and the 3-D crystal view; null without their service.
    CtfDisplay* GetCtfDisplay() const { return ctfDisplay_.get(); }
    CrystalViewer* GetCrystalView() const { return crystalView_.get(); }

    // Print sources: the window whose picture is printed next, one per
    // printable kind (1 image ... 6 structure factor).
    void SetPrintSource(CResultView* window);
    CResultView* PrintSource(int kind) const;
    void ClearPrintSources();
    // The printer of Print and Print Preview (the one Print Setup sets up);
    // without a source the view keeps a printer of its own.
    void SetPrinterSource(std::function<QPrinter&()> source);
    QPrinter& Printer();
    // The print job: the print dialog, then the page, then the print sources
    // are cleared (also when the dialog is cancelled).
    bool OnPreparePrinting(QPrinter& printer);
    void OnBeginPrinting();
    // Draws the picture of the highest print source present, stretched into
    // a square of half the page width in the middle of the page; nothing
    // without a source.
    void OnPrint(QPainter& dc);
    void OnEndPrinting();

    // The Open command's readers of ".xyz" and ".car" files.
    int ReadXyzFile(const std::string& path, double& unitX, double& unitY);
    int ReadCarFile(const std::string& path);

    // Structure factors into a new structure-factor window; its slot, or -1
    // (kFhklRefused when the memory rule refused it: nothing was done).
    // With `road` (the watch of a run that goes on after the map) the sum
    // shows that watch's progress and stops with it; otherwise it lets
    // events through between its bands and cannot be stopped.
    static constexpr int kFhklRefused = -2;
    int CalcFhkl(CRunWatch* road = nullptr);
    // The crystal road from the structure-factor window in `slot`: phase
    // grating, multislice, image. False when a step made no window.
    bool CalcCrystalImageFrom(int slot);
    // The New Cluster dialog's image series (multislice engine).
    void CalcClusterImageSeries();

    // Command handlers of the main menu.
    void OnFileNewCrystal();
    void OnFileOpenCrystal();
    void OnFileSave();
    void OnFileSaveAs();
    void OnFilePrint();
    void OnFilePrintPreview();
    void OnCrystal();
    // The 3-D viewer's Edit buttons: the crystal editor opened on position
    // `position` of record `record`.
    void EditCrystalFromViewer(int record, int position);
    void OnTemConditions();
    // The TEM command's body; the diffraction and cluster windows call it
    // directly. `lock` has no effect: the voltage field stays editable.
    void RunTemConditionsDialog(int lock);
    void OnCrystalImageCalc();
    void OnClusterImageCalc();
    void OnShowCtf();
    void OnFhkl();
    void OnCrystal3DView();
    void OnProbeFormingStem();
    void OnImportImage();
    void OnToggleMenuWindow();
    // The seven Window toggles and the window each acts on (null while it
    // has none).
    static bool IsWindowToggle(int id);
    QWidget* ToggledWindow(int id) const;
    void OnMenuPanelToFront();
    void OnToggleStemWindow();
    void OnToggleBeamRadiusCalc();
    void OnToggleElectronBeamSimulator();
    void OnToggleRonchiWindow();
    void OnToggle3DCrystalView();
    void OnToggleNewClusterWindow();
    // Brings a window of its own back from minimised, in front, with the
    // windows that belong to it (the 3-D view's New Cluster dialog), each
    // at the frame it had (moved in by the least only where that frame is
    // no longer whole on the screen).
    static void RestoreWithOwned(QWidget* window);

    // A window the user has just asked for (a window of its own or a result
    // window's sub-window, shown already as its command laid it out) stays
    // where it is while that costs the user nothing of what is in sight
    // (SightJudge: the Menus panel and the menu bar clear, no other
    // window's spot, its own picture, every caption and close box in sight,
    // its own too); else it goes to the place of the least cost, the
    // nearest to it. Only for windows the user has not seen yet: a window
    // the user has seen is never moved. `leaveOut`: a window judged as if
    // it were not there.
    void KeepInSight(QWidget* target, const QWidget* leaveOut = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // The area watches its sub-windows: a press on a sub-window's frame is
    // taken where it is (see the definition).
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using Handler = void (CHavrelView::*)();
    // The place the cascade finds for a new window (NewWindowRect before
    // what is in sight is weighed), and the place it would rather have: the
    // one asked for where no window opens there yet, else one caption down
    // and right of the newest window.
    QRect CascadeSpot(QSize framed, QPoint wanted, const QWidget* except, QPoint* preferred) const;
    // Whether a new sub-window `sub` of a layout chosen as a whole may open
    // at `frame` (viewport coordinates), its place in `layout`: whole in the
    // shown view, and where the layout's windows come over one another (a
    // cascade) always; else where it costs nothing among the windows
    // outside the layout and comes over none of their captions and close
    // boxes.
    bool ChosenPlaceClear(const QRect& frame, const QMdiSubWindow* sub, const std::vector<QRect>& layout) const;
    // The view's windows as the user sees them (bottom first) with the
    // windows in front of the view, `except` left out.
    // (viewport coordinates; `leaveOut` judged as if it were not there).
    SightScene SubWindowSceneFor(const QWidget* except, const QWidget* leaveOut = nullptr) const;
    // A new window inside the view of framed size `framed`, shaped like
    // `like` (a sub-window of the view, else any of them): its caption,
    // close box and picture.
    PlacedWindow SubWindowPlaced(QSize framed, const QWidget* like) const;
    // The close box of a window like `like` (a sub-window of the view, else
    // any of them) `width` wide, from its top-right corner (SightAt).
    QRect CloseBoxFromRight(const QWidget* like, int width) const;
    // Puts the Menus panel at the top right of the view, 8 pixels in.
    void PlaceMenuPanel();
    // Shows the Menus panel there, placed before it shows.
    void ShowMenuPanel();
    // Puts it there again after the view moved or changed its size, unless
    // the user has moved it away from where it was put.
    void FollowWithMenuPanel();
    // The windows WindowsInFront gives the frames of.
    std::vector<const QWidget*> WindowsOfItsOwnInFront(bool panelsToo, const QWidget* except) const;
    static const std::map<int, Handler>& Handlers();
    // Runs `call` on the service; without it, notes in the log that the
    // command did nothing.
    template <class Service, class Call>
    static void CallService(Service* service, const char* command, const char* what, Call call);
    // The sub-window that frames a result window, or the window itself.
    static QWidget* OuterWindow(QWidget* window);
    // Restores a minimised window; brings one that is covered or behind
    // another window to the front; minimises one the user sees whole in
    // front. Nothing for a window that does not exist. A window restored
    // or brought to the front stays where the user had it.
    void ToggleMinimized(QWidget* window);
    // What KeepInSight judges a window among, and the window itself, in
    // screen coordinates (a window of its own) or the view's (a result
    // window).
    std::optional<std::pair<SightScene, PlacedWindow>> SightFor(const QWidget* target,
                                                                const QWidget* leaveOut = nullptr) const;
    // Shows again, in front, the windows of their own that belong to
    // `window` and are shown (and those minimised, when restoring), and theirs.
    static void RaiseOwnedWindows(QWidget* window, bool restoreMinimised);
    // A minimised window (a window of its own, or a result window's
    // sub-window) back at the frame it had, in front; moved in by the least
    // only where that frame is no longer whole on the screen (a sub-window:
    // in the view).
    static void BringBack(QWidget* target);
    static void RestoreWindow(QWidget* window);
    // Draws the page of a print job on `printer`.
    void PrintPages(QPrinter& printer);

    CHavrelApp& app_;
    CHavrelDoc* doc_;
    CMainFrame* frame_;
    QImage background_;
    std::function<int()> memoryLoad_;
    std::unique_ptr<CtfDisplay> ctfDisplay_;
    std::unique_ptr<CrystalViewer> crystalView_;
    QPointer<CResultView> printSources_[kPrintSourceCount];
    std::function<QPrinter&()> printerSource_;
    std::unique_ptr<QPrinter> ownPrinter_;
    bool closing_ = false;
    int closingSubWindows_ = 0;
    // Where the Menus panel's frame was put last.
    std::optional<QPoint> menuPanelPlacedAt_;
    // The Menus panel is shown again once the main window is on the screen.
    bool menuPanelAwaitsFrame_ = false;
};
