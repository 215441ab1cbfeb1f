#include "havrel/core/ui/havrelview.h"

#include "havrel/core/ui/grid_search.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMdiSubWindow>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPrinter>
#include <QStyle>
#include <QStyleOptionTitleBar>
#include <QTimer>
#include <QWindow>
#include <QWindowStateChangeEvent>
#include <algorithm>
#include <cstdlib>

#include "havrel/core/dib.h"
#include "havrel/core/havrel_app.h"
#include "havrel/core/memory_status.h"
#include "havrel/core/message_sink.h"
#include "havrel/core/print_layout.h"
#include "havrel/core/text_format.h"
#include "havrel/core/ui/conditioncommands.h"
#include "havrel/core/ui/crystalcommands.h"
#include "havrel/core/ui/extrmnudlg.h"
#include "havrel/core/ui/havreldoc.h"
#include "havrel/core/ui/icons_in_front.h"
#include "havrel/core/ui/mainfrm.h"
#include "havrel/core/ui/owned_window_minimise.h"
#include "havrel/core/ui/pointer_buttons.h"
#include "havrel/core/ui/prgrsdialog.h"
#include "havrel/core/ui/printjob.h"
#include "havrel/core/ui/runguard.h"
#include "havrel/core/ui/runwatch.h"
#include "havrel/core/ui/structurefilecommands.h"
#include "havrel/core/ui/show_placed.h"
#include "havrel/core/ui/window_frame.h"
#include "havrel/core/ui/window_placement.h"
#include "havrel/core/ui/working_parts.h"
#include "havrel/core/ui/window_stacking.h"
#include "havrel/gpu/kernel_launch.h"
#include "havrel/gpu/structure_factors.h"
#include "havrel/res/command_ids.h"
#include "havrel/res/pictures.h"

CHavrelView::CHavrelView(CHavrelApp& app, CHavrelDoc* doc, CMainFrame* frame)
    : QMdiArea(frame), app_(app), doc_(doc), frame_(frame)
{
    setObjectName("mainView");
    unitX = 0.0;
    unitY = 0.0;
    app_.InitAppDefaults(unitX, unitY);
    supercellCounts[0] = supercellCounts[1] = supercellCounts[2] = 1;
    // The CTF display is seeded from the settings just established; the 3-D
    // view knows the main view as its owner.
    const MainViewServices& services = GetMainViewServices();
    if (services.imaging)
        ctfDisplay_ = services.imaging->NewCtfDisplay(*this);
    if (services.viewer3d)
        crystalView_ = services.viewer3d->NewCrystalViewer(*this);
    currentClusterWindow = -1;
    runFlag = 1;
    imageWindowIndex = -1;
    background_ = BackgroundPicture();
    setBackground(QColor(0x20, 0x20, 0x20));
    // Which window is in front of which, where the platform does not say.
    WatchWindowOrder();
    // A result window dragged by its caption goes as far as the pointer
    // went with the button held, not on to where a release that the window
    // manager held back finds the pointer.
    KeepReleasesWherePointerWas();
    // Minimised result windows stay within reach.
    new IconsInFront(this);
    // New windows of their own are placed among this view's windows.
    QPointer<CHavrelView> self(this);
    SetPlacementSceneSource([self](const QWidget* placing) {
        return self ? self->PlacementSceneAround(placing) : PlacementScene();
    });
    // The windows of their own that the Window menu minimises and restores
    // are minimised alone from their own caption too.
    if (frame_)
        new OwnedWindowMinimise(
            frame_,
            [this] {
                std::vector<QWidget*> owned;
                if (menuPanel)
                    owned.push_back(menuPanel.data());
                if (beamView) {
                    owned.push_back(beamView->StemPanel());
                    owned.push_back(beamView->BeamRadiusPanel());
                }
                if (crystalView_) {
                    owned.push_back(crystalView_->ViewerWindow());
                    owned.push_back(crystalView_->NewClusterWindow());
                }
                return owned;
            },
            this);
    // A result window that the user activates takes the active-view role.
    QObject::connect(this, &QMdiArea::subWindowActivated, this, [this](QMdiSubWindow* sub) {
        if (closing_ || closingSubWindows_ > 0 || !sub)
            return;
        if (auto* view = dynamic_cast<CView*>(sub->widget()))
            app_.ActivateView(view);
    });
}

CHavrelView::~CHavrelView()
{
    // The result windows go first, while the view is whole; they hand no
    // role back to it.
    closing_ = true;
    const QList<QMdiSubWindow*> subs = subWindowList();
    for (QMdiSubWindow* sub : subs)
        delete sub;
}

void CHavrelView::OnInitialUpdate()
{
    if (doc_)
        doc_->SetTitle(app_.profileCrystalFile);
    if (frame_) {
        if (app_.clusterFlag)
            frame_->SetClusterModeOn();
        else
            frame_->SetClusterModeOff();
    }
    if (crystalView_)
        crystalView_->SeedNewClusterDialog();
}

QPoint CHavrelView::BackgroundOrigin(QSize client, QSize picture)
{
    return QPoint(std::max(0, (client.width() - picture.width()) / 2),
                  std::max(0, (client.height() - picture.height()) / 2));
}

void CHavrelView::paintEvent(QPaintEvent* event)
{
    QMdiArea::paintEvent(event);
    // The picture is centred in a large view; a small view shows its top-left part.
    QPainter p(viewport());
    p.drawImage(BackgroundOrigin(viewport()->size(), background_.size()), background_);
}

void CHavrelView::mousePressEvent(QMouseEvent* event)
{
    QMdiArea::mousePressEvent(event);
    // A click on the view makes it the active view again.
    app_.ActivateView(this);
    if (ctfDisplay_ && ctfDisplay_->IsShown()) {
        ctfDisplay_->DrawCtfDisplay();
        ctfDisplay_->PaintCtfWindow();
    }
}

bool CHavrelView::eventFilter(QObject* watched, QEvent* event)
{
    // The main window moved or resized: the Menus panel goes along.
    if (watched == frame_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        FollowWithMenuPanel();
    // The main window on the screen for the first time, at its size: the
    // Menus panel comes, in front of it.
    if (menuPanelAwaitsFrame_ && event->type() == QEvent::Expose && frame_ && watched == frame_->windowHandle() &&
        frame_->windowHandle()->isExposed()) {
        menuPanelAwaitsFrame_ = false;
        watched->removeEventFilter(this);
        ShowMenuPanel();
    }
    // A result window restored from its icon (its box, a double click, its
    // menu) comes back where the user had it; only where that is no longer
    // whole in the view (the view became smaller meanwhile) it moves in by
    // the least. Once the sub-window has taken its old place back.
    if (event->type() == QEvent::WindowStateChange) {
        auto* sub = qobject_cast<QMdiSubWindow*>(watched);
        if (sub && sub->mdiArea() == this && !sub->isMinimized() &&
            (static_cast<QWindowStateChangeEvent*>(event)->oldState() & Qt::WindowMinimized))
            QTimer::singleShot(0, this, [s = QPointer<QMdiSubWindow>(sub)] {
                if (s && !s->isMinimized())
                    KeepWholeWhereItWas(s);
            });
    }
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) {
        auto* sub = qobject_cast<QMdiSubWindow*>(watched);
        auto* press = static_cast<QMouseEvent*>(event);
        if (sub && sub->mdiArea() == this && press->button() == Qt::LeftButton) {
            // A sub-window takes a press on its caption and boxes by what
            // it saw of the pointer last (the box under it, a move or a
            // resize), not by where the press is: a pointer that came there
            // unseen (over an open menu, while a box or a run held the input,
            // or a window that came under a still pointer) made the first
            // press on a minimise box do nothing. It sees the pointer where
            // the press is first, twice: a move settles what a press there
            // does (move, resize or nothing), and only then, with no move or
            // resize pending, which box is under the pointer.
            for (int i = 0; i < 2; ++i) {
                QMouseEvent move(QEvent::MouseMove, press->position(), press->scenePosition(),
                                 press->globalPosition(), Qt::NoButton, Qt::NoButton, press->modifiers(),
                                 press->pointingDevice());
                QCoreApplication::sendEvent(sub, &move);
            }
        }
    }
    return QMdiArea::eventFilter(watched, event);
}

void CHavrelView::showEvent(QShowEvent* event)
{
    QMdiArea::showEvent(event);
    if (menuPanel)
        return;
    // The Menus panel, once, when the view is first shown: a small window of
    // its own that stays with the main window, in front of it and of every
    // result window, at the top right of the view. New windows and panels
    // open clear of it where there is room (PlacementSceneAround).
    menuPanel = new CExtrMnuDlg(this);
    menuPanel->mainView = this;
    menuPanel->stemCbdWindows = [this] {
        CExtrMnuDlg::StemCbdWindows w;
        if (!beamView)
            return w;
        w.simulator = beamView->parentWidget() ? beamView->parentWidget() : beamView.data();
        w.beamRadiusPanel = beamView->BeamRadiusPanel();
        w.stemPanel = beamView->StemPanel();
        w.ronchiWindow = beamView->RonchiWindow();
        QPointer<BeamSimulatorWindow> sim = beamView;
        w.selectArray256 = [sim] {
            if (sim)
                sim->SelectArray256();
        };
        return w;
    };
    // It comes without taking the keys from the main window.
    menuPanel->setAttribute(Qt::WA_ShowWithoutActivating);
    menuPanel->adjustSize();
    // It follows the view while the user leaves it where it was put.
    if (frame_)
        frame_->installEventFilter(this);
    // A window manager keeps a window in front of the one it belongs to
    // only when that one is on the screen as the window comes, and the
    // panel's place is at the view's corner: it comes once the main window
    // is on the screen at its size.
    if (QWindow* handle = frame_ ? frame_->windowHandle() : nullptr;
        handle && !handle->isExposed() && WindowManagerRuns()) {
        handle->installEventFilter(this);
        menuPanelAwaitsFrame_ = true;
        return;
    }
    ShowMenuPanel();
}

void CHavrelView::ShowMenuPanel()
{
    if (!menuPanel || menuPanel->isVisible())
        return;
    // The main window keeps the keys it has.
    const bool active = frame_ && frame_->isActiveWindow();
    ShowPlaced(menuPanel, [this] { PlaceMenuPanel(); });
    menuPanel->raise();
    if (active && QApplication::activeWindow() != frame_)
        frame_->activateWindow();
}

void CHavrelView::resizeEvent(QResizeEvent* event)
{
    QMdiArea::resizeEvent(event);
    FollowWithMenuPanel();
}

void CHavrelView::PlaceMenuPanel()
{
    if (!menuPanel)
        return;
    const QSize framed = FramedSizeOf(menuPanel);
    MoveFrameTo(menuPanel, viewport()->mapToGlobal(QPoint(viewport()->width() - framed.width() - 8, 8)));
    menuPanelPlacedAt_ = ScreenFrameOf(menuPanel).topLeft();
}

void CHavrelView::FollowWithMenuPanel()
{
    if (menuPanel && menuPanel->isVisible() && !menuPanel->isMinimized() && menuPanelPlacedAt_ &&
        ScreenFrameOf(menuPanel).topLeft() == *menuPanelPlacedAt_)
        PlaceMenuPanel();
}

void CHavrelView::SetDocumentTitle(const std::string& title)
{
    if (doc_)
        doc_->SetTitle(title);
}

void CHavrelView::SetMssDiffractionOff()
{
    if (frame_) {
        frame_->mssDiffOff = 1;
        frame_->OnInitMenuPopup();
    }
}

void CHavrelView::ClearMssDiffractionOff()
{
    if (frame_) {
        frame_->mssDiffOff = 0;
        frame_->OnInitMenuPopup();
    }
}

void CHavrelView::SetMemoryLoadSource(std::function<int()> source) { memoryLoad_ = std::move(source); }

void CHavrelView::ShowMemoryLoad()
{
    const int load = memoryLoad_ ? memoryLoad_() : ReadMemoryLoad();
    const std::string title = app_.currentFile + "    " + StrPrintf("%d", load) + " % memory used" + " ";
    app_.ActivateView(this);
    SetDocumentTitle(title);
}

namespace {

// Counts the user's presses of keys and mouse buttons and the commands the
// view is given: the windows the program opens between two of them answer
// one command, and are what the user looks for next.
class UserInputSerial : public QObject {
public:
    static int Now() { return Instance().serial_; }
    // A command given otherwise (dispatched by the program) starts anew too.
    static void Next() { ++Instance().serial_; }
    bool eventFilter(QObject*, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::Wheel:
            ++serial_;
            break;
        default:
            break;
        }
        return false;
    }

private:
    static UserInputSerial& Instance()
    {
        static UserInputSerial* serial = new UserInputSerial;
        return *serial;
    }
    UserInputSerial() : QObject(qApp) { qApp->installEventFilter(this); }
    int serial_ = 0;
};

// The property that holds the input a result window answered.
constexpr const char* kOpenedAtInput = "orvaneOpenedAtInput";

} // namespace

void CHavrelView::MarkOpenedNow(QMdiSubWindow* sub)
{
    if (sub)
        sub->setProperty(kOpenedAtInput, UserInputSerial::Now());
}

QMdiSubWindow* CHavrelView::ShowResultWindow(CResultView* window, const std::string& title, QPoint topLeft,
                                             QSize clientSize, bool activate, Qt::WindowFlags flags,
                                             const std::vector<QRect>& layout)
{
    window->setWindowTitle(QString::fromStdString(title));
    window->resize(clientSize);
    // The windows there, bottom first: the area raises the window that
    // was active when the new one takes its place, wherever the program
    // had stacked it; the others keep their order behind the new one.
    std::vector<QPointer<QMdiSubWindow>> stacked;
    for (QObject* child : viewport()->children())
        if (auto* other = qobject_cast<QMdiSubWindow*>(child))
            stacked.emplace_back(other);
    QMdiSubWindow* sub = addSubWindow(window, flags);
    sub->setAttribute(Qt::WA_DeleteOnClose);
    MarkOpenedNow(sub);
    sub->show();
    auto placeIt = [&] {
        // While another window is maximised the area maximises a new one
        // too; a result window opens at its own place and size instead.
        if (sub->isMaximized())
            sub->showNormal();
        // The sub-window's frame (caption and borders) goes around the client
        // area. Every new result window opens whole inside the view, no
        // larger than it, clear of the windows that open at the same place
        // and of those in front of the view. A window of a layout chosen as
        // a whole opens at its place in it where that costs nothing among
        // the windows outside the layout (what the layout's windows take of
        // each other was weighed when it was chosen): judged alone, one
        // window of the layout would be moved off its row, or over the
        // close box of another.
        const QRect chosen(topLeft, clientSize.grownBy(sub->contentsMargins()));
        if (!layout.empty() && ChosenPlaceClear(chosen, sub, layout))
            sub->setGeometry(chosen);
        else
            sub->setGeometry(NewWindowRect(chosen.size(), topLeft, sub));
        // The layout places it there once the view is shown; until then, by hand.
        window->setGeometry(sub->contentsRect());
    };
    placeIt();
    if (activate) {
        setActiveSubWindow(sub);
        if (sub->isMaximized())
            placeIt();
        app_.ActivateView(window);
    }
    for (const QPointer<QMdiSubWindow>& other : stacked)
        if (other && other != sub && other->isVisible())
            other->raise();
    sub->raise();
    return sub;
}

bool CHavrelView::ChosenPlaceClear(const QRect& frame, const QMdiSubWindow* sub,
                                   const std::vector<QRect>& layout) const
{
    if (!isVisible() || !viewport()->rect().contains(frame))
        return false;
    // A layout whose windows come over one another (a cascade, one caption
    // apart) keeps their captions and close boxes in sight only as it was
    // laid out: a window of it put elsewhere lands over them.
    for (std::size_t a = 0; a < layout.size(); ++a)
        for (std::size_t b = a + 1; b < layout.size(); ++b)
            if (layout[a].intersects(layout[b]))
                return true;
    // The windows of the layout shown already are left out: what they take
    // of each other was weighed when the layout was chosen.
    SightScene scene = SubWindowSceneFor(sub);
    std::erase_if(scene.stacked, [&](const SeenWindow& w) {
        return !w.panel && std::find(layout.begin(), layout.end(), w.frame) != layout.end();
    });
    const SightJudge judge(std::move(scene), SubWindowPlaced(frame.size(), sub));
    return judge.Cost(frame.topLeft()).Clean() && judge.ResultPartsTouched(frame.topLeft()) == 0;
}

std::vector<QRect> CHavrelView::WindowsInFront(bool panelsToo, const QWidget* except) const
{
    std::vector<QRect> frames;
    for (const QWidget* w : WindowsOfItsOwnInFront(panelsToo, except)) {
        const QRect r = ScreenFrameOf(w);
        frames.emplace_back(viewport()->mapFromGlobal(r.topLeft()), r.size());
    }
    return frames;
}

namespace {

// Where a sub-window's close box is in its caption (its minimise box where
// it has none), in its own coordinates.
QRect CaptionBoxOf(const QMdiSubWindow* sub)
{
    QStyleOptionTitleBar o;
    o.initFrom(sub);
    o.subControls = QStyle::SC_All;
    o.titleBarFlags = sub->windowFlags();
    o.titleBarState = sub->windowState();
    const QStyle::SubControl box = sub->windowFlags().testFlag(Qt::WindowCloseButtonHint)
                                       ? QStyle::SC_TitleBarCloseButton
                                       : QStyle::SC_TitleBarMinButton;
    const int border = sub->style()->styleHint(QStyle::SH_TitleBar_NoBorder, &o, sub) ? 0 : 4;
    const int height = sub->style()->pixelMetric(QStyle::PM_TitleBarHeight, &o, sub);
    o.rect = QRect(border, border, sub->width() - 2 * border, height);
    const QRect r = sub->style()->subControlRect(QStyle::CC_TitleBar, &o, box, sub);
    if (r.isValid())
        return r;
    // No such box: the caption's right end.
    const int caption = sub->contentsMargins().top();
    return QRect(sub->width() - caption, 0, caption, caption);
}

// Where a sub-window's title is in its caption, between its icon and its
// boxes, as its style lays the caption out (its own coordinates).
QRect TitleLabelOf(const QMdiSubWindow* sub)
{
    QStyleOptionTitleBar o;
    o.initFrom(sub);
    o.subControls = QStyle::SC_All;
    o.titleBarFlags = sub->windowFlags();
    o.titleBarState = sub->windowState();
    const int border = sub->style()->styleHint(QStyle::SH_TitleBar_NoBorder, &o, sub) ? 0 : 4;
    const int height = sub->style()->pixelMetric(QStyle::PM_TitleBarHeight, &o, sub);
    o.rect = QRect(border, border, sub->width() - 2 * border, height);
    return sub->style()->subControlRect(QStyle::CC_TitleBar, &o, QStyle::SC_TitleBarLabel, sub);
}

} // namespace

namespace {

// The result windows whose pictures a panel in sight works on (a mask
// dialog's transform, the beam panel's simulator and Ronchigram): their
// captions and close boxes are what the user works with.
std::vector<const QMdiSubWindow*> ServedSubWindows()
{
    std::vector<const QMdiSubWindow*> served;
    for (const QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible() || w->isMinimized())
            continue;
        for (const QWidget* picture : ServedWidgetsOf(w))
            for (const QWidget* p = picture; p; p = p->parentWidget())
                if (const auto* sub = qobject_cast<const QMdiSubWindow*>(p)) {
                    served.push_back(sub);
                    break;
                }
    }
    return served;
}

bool Holds(const std::vector<const QMdiSubWindow*>& subs, const QMdiSubWindow* s)
{
    return std::find(subs.begin(), subs.end(), s) != subs.end();
}

} // namespace

PlacementScene CHavrelView::PlacementSceneAround(const QWidget* placing) const
{
    PlacementScene scene;
    if (closing_ || !isVisible())
        return scene;
    // A caption as high as the one of the window placed (or of the view's
    // windows, for a sub-window).
    const int caption = placing && placing->isWindow() ? FrameMarginsOf(placing).top() : CaptionHeight();
    for (const QWidget* w : WindowsOfItsOwnInFront(true, placing)) {
        const QRect r = ScreenFrameOf(w);
        // The Menus panel is there for its buttons: nothing covers it while
        // a place exists.
        if (w == menuPanel.data()) {
            scene.keepClear.push_back(r);
            continue;
        }
        scene.others.push_back(r);
        scene.captions.emplace_back(r.topLeft(), QSize(r.width(), std::min(caption, r.height())));
    }
    // The window the user works in now and those it belongs to come
    // forward as the user goes on there (the main window and the Menus
    // panel aside).
    {
        const std::vector<const QWidget*> own = WindowsOfItsOwnInFront(true, placing);
        for (const QWidget* w = QApplication::activeWindow(); w;
             w = w->parentWidget() ? w->parentWidget()->window() : nullptr)
            if (w != window() && w != menuPanel.data() && std::find(own.begin(), own.end(), w) != own.end())
                scene.mayComeForward.push_back(ScreenFrameOf(w));
    }
    const QPoint origin = viewport()->mapToGlobal(QPoint(0, 0));
    for (const QRect& r : PartsInSight(placing))
        scene.parts.push_back(r.translated(origin));
    // The result windows the command being answered opened: the user looks
    // for them first.
    for (const QMdiSubWindow* s : subWindowList())
        if (s != placing && s->isVisible() && !s->isMinimized() && s->property(kOpenedAtInput).isValid() &&
            s->property(kOpenedAtInput).toInt() == UserInputSerial::Now())
            scene.pictures.push_back(s->contentsRect().translated(s->mapToGlobal(QPoint(0, 0))));
    // Every window as the user sees it, bottom first: the view's windows
    // (inside the view) right above the main window, then the windows of
    // their own as the window manager stacks them.
    const QRect viewArea(origin, viewport()->size());
    for (const QMdiSubWindow* s : subWindowList(QMdiArea::StackingOrder)) {
        if (s == placing || !s->isVisible())
            continue;
        StackedWindow shown;
        shown.frame = QRect(s->mapToGlobal(QPoint(0, 0)), s->size());
        shown.clip = viewArea;
        if (s->isMinimized()) {
            shown.caption = shown.frame;
            shown.icon = true;
        } else {
            shown.caption = QRect(shown.frame.topLeft(), QSize(s->width(), s->contentsMargins().top()));
            if (const QRect label = TitleLabelOf(s); label.width() > 0)
                shown.title = QRect(shown.frame.left() + label.left(), shown.caption.top(), label.width(),
                                    shown.caption.height());
            shown.closeBox = CaptionBoxOf(s).translated(shown.frame.topLeft());
            shown.picture = s->contentsRect().translated(shown.frame.topLeft());
        }
        scene.stacked.push_back(shown);
    }
    // The pictures the window placed works on.
    scene.served = ServedPicturesOf(placing);
    const std::vector<const QWidget*> ofItsOwn = WindowsOfItsOwnInFront(true, placing);
    // A window shown already keeps its place in the stacking when it moves:
    // those in front of it now stay so.
    bool pastPlacing = false;
    for (const QWidget* w : StackedWindows()) {
        if (placing && w == placing && placing->isVisible())
            pastPlacing = true;
        if (std::find(ofItsOwn.begin(), ofItsOwn.end(), w) == ofItsOwn.end())
            continue;
        StackedWindow shown;
        shown.frame = ScreenFrameOf(w);
        const int height = std::min(FrameMarginsOf(w).top(), shown.frame.height());
        shown.caption = QRect(shown.frame.topLeft(), QSize(shown.frame.width(), height));
        shown.closeBox = QRect(shown.frame.right() + 1 - height, shown.frame.top(), height, height);
        shown.staysInFront = w->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
        shown.aboveNow = pastPlacing;
        shown.workParts = RunButtonsOf(w);
        scene.stacked.push_back(shown);
    }
    // The main window's menu bar and tool bars above the view: its commands
    // stay in reach.
    if (const QWidget* frame = window(); frame && frame != placing) {
        const QRect outer = ScreenFrameOf(frame);
        if (origin.y() > outer.top())
            scene.keepClear.emplace_back(outer.left(), outer.top(), outer.width(), origin.y() - outer.top());
    }
    return scene;
}

std::vector<const QWidget*> CHavrelView::WindowsOfItsOwnInFront(bool panelsToo, const QWidget* except) const
{
    std::vector<const QWidget*> windows;
    const QWidget* frame = window();
    const QWidget* viewer = crystalView_ ? crystalView_->ViewerWindow() : nullptr;
    const QWidget* newCluster = crystalView_ ? crystalView_->NewClusterWindow() : nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w == frame || !w->isVisible() || w->isMinimized() || w->isModal() ||
            (w->windowType() != Qt::Dialog && w->windowType() != Qt::Tool && w->windowType() != Qt::Window))
            continue;
        // `except` and the windows that belong to it (its dialogs, windows
        // of their own that isAncestorOf does not reach).
        bool itsOwn = false;
        for (const QWidget* p = w; p && except && !itsOwn; p = p->parentWidget())
            itsOwn = p == except;
        if (itsOwn)
            continue;
        // The progress box of a run is gone when the run ends.
        if (dynamic_cast<const CPrgrsDialog*>(w))
            continue;
        // Only the windows of this view: the 3-D view and its dialog, and
        // those that lead through their parents to the view or its frame; a
        // panel of a result window on the way counts only when asked for.
        bool ours = w == viewer || w == newCluster, ofResult = false;
        for (const QWidget* p = w->parentWidget(); p && !ours; p = p->parentWidget()) {
            if (qobject_cast<const QMdiSubWindow*>(p))
                ofResult = true;
            if (p == this || p == frame)
                ours = true;
        }
        if (!ours || (ofResult && !panelsToo))
            continue;
        windows.push_back(w);
    }
    return windows;
}

QRect CHavrelView::NewWindowRect(QSize framed, QPoint wanted, const QWidget* except) const
{
    QPoint preferred = wanted;
    const QRect spot = CascadeSpot(framed, wanted, except, &preferred);
    if (!isVisible())
        return spot;
    // The cascade's place where it costs the user nothing of what is in
    // sight (its own picture hidden, a caption or close box covered, another
    // window's spot); else the place in the view that costs the least, over
    // as few of the other windows' captions and close boxes in part as can
    // be, off their spots by a caption, then the nearest to the layout's
    // next step.
    std::vector<QPoint> taken;
    for (const QMdiSubWindow* s : subWindowList())
        if (s != except && s->isVisible() && !s->isMinimized())
            taken.push_back(s->pos());
    const int step = std::max(24, CaptionHeight(except));
    const SightJudge judge(SubWindowSceneFor(except), SubWindowPlaced(spot.size(), except));
    const QPoint next = KeptWhole(QRect(preferred, spot.size()), viewport()->rect()).topLeft();
    // The cascade's places are taken as they are only where they come over
    // no other window's caption or close box even in part.
    std::vector<QPoint> candidates;
    for (const QPoint& p : {spot.topLeft(), next})
        if (judge.ResultPartsTouched(p) == 0)
            candidates.push_back(p);
    const QPoint at = LeastInSight(judge, candidates, [&](const QPoint& p) {
        const bool sharesSpot = std::any_of(taken.begin(), taken.end(), [&](const QPoint& t) {
            return std::abs(t.x() - p.x()) < step && std::abs(t.y() - p.y()) < step;
        });
        return std::vector<long long>{judge.ResultPartsTouched(p), sharesSpot ? 1 : 0,
                                      static_cast<long long>(std::abs(p.x() - next.x())) + std::abs(p.y() - next.y())};
    });
    // A window cut down to the view (a picture larger than the screen) whose
    // caption or close box the windows in front hide wherever it opens: as
    // large as leaves them in sight, narrower (its caption's end left of
    // such a window) or lower (its caption below it), the larger of those.
    if (spot.size() != framed && judge.Cost(at).ownHidden > 0) {
        const QRect area = viewport()->rect();
        std::vector<QSize> sizes;
        for (const QRect& f : WindowsInFront(true, except)) {
            if (!f.intersects(area))
                continue;
            if (f.left() > area.left())
                sizes.emplace_back(std::min(spot.width(), f.left() - area.left()), spot.height());
            if (f.bottom() < area.bottom())
                sizes.emplace_back(spot.width(), std::min(spot.height(), area.bottom() - f.bottom()));
        }
        std::sort(sizes.begin(), sizes.end(), [](const QSize& a, const QSize& b) {
            return static_cast<long long>(a.width()) * a.height() > static_cast<long long>(b.width()) * b.height();
        });
        const int caption = CaptionHeight(except);
        for (const QSize& size : sizes) {
            if (size.width() < 4 * caption || size.height() < 4 * caption)
                continue;
            const SightJudge smaller(SubWindowSceneFor(except), SubWindowPlaced(size, except));
            const QPoint p = LeastInSight(smaller, {KeptWhole(QRect(at, size), area).topLeft()}, {});
            if (smaller.Cost(p).ownHidden == 0)
                return QRect(p, size);
        }
    }
    return QRect(at, spot.size());
}

bool CHavrelView::PlaceWithItsPanel(QWidget* result, QWidget* panel)
{
    auto* sub = result ? qobject_cast<QMdiSubWindow*>(result->parentWidget()) : nullptr;
    if (!sub || !panel || !panel->isWindow() || panel->isVisible() || !isVisible() || sub->isMinimized() ||
        sub->isMaximized() || sub->property(kOpenedAtInput).toInt() != UserInputSerial::Now()) {
        return false;
    }
    const QRect area = viewport()->rect();
    const QPoint origin = viewport()->mapToGlobal(QPoint(0, 0));
    const QRect was(sub->mapToGlobal(QPoint(0, 0)), sub->size());
    const QSize size = PlacedSizeOf(panel);
    const QRect screen = ScreenAreaFor(panel, was);
    if (screen.isEmpty() || !area.contains(QRect(sub->pos(), sub->size())))
        return false;
    const int caption = FrameMarginsOf(panel).top();
    const int step = caption > 0 ? std::max(caption, 16) : 24;
    constexpr int kGap = 4;
    // The panel among the windows as they are, the result left out (it
    // moves with it; beside it, it comes over none of it).
    PlacementScene around = PlacementSceneFor(panel);
    if (!around.newest.isValid())
        if (const QWidget* newest = NewestPlacedLike(panel))
            around.newest = ScreenFrameOf(newest);
    const QRect wasPicture = sub->contentsRect().translated(was.topLeft());
    std::erase_if(around.stacked, [&](const StackedWindow& w) { return w.frame == was; });
    std::erase_if(around.parts, [&](const QRect& r) { return was.contains(r) && r.top() == was.top(); });
    std::erase_if(around.pictures, [&](const QRect& r) { return r == wasPicture; });
    const SightJudge panelJudge(SightSceneOf(around, screen, step), OwnWindowPlaced(size, step));
    const SightJudge resultJudge(SubWindowSceneFor(sub), SubWindowPlaced(sub->size(), sub));
    // The panel at the result's right, else at its left, top edges aligned
    // where the screen allows; lower down beside it where that leaves the
    // caption of a window of its own clear that the aligned panel covers.
    auto panelAt = [&](const QPoint& p, int side) {
        const QRect g(p + origin, sub->size());
        const int x = side == 0 ? g.right() + 1 + kGap : g.left() - kGap - size.width();
        const int lowest = screen.bottom() + 1 - size.height();
        const QPoint aligned(x, std::clamp(g.top(), screen.top(), lowest));
        QPoint best = aligned;
        SightCost least;
        bool judged = false;
        for (const QRect& c : around.captions) {
            const int y = c.bottom() + 1;
            if (!QRect(aligned, size).intersects(c) || y <= aligned.y() || y > lowest || y > g.bottom() - step)
                continue;
            if (!judged) {
                least = panelJudge.Cost(aligned);
                judged = true;
            }
            const SightCost cost = panelJudge.Cost(QPoint(x, y));
            if (cost < least) {
                least = cost;
                best = QPoint(x, y);
            }
        }
        return best;
    };
    struct Pair {
        SightCost cost;
        int side = -1;
    };
    auto pairAt = [&](const QPoint& p) {
        Pair best;
        const SightCost own = resultJudge.Cost(p);
        for (int side = 0; side < 2; ++side) {
            const QPoint q = panelAt(p, side);
            if (!screen.contains(QRect(q, size)))
                continue;
            const SightCost c = panelJudge.Cost(q);
            SightCost sum = own;
            sum += c;
            if (best.side < 0 || sum < best.cost)
                best = Pair{sum, side};
        }
        return best;
    };
    const QPoint from = sub->pos();
    auto nearTo = [](const QPoint& p, const QPoint& q) {
        return static_cast<long long>(std::abs(p.x() - q.x())) + std::abs(p.y() - q.y());
    };
    // The panel at `q` (on the screen) in front: the result where it is
    // hidden the least, beside the panel where that hides no more. Its
    // place, and the cost of the two.
    struct Layout {
        QPoint result;
        SightCost cost;
    };
    auto layoutAround = [&](const QPoint& q) {
        Layout layout;
        SeenWindow front;
        front.frame = QRect(q - origin, size);
        front.panel = true;
        front.staysInFront = true;
        SightScene withPanel = SubWindowSceneFor(sub);
        withPanel.stacked.push_back(front);
        const SightJudge underPanel(withPanel, SubWindowPlaced(sub->size(), sub));
        layout.result = LeastInSight(underPanel, {}, [&](const QPoint& p) {
            const QRect r(p, sub->size());
            const bool beside = !r.intersects(front.frame) && r.adjusted(-12, -12, 12, 12).intersects(front.frame);
            return std::vector<long long>{underPanel.ResultPartsTouched(p), beside ? 0 : 1, nearTo(p, from)};
        });
        layout.cost = underPanel.Cost(layout.result);
        const SightCost c = panelJudge.Cost(q);
        layout.cost += c;
        return layout;
    };
    auto apply = [&](const Layout& layout, const QPoint& q) {
        if (layout.result != from)
            sub->move(layout.result);
        MoveFrameTo(panel, q);
    };
    // Where the screen has room, the two side by side where they cost
    // nothing, the panel over none of the other windows of their own and
    // the result's caption clear of them: the user works in the panels, and
    // a panel stays by its own window. Only where there is no such room do
    // the panels heap up, each a step of their cascade.
    {
        const int ownCaption = sub->contentsMargins().top();
        auto overOthers = [&](const QRect& r) {
            return std::any_of(around.others.begin(), around.others.end(),
                               [&](const QRect& o) { return o.intersects(r); }) ||
                   std::any_of(around.keepClear.begin(), around.keepClear.end(),
                               [&](const QRect& o) { return o.intersects(r); });
        };
        // The panel's side where the two have room; -1: none.
        auto roomAt = [&](const QPoint& p) {
            if (!resultJudge.Cost(p).Clean() || resultJudge.ResultPartsTouched(p) != 0 ||
                overOthers(QRect(p + origin, QSize(sub->width(), ownCaption))))
                return -1;
            for (int side = 0; side < 2; ++side) {
                const QRect r(panelAt(p, side), size);
                if (screen.contains(r) && !overOthers(r) && panelJudge.Cost(r.topLeft()).Clean())
                    return side;
            }
            return -1;
        };
        SightCost none;
        none.keepClear = 1;
        const QPoint at = LeastPlace(
            area, sub->size(), {from}, [&](const QPoint& p) { return roomAt(p) < 0 ? none : SightCost{}; },
            [&](const QPoint& p) { return std::vector<long long>{nearTo(p, from)}; });
        if (const int side = roomAt(at); side >= 0) {
            if (at != from)
                sub->move(at);
            MoveFrameTo(panel, panelAt(at, side));
            return true;
        }
    }
    // Where panels of its kind are open, the panel takes the next step of
    // their cascade where that costs nothing there, and the result the
    // place beside it or near, where it costs nothing either: so the panels
    // that follow keep their captions in sight.
    std::optional<QPoint> next;
    const std::vector<QPoint> steps =
        around.newest.isValid() ? CascadeSteps(around.newest, size, screen, step, 2 * screen.height() / step)
                                : std::vector<QPoint>{};
    for (const QPoint& q : steps) {
        const SightCost c = panelJudge.Cost(q);
        if (c.keepClear == 0 && c.spots == 0 && c.ownHidden == 0 && c.workHidden == 0 && c.panelParts == 0) {
            next = q;
            break;
        }
    }
    std::optional<Layout> cascade;
    if (next) {
        cascade = layoutAround(*next);
        if (cascade->cost.Clean()) {
            apply(*cascade, *next);
            return true;
        }
    }
    // Else the two side by side where they cost the least together.
    SightCost none;  // where no panel fits beside: as dear as can be
    none.keepClear = 1LL << 40;
    const QPoint at = LeastPlace(
        area, sub->size(), {},
        [&](const QPoint& p) {
            const Pair pair = pairAt(p);
            return pair.side < 0 ? none : pair.cost;
        },
        [&](const QPoint& p) {
            const Pair pair = pairAt(p);
            return std::vector<long long>{pair.side < 0 ? 0 : CascadeRoomLacking(panelAt(p, pair.side), size, screen,
                                                                                  around, step),
                                          resultJudge.ResultPartsTouched(p), pair.side, nearTo(p, from)};
        });
    const Pair pair = pairAt(at);
    // The cascade where it costs no more.
    if (cascade && (pair.side < 0 || cascade->cost <= pair.cost)) {
        apply(*cascade, *next);
        return true;
    }
    if (pair.side >= 0 && (pair.cost.panelParts == 0 || !around.newest.isValid())) {
        if (at != from)
            sub->move(at);
        MoveFrameTo(panel, panelAt(at, pair.side));
        return true;
    }
    // No pair keeps every panel's caption and close box in sight: the
    // panel at the cascade's step that hides none of them, else where a
    // panel goes that finds no place beside its window (BesideClearOf); the
    // result where it hides the least of it, the panel in front.
    if (cascade) {
        apply(*cascade, *next);
        return true;
    }
    const QPoint q = BesideClearOf(size, was, screen, around, kGap, step).topLeft();
    const Layout layout = layoutAround(q);
    apply(layout, q);
    return true;
}

SightScene CHavrelView::SubWindowSceneFor(const QWidget* except, const QWidget* leaveOut) const
{
    SightScene scene;
    scene.area = viewport()->rect();
    std::vector<SeenWindow> icons;
    const std::vector<const QMdiSubWindow*> served = ServedSubWindows();
    for (QMdiSubWindow* s : subWindowList(QMdiArea::StackingOrder)) {
        if (s == except || s == leaveOut || !s->isVisible())
            continue;
        SeenWindow w;
        w.frame = s->geometry();
        w.clip = scene.area;
        w.icon = s->isMinimized();
        if (w.icon) {
            // An icon stays in front of the windows that are not minimised.
            w.caption = w.frame;
            w.staysInFront = true;
            icons.push_back(w);
            continue;
        }
        w.caption = QRect(s->pos(), QSize(s->width(), s->contentsMargins().top()));
        if (const QRect label = TitleLabelOf(s); label.width() > 0)
            w.title = QRect(s->x() + label.left(), w.caption.top(), label.width(), w.caption.height());
        const QRect box = CloseBoxFromRight(s, s->width());
        if (box.isValid())
            w.closeBox = box.translated(w.frame.right() + 1, w.frame.top());
        w.picture = s->contentsRect().translated(w.frame.topLeft());
        w.comesForward = ComesForward(s);
        if (Holds(served, s))
            w.workParts = {w.caption, w.closeBox};
        scene.stacked.push_back(w);
    }
    scene.stacked.insert(scene.stacked.end(), icons.begin(), icons.end());
    // The windows of their own stay in front of every result window.
    for (const QRect& f : WindowsInFront(true, except)) {
        SeenWindow w;
        w.frame = f;
        w.panel = true;
        w.staysInFront = true;
        scene.stacked.push_back(w);
    }
    return scene;
}

PlacedWindow CHavrelView::SubWindowPlaced(QSize framed, const QWidget* like) const
{
    const QMdiSubWindow* sub = qobject_cast<const QMdiSubWindow*>(like);
    if (!sub || sub->contentsMargins().top() <= 0)
        for (const QMdiSubWindow* s : subWindowList())
            if (!s->isMinimized() && s->contentsMargins().top() > 0) {
                sub = s;
                break;
            }
    const QMargins m = sub && sub->contentsMargins().top() > 0 ? sub->contentsMargins()
                                                                : QMargins(4, CaptionHeight(like), 4, 4);
    PlacedWindow placed;
    placed.size = framed;
    placed.panel = false;
    placed.caption = QRect(0, 0, framed.width(), std::min(m.top(), framed.height()));
    const QRect box = CloseBoxFromRight(like, framed.width());
    if (box.isValid())
        placed.closeBox = box.translated(framed.width(), 0);
    placed.picture = QRect(QPoint(0, 0), framed).marginsRemoved(m);
    return placed;
}

QRect CHavrelView::CloseBoxFromRight(const QWidget* like, int width) const
{
    const QMdiSubWindow* sub = qobject_cast<const QMdiSubWindow*>(like);
    if (!sub)
        for (const QMdiSubWindow* s : subWindowList())
            if (!s->isMinimized() && s->contentsMargins().top() > 0) {
                sub = s;
                break;
            }
    const int caption = CaptionHeight(like);
    if (!sub) {
        // None framed yet: a square box at the caption's right end.
        const int side = std::max(caption - 6, 1);
        return QRect(-side - 3, 3, side, side);
    }
    // As the sub-window's style lays its caption out.
    QStyle* style = sub->style();
    QStyleOptionTitleBar o;
    o.initFrom(sub);
    o.subControls = QStyle::SC_All;
    o.titleBarFlags = sub->windowFlags();
    o.titleBarState = sub->windowState() & ~Qt::WindowMinimized;
    const int border = style->styleHint(QStyle::SH_TitleBar_NoBorder, &o, sub) ? 0 : 4;
    const int height = style->pixelMetric(QStyle::PM_TitleBarHeight, &o, sub);
    o.rect = QRect(border, border, width - 2 * border, height);
    const QStyle::SubControl box = sub->windowFlags() & Qt::WindowCloseButtonHint ? QStyle::SC_TitleBarCloseButton
                                                                                    : QStyle::SC_TitleBarMinButton;
    const QRect r = style->subControlRect(QStyle::CC_TitleBar, &o, box, sub);
    return r.isValid() ? r.translated(-width, 0) : QRect();
}

QRect CHavrelView::CascadeSpot(QSize framed, QPoint wanted, const QWidget* except, QPoint* preferred) const
{
    std::vector<QPoint> taken;
    for (const QMdiSubWindow* s : subWindowList())
        if (s != except && s->isVisible() && !s->isMinimized())
            taken.push_back(s->pos());
    // One caption apart at least, so that a cascade leaves each caption whole.
    const int step = std::max(24, CaptionHeight(except));
    // Before the view is on the screen there is nothing to fit into and
    // nothing in front of it.
    if (!isVisible()) {
        constexpr int kUnbounded = 1 << 20;
        return NewWindowSpot(framed, QRect(0, 0, kUnbounded, kUnbounded), wanted, taken, {}, {}, step);
    }
    const QRect area = viewport()->rect();
    const std::vector<QRect> inFront = WindowsInFront(true, except), inSight = PartsInSight(except);
    const QRect spot = NewWindowSpot(framed, area, wanted, taken, inFront, inSight, step);
    const QRect asked = KeptWhole(QRect(wanted, spot.size()), area);
    {
        // The place asked for, unless a window opens there already; then the
        // cascade's next step from the newest window.
        const QMdiSubWindow* last = nullptr;
        for (const QMdiSubWindow* s : subWindowList(QMdiArea::CreationOrder))
            if (s != except && s->isVisible() && !s->isMinimized())
                last = s;
        const bool askedTaken = std::any_of(taken.begin(), taken.end(), [&](const QPoint& t) {
            return std::abs(t.x() - asked.x()) < step && std::abs(t.y() - asked.y()) < step;
        });
        *preferred = askedTaken && last ? last->pos() + QPoint(step, step) : asked.topLeft();
    }
    return spot;
}

QPoint CHavrelView::FreeOriginFor(QPoint preferred, const std::function<std::vector<QRect>(QPoint origin)>& layout,
                                  const QWidget* except) const
{
    if (!isVisible() || !layout)
        return preferred;
    const SightScene scene = SubWindowSceneFor(except);
    const QRect& area = scene.area;
    // One judge for each size of window the layout has.
    std::vector<std::unique_ptr<SightJudge>> judges;
    auto judgeOf = [&](QSize size) -> const SightJudge& {
        for (const auto& j : judges)
            if (j->Placed().size == size)
                return *j;
        judges.push_back(std::make_unique<SightJudge>(scene, SubWindowPlaced(size, except)));
        return *judges.back();
    };
    for (const QRect& r : layout(preferred))
        judgeOf(r.size());
    const int step = std::max(24, CaptionHeight(except));
    // The layout's windows, each opened above the ones before: the cost of
    // each among the view's windows, and what each takes of those before it.
    auto costAt = [&](const QPoint& origin) {
        SightCost sum;
        const std::vector<QRect> rects = layout(origin);
        if (rects.empty())
            ++sum.spots;
        for (std::size_t k = 0; k < rects.size(); ++k) {
            const QRect& r = rects[k];
            if (!area.contains(r)) {
                const QRect in = r.intersected(area);
                sum.keepClear += static_cast<long long>(r.width()) * r.height() -
                                 (in.isEmpty() ? 0 : static_cast<long long>(in.width()) * in.height());
                continue;
            }
            const SightJudge* judge = nullptr;
            for (const auto& j : judges)
                if (j->Placed().size == r.size())
                    judge = j.get();
            if (judge) {
                const SightCost c = judge->Cost(r.topLeft());
                sum += c;
            }
            for (std::size_t e = 0; e < k; ++e) {
                const QRect& before = rects[e];
                const QRect caption(before.topLeft(), QSize(before.width(), std::min(step, before.height())));
                if (std::abs(before.x() - r.x()) < scene.spot && std::abs(before.y() - r.y()) < scene.spot)
                    ++sum.spots;
                else if (r.contains(caption))
                    ++sum.partsLost;
            }
        }
        return sum;
    };
    // Judges made for sizes the first layout did not have are made before
    // the rows are shared among the cores.
    for (int y = area.top(); y <= area.bottom(); y += 8 * 16)
        for (int x = area.left(); x <= area.right(); x += 8 * 16)
            for (const QRect& r : layout(QPoint(x, y)))
                judgeOf(r.size());
    return LeastPlace(area, QSize(1, 1), {preferred}, costAt, [&](const QPoint& p) {
        return std::vector<long long>{static_cast<long long>(std::abs(p.x() - preferred.x())) +
                                      std::abs(p.y() - preferred.y())};
    }, 8);
}

int CHavrelView::CaptionHeight(const QWidget* framed) const
{
    if (auto* sub = qobject_cast<const QMdiSubWindow*>(framed); sub && sub->contentsMargins().top() > 0)
        return sub->contentsMargins().top();
    for (const QMdiSubWindow* s : subWindowList())
        if (s->contentsMargins().top() > 0)
            return s->contentsMargins().top();
    return 24;
}

std::vector<QRect> CHavrelView::PartsInSight(const QWidget* except) const
{
    std::vector<QRect> parts;
    for (const QMdiSubWindow* s : subWindowList()) {
        if (s == except || !s->isVisible())
            continue;
        if (s->isMinimized()) {
            parts.push_back(s->geometry());
            continue;
        }
        const int caption = s->contentsMargins().top();
        if (caption > 0)
            parts.emplace_back(s->pos(), QSize(s->width(), caption));
    }
    return parts;
}

void CHavrelView::SubWindowClosing()
{
    // Closing the sub-window activated last makes the area activate another
    // one of its own accord, after the role has gone to the closing window's
    // owner. That activation is ignored, and the area shows the role again
    // once the close is over.
    ++closingSubWindows_;
    QTimer::singleShot(0, this, [this] {
        if (--closingSubWindows_ == 0 && frame_)
            frame_->ShowActiveSubWindow();
    });
}

void CHavrelView::SetPrintSource(CResultView* window)
{
    const int kind = window ? PrintSourceKind(window->Kind()) : 0;
    if (kind > 0)
        printSources_[kind - 1] = window;
}

CResultView* CHavrelView::PrintSource(int kind) const
{
    return (kind >= 1 && kind <= kPrintSourceCount) ? printSources_[kind - 1].data() : nullptr;
}

void CHavrelView::ClearPrintSources()
{
    for (auto& p : printSources_)
        p = nullptr;
}

const std::map<int, CHavrelView::Handler>& CHavrelView::Handlers()
{
    static const std::map<int, Handler> table = {
        {ID_FILE_NEW, &CHavrelView::OnFileNewCrystal},
        {ID_FILE_OPEN, &CHavrelView::OnFileOpenCrystal},
        {ID_FILE_SAVE, &CHavrelView::OnFileSave},
        {ID_FILE_SAVE_AS, &CHavrelView::OnFileSaveAs},
        {ID_FILE_PRINT, &CHavrelView::OnFilePrint},
        {ID_FILE_PRINT_PREVIEW, &CHavrelView::OnFilePrintPreview},
        {ID_CONDITION_CRYSTAL, &CHavrelView::OnCrystal},
        {ID_CONDITION_TEM, &CHavrelView::OnTemConditions},
        {ID_CALC_CRYSTAL_IMAGE, &CHavrelView::OnCrystalImageCalc},
        {ID_CALC_CLUSTER_IMAGE, &CHavrelView::OnClusterImageCalc},
        {ID_CALC_SHOW_CTF, &CHavrelView::OnShowCtf},
        {ID_CALC_FHKL, &CHavrelView::OnFhkl},
        {ID_CALC_CRYSTAL_3D_VIEW, &CHavrelView::OnCrystal3DView},
        {ID_CALC_PROBE_STEM, &CHavrelView::OnProbeFormingStem},
        {ID_IMPORT_IMAGE, &CHavrelView::OnImportImage},
        {ID_WINDOW_MENU, &CHavrelView::OnToggleMenuWindow},
        {ID_WINDOW_MENU_TO_FRONT, &CHavrelView::OnMenuPanelToFront},
        {ID_WINDOW_STEM, &CHavrelView::OnToggleStemWindow},
        {ID_WINDOW_BEAM_RADIUS_CALC, &CHavrelView::OnToggleBeamRadiusCalc},
        {ID_WINDOW_ELECTRON_BEAM_SIMULATOR, &CHavrelView::OnToggleElectronBeamSimulator},
        {ID_WINDOW_RONCHI, &CHavrelView::OnToggleRonchiWindow},
        {ID_WINDOW_3D_CRYSTAL_VIEW, &CHavrelView::OnToggle3DCrystalView},
        {ID_WINDOW_NEW_CLUSTER, &CHavrelView::OnToggleNewClusterWindow},
    };
    return table;
}

bool CHavrelView::OnCmdMsg(int id, bool execute)
{
    const auto& table = Handlers();
    auto it = table.find(id);
    if (it == table.end())
        return false;
    // A Window toggle is there only while its window is: the menu shows it
    // disabled otherwise, and it does nothing.
    if (IsWindowToggle(id) && !ToggledWindow(id))
        return execute;
    if (!execute)
        return true;
    UserInputSerial::Next();
    RunGuardedCommand(id, [&] { (this->*(it->second))(); });
    return true;
}

template <class Service, class Call>
void CHavrelView::CallService(Service* service, const char* command, const char* what, Call call)
{
    if (service)
        call(*service);
    else
        LogLine(std::string(command) + ": the " + what + " is missing; nothing done");
}

QWidget* CHavrelView::OuterWindow(QWidget* window)
{
    // A result window is framed by its sub-window: that is what shrinks.
    if (auto* sub = window ? qobject_cast<QMdiSubWindow*>(window->parentWidget()) : nullptr)
        return sub;
    return window;
}

void CHavrelView::ToggleMinimized(QWidget* window)
{
    QWidget* target = OuterWindow(window);
    if (!target)
        return;
    if (target->isMinimized()) {
        // Back where the user had it, in front.
        BringBack(target);
    } else if (!InFrontAndUncovered(target)) {
        // Shown, but behind or under another window: the press is to see
        // it, so it comes to the front where it is; minimising it would go
        // unseen.
        if (auto* sub = qobject_cast<QMdiSubWindow*>(target); sub && sub->mdiArea())
            sub->mdiArea()->setActiveSubWindow(sub);
        target->raise();
        if (target->isWindow()) {
            target->activateWindow();
            RaiseOwnedWindows(target, false);
        }
    } else if (target->isWindow() && target->parentWidget()) {
        // A window of its own that stays with the main window: a window
        // manager minimises such a window together with the main window, the
        // whole program. It is taken off the screen instead and keeps the
        // minimised state, from which every restore brings it back.
        MinimiseAlone(target);
    } else {
        target->showMinimized();
    }
}

std::optional<std::pair<SightScene, PlacedWindow>> CHavrelView::SightFor(const QWidget* target,
                                                                          const QWidget* leaveOut) const
{
    if (target->isWindow()) {
        const QRect frame = ScreenFrameOf(target);
        PlacementScene around = PlacementSceneAround(target);
        if (leaveOut) {
            const QRect out = ScreenFrameOf(leaveOut);
            std::erase_if(around.stacked, [&out](const StackedWindow& s) { return s.frame == out; });
        }
        // It comes to the front: the windows in front of it now go behind
        // it (the window manager may not have carried out its raise yet).
        for (StackedWindow& s : around.stacked)
            s.aboveNow = false;
        return std::make_pair(SightSceneOf(around, ScreenAreaFor(target, frame)),
                              OwnWindowPlaced(frame.size(), FrameMarginsOf(target).top()));
    }
    auto* sub = qobject_cast<const QMdiSubWindow*>(target);
    if (!sub || sub->mdiArea() != this)
        return std::nullopt;
    return std::make_pair(SubWindowSceneFor(sub, leaveOut), SubWindowPlaced(sub->size(), sub));
}

void CHavrelView::KeepInSight(QWidget* target, const QWidget* leaveOut)
{
    if (!target || closing_ || !isVisible() || !target->isVisible() || target->isMinimized())
        return;
    const auto sight = SightFor(target, leaveOut);
    if (!sight)
        return;
    const SightJudge judge(sight->first, sight->second);
    // A window of its own is judged on the screen, a result window in the
    // view's coordinates.
    const QPoint from = target->isWindow() ? ScreenFrameOf(target).topLeft() : target->pos();
    const QRect was(from, sight->second.size);
    if (judge.Scene().area.contains(was) && judge.Cost(from).Clean())
        return;
    const QPoint at = LeastInSight(judge, {from}, [&from, &judge](const QPoint& p) {
        const long long dx = p.x() - from.x(), dy = p.y() - from.y();
        return std::vector<long long>{judge.Cost(p).pictureHidden, dx * dx + dy * dy};
    });
    if (at == from)
        return;
    if (target->isWindow())
        MoveFrameTo(target, at);
    else
        MoveSubWindowTo(target, at);
}

void CHavrelView::RestoreWithOwned(QWidget* window)
{
    if (!window)
        return;
    // At the frame it had, placed before it shows: whole on the screen,
    // should the screen have become smaller meanwhile.
    KeepWholeWhereItWas(window);
    window->showNormal();
    window->raise();
    window->activateWindow();
    // The windows that belong to it (the 3-D view's New Cluster dialog)
    // come back with it, in front of it, not behind the main window where
    // the window manager may have left them while it was away.
    RaiseOwnedWindows(window, true);
}

void CHavrelView::RaiseOwnedWindows(QWidget* window, bool restoreMinimised)
{
    for (QWidget* child : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        // A dialog that has ended is hidden for good; one that went away
        // minimised (alone, or with its window) is still open.
        if (!child->isWindow() || (child->isHidden() && !child->isMinimized()))
            continue;
        // Raised only: those in sight (a minimised one stays away).
        if (!restoreMinimised && (!child->isVisible() || child->isMinimized()))
            continue;
        // A window manager forgets that a window belongs to another while
        // that one is off the screen, and stacks it as a window of its own,
        // behind the main window the next time that is pressed. One in
        // sight is told again where it stays; one away is shown afresh at
        // its place and belongs to its window again.
        if (TellOwnerAgain(child)) {
            child->raise();
            RaiseOwnedWindows(child, restoreMinimised);
            continue;
        }
        child->setWindowState(child->windowState() & ~Qt::WindowMinimized);
        child->hide();
        KeepWholeWhereItWas(child);
        child->show();
        child->raise();
        RaiseOwnedWindows(child, restoreMinimised);
    }
}

void CHavrelView::RestoreWindow(QWidget* window)
{
    QWidget* target = OuterWindow(window);
    if (target && target->isMinimized())
        BringBack(target);
}

void CHavrelView::BringBack(QWidget* target)
{
    if (target->isWindow()) {
        RestoreWithOwned(target);
        return;
    }
    // A sub-window takes back the place it had as it leaves its icon.
    target->showNormal();
    KeepWholeWhereItWas(target);
    target->raise();
}

// Structure-file commands (structurefilecommands.h).
void CHavrelView::OnFileNewCrystal() { NewStructure(*this); }
void CHavrelView::OnFileOpenCrystal() { OpenStructureFile(*this); }
void CHavrelView::OnFileSave() { SaveStructure(*this); }
void CHavrelView::OnFileSaveAs() { SaveStructureAs(*this); }

int CHavrelView::ReadXyzFile(const std::string& path, double& unitX, double& unitY)
{
    return ReadXyzFileForView(*this, path, unitX, unitY);
}

int CHavrelView::ReadCarFile(const std::string& path) { return ReadCarFileForView(*this, path); }

// Printing of the recorded result window.
void CHavrelView::SetPrinterSource(std::function<QPrinter&()> source) { printerSource_ = std::move(source); }

QPrinter& CHavrelView::Printer()
{
    if (printerSource_)
        return printerSource_();
    if (!ownPrinter_)
        ownPrinter_ = std::make_unique<QPrinter>();
    return *ownPrinter_;
}

bool CHavrelView::OnPreparePrinting(QPrinter& printer) { return RunPrintDialog(printer, this); }

void CHavrelView::OnBeginPrinting() {}

void CHavrelView::OnPrint(QPainter& dc)
{
    bool present[kPrintSourceCount];
    for (int k = 1; k <= kPrintSourceCount; ++k)
        present[k - 1] = PrintSource(k) != nullptr;
    const int kind = ChoosePrintKind(present);
    const CDIB* picture = kind > 0 ? PrintSource(kind)->PrintPicture() : nullptr;
    if (!picture)
        return;
    const PrintedPictureRect r = PlacePrintedPicture(dc.device()->width(), dc.device()->height());
    picture->DrawStretched(&dc, r.x, r.y, r.side, r.side);
}

void CHavrelView::OnEndPrinting() { ClearPrintSources(); }

void CHavrelView::PrintPages(QPrinter& printer)
{
    QPainter dc;
    if (!dc.begin(&printer)) {
        LogLine("Print: the printer could not be opened; nothing printed");
        return;
    }
    OnPrint(dc);
    dc.end();
}

void CHavrelView::OnFilePrint()
{
    QPrinter& printer = Printer();
    if (OnPreparePrinting(printer)) {
        OnBeginPrinting();
        PrintPages(printer);
    }
    OnEndPrinting();
}

void CHavrelView::OnFilePrintPreview()
{
    OnBeginPrinting();
    RunPrintPreview(Printer(), this, [this](QPrinter& printer) { PrintPages(printer); });
    OnEndPrinting();
}

// Crystal-editor and TEM-dialog commands.
void CHavrelView::OnCrystal() { RunCrystalEditor(app_, this); }

void CHavrelView::EditCrystalFromViewer(int record, int position)
{
    RunCrystalEditor(app_, this, CrystalEditorStart::Site(record, position));
}

void CHavrelView::OnTemConditions() { RunTemConditionsDialog(0); }

void CHavrelView::RunTemConditionsDialog(int lock)
{
    ::RunTemConditionsDialog(app_, this, lock);
    if (ctfDisplay_)
        ctfDisplay_->TemConditionChanged();
}

namespace {

// What a stopped Crystal Image Calc kept, said at the mouse once it has ended
// (a stop inside Diff(MSS) or the image says so itself).
constexpr const char* kRoadStoppedNothingNote = "Stopped: no structure-factor map was made.";
constexpr const char* kRoadStoppedMapNote = "Stopped: the structure-factor map was kept; no phase grating was made.";
constexpr const char* kRoadStoppedGratingNote =
    "Stopped: the structure-factor map and the phase grating were kept; no pattern was formed.";

// The road's check point between two steps: false once the user stopped
// it. A road that did not watch for a stop when it began (no abort mode, or
// no Shift reader) cannot be stopped.
bool RoadGoesOn(CRunWatch* road, bool watched)
{
    if (road->Stopped())
        return false;
    if (!watched) {
        CRunGuard::Instance().Pump();
        return true;
    }
    return road->KeepRunning();
}

// Whether the watch of the running road watches for a stop now.
bool RoadWatched()
{
    const CAbortWatch* watch = CRunGuard::Instance().AbortWatch();
    return watch && watch->Watching();
}

void RoadStopped(const char* note)
{
    LogLine(std::string("Cystal  Image Calc: ") + note);
    CRunGuard::Instance().EndNote(note);
}

} // namespace

int CHavrelView::CalcFhkl(CRunWatch* road)
{
    ImagingService* imaging = GetMainViewServices().imaging;
    if (!imaging) {
        LogLine("Fhkl: the structure-factor window is missing; nothing done");
        return -1;
    }
    const int k = fhklWindows.FindFree();
    if (k < 0)
        return -1;
    // The command alone asks the memory rule before its sum (the road has
    // asked for all its steps before it began).
    if (!road && !MemoryForCommand("Fhkl on " + PictureSizeText(app_.nx, app_.ny, "grid"), imaging->FhklBytes(app_)))
        return kFhklRefused;
    StructureFactorMap map;
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    // The sum lets events through between its bands (the windows paint;
    // input is refused while the run goes).
    CRunWatch checks(static_cast<CAbortWatch*>(nullptr), nullptr, this);
    bool stopped = false;
    const gpuError_t error = ComputeStructureFactors(app_, map, road ? road : &checks, &stopped);
    QGuiApplication::restoreOverrideCursor();
    // A check point: the windows paint before the map's window is made.
    CRunGuard::Instance().Pump();
    // A failed (or stopped) calculation shows no map.
    if (stopped)
        return -1;
    if (error != gpuSuccess) {
        ReportGpuFailure(error);
        return -1;
    }
    FhklWindow* window = imaging->NewFhklWindow(*this);
    if (!window) {
        LogLine("Fhkl: no structure-factor window was made; nothing shown");
        return -1;
    }
    fhklWindows.Put(k, window);
    map.slot = k;
    const std::string title = map.title;
    const int size = map.displaySize;
    window->SetStructureFactors(std::move(map));
    ShowResultWindow(window, title, QPoint(app_.windowOriginX, app_.windowOriginY), QSize(size, size));
    window->Draw_Fhkl_Map();
    return k;
}

void CHavrelView::OnFhkl()
{
    // Refused, the command changes nothing: not the active view either.
    if (CalcFhkl() == kFhklRefused)
        return;
    ShowMemoryLoad();
}

namespace {

// The phase grating of the structure-factor map in `slot`: its cluster
// window, or null when none was made.
ClusterWindow* RoadGrating(CHavrelView& view, int slot)
{
    FhklWindow* fhkl = view.fhklWindows.At(slot);
    if (!fhkl)
        return nullptr;
    fhkl->Show_Phase_Grating();
    ClusterWindow* cluster = fhkl->OwnedClusterWindow();
    if (!cluster)
        LogLine("Cystal  Image Calc: the phase grating made no cluster window; stopped");
    return cluster;
}

// Diff(MSS) of the cluster window and the image of its pattern, each with
// its own progress (a run that the memory cannot hold is refused before it).
// `askedKeepRecords` set: the road asked the memory rule for the run before
// its first step and decided whether the per-slice records are kept.
bool RoadPatternAndImage(ClusterWindow* cluster, std::optional<bool> askedKeepRecords)
{
    QPointer<ClusterWindow> alive(cluster);
    if (askedKeepRecords)
        cluster->RunAskedDiffMss(*askedKeepRecords);
    else
        cluster->RunDiffMss();
    // The multislice step may refuse to run (another accelerating voltage)
    // or be stopped in its grating (it says so): then there is no pattern
    // to form the image from.
    DiffractionWindow* diffraction = alive ? alive->DiffractionWindowAt(0) : nullptr;
    if (!diffraction) {
        LogLine("Cystal  Image Calc: the multislice step made no diffraction window; stopped");
        return false;
    }
    diffraction->Calc_Image_Now();
    return true;
}

} // namespace

void CHavrelView::OnCrystalImageCalc()
{
    // One run: the structure factors and the phase grating show the road's
    // progress from the start under its abort watch (the box or Shift, by
    // the abort mode); Diff(MSS) and the image then show theirs. A stop in
    // the first two ends the road: the windows already made stay, and a note
    // says what was kept (Diff(MSS) and the image say it themselves).
    RunScope run(ID_CALC_CRYSTAL_IMAGE);
    if (!run)
        return;
    // The memory of every step of the road, before the first: a refusal
    // shows no progress and makes no window. The per-slice records of its
    // Diff(MSS) are kept where they fit beside the rest; where they do not,
    // that is said now, and the road goes on without them.
    bool keepRecords = true;
    if (ImagingService* imaging = GetMainViewServices().imaging) {
        const std::optional<bool> asked = imaging->AskCrystalImageRoadMemory(app_);
        if (!asked)
            return;
        keepRecords = *asked;
    }
    QPointer<ClusterWindow> cluster;
    {
        CRunWatch road(runFlag, app_.abortMode, this);
        const bool watched = RoadWatched();
        road.Show(kCalcProgressText);
        const int slot = CalcFhkl(&road);
        if (slot < 0) {
            if (road.Stopped())
                RoadStopped(kRoadStoppedNothingNote);
            return;
        }
        // A check point: the map shows before the road goes on.
        if (!RoadGoesOn(&road, watched)) {
            RoadStopped(kRoadStoppedMapNote);
            return;
        }
        cluster = RoadGrating(*this, slot);
        if (!cluster)
            return;
        // A check point: the potential shows before the multislice.
        if (!RoadGoesOn(&road, watched)) {
            RoadStopped(kRoadStoppedGratingNote);
            return;
        }
    }
    if (!cluster || !RoadPatternAndImage(cluster, keepRecords))
        return;
    // The image window the run opened (active now) keeps the role after the
    // memory display, so that its commands work at once.
    CMainFrame* frame = GetParentFrame();
    CView* made = frame ? frame->GetActiveView() : nullptr;
    ShowMemoryLoad();
    if (made && made != static_cast<CView*>(this))
        app_.ActivateView(made);
}

bool CHavrelView::CalcCrystalImageFrom(int slot)
{
    QPointer<ClusterWindow> cluster = RoadGrating(*this, slot);
    if (!cluster)
        return false;
    // A check point: the potential shows before the multislice.
    CRunGuard::Instance().Pump();
    return cluster && RoadPatternAndImage(cluster, std::nullopt);
}

void CHavrelView::OnClusterImageCalc()
{
    CallService(GetMainViewServices().multislice, "Cluster Image Calc", "multislice engine",
                [this](MultisliceService& s) { s.OnClusterImageCalc(*this); });
}

void CHavrelView::CalcClusterImageSeries()
{
    CallService(GetMainViewServices().multislice, "Cluster image series", "multislice engine",
                [this](MultisliceService& s) { s.CalcClusterImageSeries(*this); });
}

void CHavrelView::OnShowCtf()
{
    CallService(ctfDisplay_.get(), "Show CTF", "CTF display", [](CtfDisplay& ctf) { ctf.OnShowCtf(); });
}

void CHavrelView::OnCrystal3DView()
{
    CallService(crystalView_.get(), "Crystal 3D Viewing", "3-D crystal view",
                [](CrystalViewer& viewer) { viewer.OnCrystal3DView(); });
}

void CHavrelView::OnImportImage()
{
    CallService(GetMainViewServices().imageproc, "Import Image", "image import",
                [this](ImageProcService& s) { s.OnImportImage(*this); });
}

void CHavrelView::OnProbeFormingStem()
{
    if (beamView) {
        // It exists: show it and its panels again.
        RestoreWindow(beamView);
        beamView->ShowAgain();
        return;
    }
    // Its windows reach the screen together, each where it stays, once all
    // are placed.
    ShowHold hold;
    CallService(GetMainViewServices().probe, "Probe Forming and STEM", "electron-beam simulator",
                [this](ProbeService& probe) {
                    BeamSimulatorWindow* sim = probe.NewElectronBeamSimulator(*this);
                    if (!sim)
                        return;
                    beamView = sim;
                    const int s = sim->DisplaySize();
                    // Caption, system menu and minimise box; no maximise box.
                    QMdiSubWindow* sub =
                        ShowResultWindow(sim, "Electron Beam simulator", QPoint(0, 0), QSize(s, s), true,
                                         Qt::SubWindow | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                             Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
                    if (beamView)
                        beamView->SetUp();
                    if (beamView)
                        sub->raise();
                });
}

bool CHavrelView::IsWindowToggle(int id)
{
    return id >= ID_WINDOW_ELECTRON_BEAM_SIMULATOR && id <= ID_WINDOW_MENU;
}

QWidget* CHavrelView::ToggledWindow(int id) const
{
    switch (id) {
    case ID_WINDOW_ELECTRON_BEAM_SIMULATOR: return beamView.data();
    case ID_WINDOW_STEM: return beamView ? beamView->StemPanel() : nullptr;
    case ID_WINDOW_BEAM_RADIUS_CALC: return beamView ? beamView->BeamRadiusPanel() : nullptr;
    case ID_WINDOW_RONCHI: return beamView ? beamView->RonchiWindow() : nullptr;
    case ID_WINDOW_3D_CRYSTAL_VIEW: return crystalView_ ? crystalView_->ViewerWindow() : nullptr;
    case ID_WINDOW_NEW_CLUSTER: return crystalView_ ? crystalView_->NewClusterWindow() : nullptr;
    case ID_WINDOW_MENU: return menuPanel.data();
    default: return nullptr;
    }
}

void CHavrelView::OnToggleElectronBeamSimulator() { ToggleMinimized(beamView); }
void CHavrelView::OnToggleStemWindow() { ToggleMinimized(beamView ? beamView->StemPanel() : nullptr); }
void CHavrelView::OnToggleBeamRadiusCalc() { ToggleMinimized(beamView ? beamView->BeamRadiusPanel() : nullptr); }
void CHavrelView::OnToggleRonchiWindow() { ToggleMinimized(beamView ? beamView->RonchiWindow() : nullptr); }
void CHavrelView::OnToggle3DCrystalView() { ToggleMinimized(crystalView_ ? crystalView_->ViewerWindow() : nullptr); }
void CHavrelView::OnToggleNewClusterWindow()
{
    ToggleMinimized(crystalView_ ? crystalView_->NewClusterWindow() : nullptr);
}
void CHavrelView::OnToggleMenuWindow()
{
    if (menuPanel && menuPanel->isMinimized())
        BringMenuPanelForward();
    else
        ToggleMinimized(menuPanel);
}

void CHavrelView::OnMenuPanelToFront() { BringMenuPanelForward(); }

void CHavrelView::BringMenuPanelForward()
{
    QWidget* panel = menuPanel.data();
    if (!panel)
        return;
    if (panel->isMinimized() || panel->isHidden())
        panel->showNormal();
    // Whole on the screen, where it is when it is.
    const QRect frame = ScreenFrameOf(panel);
    if (!ScreenAreaFor(panel, frame).contains(frame))
        MoveFrameTo(panel, frame.topLeft());
    // In front of every window of the program, and the active one.
    panel->raise();
    panel->activateWindow();
}



