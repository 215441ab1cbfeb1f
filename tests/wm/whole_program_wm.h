#pragma once
// The whole program under a real window manager (under_wm.sh), as a user
// has it: every engine's windows, the main window shown maximised, the
// program's own message boxes; driven by real input only. After every step
// the windows must be settled where the program put them and keep the
// rules of wm_invariants.h, given the windows the step placed (new, moved
// or shown again elsewhere since the step before): a caption or close box
// covered is excused only where such a window finds no place at all, or
// where the user brought a window back (restored) or forward (raised) at
// the place it had. A window the user has seen is never moved by the
// program (seenWindowsStay): it keeps its place, or, grown or shrunk,
// keeps an edge on each axis or moves only the least it must to stay
// whole (KeptPlace). What breaks the rules is reported with the steps that
// led there, the excused coverings as a note.
#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QWindowStateChangeEvent>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "havrel/core/ui/extrmnudlg.h"
#include "havrel/core/ui/havrelview.h"
#include "havrel/core/ui/window_placement.h"
#include "havrel/imageproc/ui/imageprocservice.h"
#include "havrel/imaging/ui/clustercalcservice.h"
#include "havrel/imaging/ui/crystal_diffraction_commands.h"
#include "havrel/imaging/ui/imagingservice.h"
#include "havrel/probe/ui/probeservice.h"
#include "havrel/viewer3d/ui/viewer3dservice.h"
#include "caption_box.h"
#include "tests/core/ui/modal_looker.h"
#include "tests/core/ui/program_fixture.h"
#include "tests/support/window_reach_wm.h"
#include "wm_first_map.h"
#include "wm_free_place.h"
#include "wm_invariants.h"
#include "wm_wait.h"

namespace whole_program_wm {

namespace wm = orvane::test::wm;
using namespace window_reach_wm;

class WholeProgram {
public:
    WholeProgram()
    {
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, true);
        SetClusterDiffractionService(&CrystalDiffractionService());
        ProgramOptions o;
        o.services.imaging = &imaging_;
        o.services.multislice = &cluster_;
        o.services.probe = &probe_;
        o.services.viewer3d = &viewer3d_;
        o.services.imageproc = &imageproc_;
        o.showFrame = true;
        shell_ = std::make_unique<ProgramShell>(std::move(o));
        started = shell_->Start();
    }
    ~WholeProgram()
    {
        if (started)
            shell_->Quit();
        shell_.reset();
        SetClusterDiffractionService(nullptr);
    }
    WholeProgram(const WholeProgram&) = delete;
    WholeProgram& operator=(const WholeProgram&) = delete;

    CHavrelApp& App() { return shell_->app; }
    CHavrelView& View() { return shell_->View(); }
    CMainFrame& Frame() { return shell_->Frame(); }
    const std::filesystem::path& Folder() { return shell_->dir.path(); }

    wm::ProgramWindows Windows()
    {
        wm::ProgramWindows w = PlacedByTheProgram();
        w.mainWindow = &Frame();
        w.area = &View();
        w.menusPanel = View().menuPanel.data();
        w.runButtons = [](QWidget* window) { return RunButtonsOf(window); };
        w.serves = [this](QWidget* window) { return PicturesServedBy(window); };
        // The Ronchigram comes to the front whenever it becomes the active
        // view.
        w.comesForward = [this](QWidget* window) {
            return View().beamView && window == View().beamView->RonchiWindow();
        };
        return w;
    }

    // The buttons that start a run, as the user knows them: the STEM
    // panel's six, New Cluster's imaging and STEM functions, the beam
    // panel's Calc Beam; those shown and enabled, on the screen.
    static std::vector<QRect> RunButtonsOf(QWidget* window)
    {
        static const std::vector<std::pair<std::string, std::vector<std::string>>> runs = {
            {"STEM", {"CBD", "CBD Cc", "CBD F.Phonon", "STEM", "STEM Cc", "STEM F.Phonon"}},
            {"New Cluster X Y Z",
             {"TEM Imaging", "Imaging Test", "Imaging and Save", "STEM", "STEM Cc", "STEM F. Phonon", "CBD", "CBD Cc",
              "CBD F.Phonon"}},
            {"Beam radius calc", {"Calc Beam"}},
        };
        std::vector<QRect> buttons;
        for (const auto& [title, texts] : runs)
            if (window->windowTitle().toStdString() == title)
                for (const std::string& text : texts)
                    if (QAbstractButton* b = ButtonOf(window, text); b && b->isEnabled())
                        buttons.emplace_back(b->mapToGlobal(QPoint(0, 0)), b->size());
        return buttons;
    }

    // The pictures a window of its own works on, as the user knows them:
    // a mask dialog's transform, the atoms of the 3-D view New Cluster cuts
    // its cluster from, the probe and the Ronchigram of the beam panel.
    std::vector<QWidget*> PicturesServedBy(QWidget* window)
    {
        const std::string title = window->windowTitle().toStdString();
        if (title == "Mask" && window->parentWidget())
            return {window->parentWidget()};
        if (title == "New Cluster X Y Z" && window->parentWidget()) {
            for (QWidget* child : window->parentWidget()->findChildren<QWidget*>())
                if (child->inherits("CrystalPicture"))
                    return {child};
        }
        if (title == "Beam radius calc" && View().beamView) {
            std::vector<QWidget*> pictures{View().beamView.data()};
            if (QWidget* ronchi = View().beamView->RonchiWindow())
                pictures.push_back(ronchi);
            return pictures;
        }
        return {};
    }

    // The step asks for `w` back (restored) or forward (raised) where the
    // user had it, with the windows that belong to it: what it then covers
    // is the user's doing.
    void AsksBack(const QWidget* w) { askedBack_.emplace_back(const_cast<QWidget*>(w)); }

    // Whether a step fails when the program moved a window the user had
    // seen (the user's own moves aside): one shown after the step before,
    // or put away (minimised) since it was last shown and brought back.
    bool seenWindowsStay = true;

    // The main window maximised and framed, the Menus panel on it.
    bool OnTheScreen()
    {
        const bool shown = started && wm::WaitFramed(&Frame()) && wm::WaitUntil([this] {
                               return Frame().isMaximized() && View().menuPanel && View().menuPanel->isVisible();
                           }) && wm::WaitSettled(Windows());
        Seen(wm::ShownWindows(Windows()));
        return shown;
    }

    // One step of the user's: `act` done, then the windows settled and
    // the rules checked. A rule the step broke is a failure that names the
    // steps so far; the sequence goes on.
    template <class Act>
    void Step(const std::string& what, Act act)
    {
        // After a step that could not be done the sequence cannot go on.
        if (::testing::Test::HasFatalFailure())
            return;
        steps_.push_back(what);
        SCOPED_TRACE(what);
        shownAgain_.seen.clear();
        shownAgain_.raised.clear();
        askedBack_.clear();
        frames_.BeginStep();
        act();
        if (::testing::Test::HasFatalFailure()) {
            if (!answers.problems.empty())
                ADD_FAILURE() << wm::ScreenName() << " in step " << steps_.size() << " \"" << what << "\":\n"
                              << answers.problems;
            answers.problems.clear();
            return;
        }
        // A window that never settles has been reported: later steps wait
        // for the rest only as long as it takes at most.
        const bool settled = wm::WaitSettled(Windows(), unsettledBefore_ ? 10000 : 120000);
        const std::string unsettled = settled ? std::string() : wm::Unsettled(Windows());
        unsettledBefore_ = unsettledBefore_ || !settled;
        // The windows the step placed: a caption or close box one of them
        // covers is excused where it finds no place that covers none. A
        // window the user brought back (restored) or forward (raised) at
        // the place it had is his doing, not placed by the program.
        const std::vector<wm::ShownWindow> now = wm::ShownWindows(Windows());
        std::vector<const QWidget*> placed = wm::PlacedSince(before_, now);
        const std::vector<const QWidget*> fresh = wm::NewSince(before_, now);
        std::vector<const QWidget*> broughtBack;
        for (const wm::ShownWindow& w : now) {
            if (!w.widget || w.icon)
                continue;
            const bool again = shownAgain_.Holds(w.widget);
            if (!again && !shownAgain_.Raised(w.widget))
                continue;
            const std::optional<QRect> was = SeenAt(w.widget);
            if (was && wm::KeptPlace(*was, w.frame, w.area)) {
                std::erase(placed, w.widget.data());
                // Only what the user asked back: a window the program
                // raises of itself is judged as any other.
                if (AskedBack(w.widget))
                    broughtBack.push_back(w.widget);
            } else if (again && std::find(placed.begin(), placed.end(), w.widget.data()) == placed.end()) {
                placed.push_back(w.widget);
            }
        }
        // In the order they came: first shown first (a sub-window never
        // maps on the X server of its own, so the order is the one the
        // windows were shown in), those only moved after them all; the
        // windows of their own after the result windows, in the order they
        // stand in front of one another (a command that lays out several
        // shows them together, the one it placed last in front).
        const auto stackedAt = [&now](const QWidget* w) {
            for (std::size_t i = 0; i < now.size(); ++i)
                if (now[i].widget == w)
                    return now[i].subWindow ? -1 : static_cast<int>(i);
            return -1;
        };
        std::stable_sort(placed.begin(), placed.end(), [&](const QWidget* a, const QWidget* b) {
            const int sa = stackedAt(a), sb = stackedAt(b);
            if ((sa < 0) != (sb < 0))
                return sa < 0;
            if (sa >= 0 && shownAgain_.Order(a) < shownAgain_.seen.size() &&
                shownAgain_.Order(b) < shownAgain_.seen.size())
                return sa < sb;
            return shownAgain_.Order(a) < shownAgain_.Order(b);
        });
        // A window the user has seen stays where it was: the program moves
        // none of them (the main window aside). Grown or shrunk, it keeps
        // an edge, or moves only the least it must to stay whole.
        if (seenWindowsStay)
            for (const wm::ShownWindow& w : now) {
                const std::optional<QRect> was = w.widget ? SeenAt(w.widget) : std::nullopt;
                if (was && w.widget != &Frame() && !w.icon && !wm::KeptPlace(*was, w.frame, w.area))
                    ADD_FAILURE() << wm::ScreenName() << " after step " << steps_.size() << " \"" << what << "\":\n\""
                                  << w.title << "\" moved by the program from " << wm::At(*was) << " to "
                                  << wm::At(w.frame) << "\n"
                                  << wm::Layout(Windows());
            }
        Seen(now);
        shownAgain_.seen.clear();
        shownAgain_.raised.clear();
        // A window that reached the screen in the step stays where it
        // first showed: the program placed it before.
        const std::string movedAfterMapping = frames_.MovedAfterMapping();
        if (!movedAfterMapping.empty())
            ADD_FAILURE() << wm::ScreenName() << " after step " << steps_.size() << " \"" << what << "\":\n"
                          << movedAfterMapping;
        // The layout after each step, where asked for.
        if (std::getenv("ORVANE_WM_TRACE"))
            std::fprintf(stderr, "after step %zu \"%s\":\n%s\n", steps_.size(), what.c_str(),
                         wm::Layout(Windows()).c_str());
        // Each broken rule once, at the step that broke it; an excused one
        // is no fault while it stays.
        std::string excused;
        // A window the user brought back or forward stays his doing while
        // the program places it nowhere else: what it covers of the others
        // (a run button enabled under it later, say) is no fault of a later
        // step.
        std::erase_if(byUser_, [&placed](const QPointer<QWidget>& w) {
            return !w || !w->isVisible() || w->isMinimized() ||
                   std::find(placed.begin(), placed.end(), w.data()) != placed.end();
        });
        for (const QWidget* w : broughtBack)
            if (std::find(byUser_.begin(), byUser_.end(), w) == byUser_.end())
                byUser_.emplace_back(const_cast<QWidget*>(w));
        std::vector<const QWidget*> users;
        for (const QPointer<QWidget>& w : byUser_)
            users.push_back(w.data());
        const std::string broken = Unless(wm::BrokenRules(Windows(), placed, &excused, fresh, users), known_);
        excused = Unless(excused, known_);
        known_ += Rules(broken) + Rules(excused);
        if (!settled || !broken.empty() || !answers.problems.empty()) {
            // The screen as it was, where shots are asked for.
            if (const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info())
                wm::SaveScreen(std::string(test->test_suite_name()) + "." + test->name() + "-step" +
                               std::to_string(steps_.size()));
            std::string trail;
            for (std::size_t k = 0; k < steps_.size(); ++k)
                trail += "\n  " + std::to_string(k + 1) + ". " + steps_[k];
            std::string moved;
            for (const QWidget* w : placed)
                moved += std::string(moved.empty() ? "placed in the step: " : ", ") + "\"" +
                         w->windowTitle().toStdString() + "\"";
            ADD_FAILURE() << wm::ScreenName() << " after step " << steps_.size() << " \"" << what << "\":\n"
                          << (settled ? "" : "the windows did not settle where the program put them: " + unsettled + "\n")
                          << broken << answers.problems
                          << (excused.empty() ? "" : "note, excused (no place existed):\n" + excused)
                          << (moved.empty() ? "" : moved + "\n") << wm::Layout(Windows()) << "\nsteps:" << trail;
            answers.problems.clear();
        }
    }

    // What a step does goes no further once something of it could not be
    // done (a fatal failure): these return at once then.

    // A menu command chosen by real clicks. A window in front of the menu
    // bar's entry (reported by the rules at the step that put it there) is
    // first dragged by its caption below the menu bar, as the user does.
    void Menu(int id)
    {
        if (::testing::Test::HasFatalFailure())
            return;
        ASSERT_NO_FATAL_FAILURE(ClearMenuBarEntry(id));
        ChooseFromMenu(Frame(), id);
    }
    // A button of a window clicked; a window in front of the button is
    // first put behind, as the user does, by a click on the caption of the
    // button's window.
    void Click(QWidget* window, const std::string& button)
    {
        if (::testing::Test::HasFatalFailure())
            return;
        ASSERT_NE(window, nullptr) << "no window for the button \"" << button << "\"";
        QAbstractButton* b = ButtonOf(window, button);
        ASSERT_NE(b, nullptr) << "no button \"" << button << "\" in \"" << window->windowTitle().toStdString() << "\"";
        // A press on a window brings it to the front (the window manager
        // raises a window pressed on): what it then covers the user has
        // arranged. So a window that others overlap is pressed on its
        // caption first, as the user does to bring it forward.
        const QPoint centre = b->mapToGlobal(b->rect().center());
        QWidget* there = QApplication::widgetAt(centre);
        if (!there || (there != b && !b->isAncestorOf(there)) || Overlapped(window->window())) {
            ASSERT_NO_FATAL_FAILURE(Raise(window->window()));
        }
        ClickButton(window, button);
    }
    // Whether a window of the program's own is in front of `window` over
    // some of it.
    bool Overlapped(QWidget* window)
    {
        const std::vector<wm::ShownWindow> shown = wm::ShownWindows(Windows());
        bool above = false;
        QRect frame;
        for (const wm::ShownWindow& s : shown) {
            if (s.widget == window) {
                above = true;
                frame = s.frame;
                continue;
            }
            if (above && !s.subWindow && s.frame.intersects(frame))
                return true;
        }
        return false;
    }
    // Waits for what a step brings; a failure names it.
    void Expect(const std::function<bool()>& what, const std::string& name)
    {
        if (!::testing::Test::HasFatalFailure()) {
            ASSERT_TRUE(wm::WaitUntil(what, 120000)) << name << "\n" << wm::Layout(Windows());
        }
    }
    // A button of the Menus panel clicked.
    void MenusButton(int id)
    {
        if (::testing::Test::HasFatalFailure())
            return;
        CExtrMnuDlg* panel = View().menuPanel.data();
        ASSERT_NE(panel, nullptr);
        QWidget* b = panel->Button(id);
        ASSERT_NE(b, nullptr);
        ASSERT_NO_FATAL_FAILURE(ClickOn(b, b->rect().center()));
    }
    // A result window (a sub-window of the main window) made the active one
    // by a real click on its caption.
    void Activate(QWidget* result)
    {
        if (::testing::Test::HasFatalFailure())
            return;
        ASSERT_NE(result, nullptr);
        auto* sub = qobject_cast<QMdiSubWindow*>(result->parentWidget());
        ASSERT_NE(sub, nullptr);
        // Where its caption's title shows (left of it is the window's
        // menu, right of it its boxes) the user clicks; where none of it
        // shows, on what shows of the window.
        const auto shows = [sub](QPoint local) {
            QWidget* there = QApplication::widgetAt(sub->mapToGlobal(local));
            return there && (there == sub || sub->isAncestorOf(there));
        };
        const QRect label = CaptionBoxRect(sub, QStyle::SC_TitleBarLabel);
        QPoint at(-1, -1);
        for (int x = label.left() + 4; x < label.right() - 4 && at.x() < 0; x += 8)
            if (shows(QPoint(x, label.center().y())))
                at = QPoint(x, label.center().y());
        for (int y = label.bottom() + 8; y < sub->height() - 4 && at.x() < 0; y += 8)
            for (int x = 8; x < sub->width() - 4 && at.x() < 0; x += 8)
                if (shows(QPoint(x, y)))
                    at = QPoint(x, y);
        ASSERT_GE(at.x(), 0) << "\"" << sub->windowTitle().toStdString() << "\" is nowhere in sight\n"
                             << wm::Layout(Windows());
        ASSERT_NO_FATAL_FAILURE(ClickOn(sub, at));
        ASSERT_TRUE(wm::WaitUntil([&] { return View().activeSubWindow() == sub; }));
        UserArranged();
    }

    // A window of its own brought to the front as the user does: a real
    // click on its caption where that shows.
    void Raise(QWidget* window)
    {
        if (::testing::Test::HasFatalFailure())
            return;
        ASSERT_NE(window, nullptr);
        // Where none of its caption shows (the user brought another window
        // forward over it), a press on what shows of it.
        QPoint at = wm::CaptionPointInSight(Windows(), window);
        if (at.x() < 0)
            at = wm::BodyPointInSight(Windows(), window);
        ASSERT_GE(at.x(), 0) << "\"" << window->windowTitle().toStdString() << "\" is nowhere in sight\n"
                             << wm::Layout(Windows());
        wm::MoveMouse(at + QPoint(1, 0));
        wm::Click(at);
        ASSERT_TRUE(wm::WaitUntil([&] { return window->isActiveWindow(); }))
            << "\"" << window->windowTitle().toStdString() << "\" did not come to the front\n"
            << wm::Layout(Windows());
        UserArranged();
    }

    // The windows of their own in front of the menu bar's entry that holds
    // the command `id`, each dragged by its caption till its frame is below
    // the menu bar.
    void ClearMenuBarEntry(int id)
    {
        QAction* inBar = nullptr;
        if (MenuPathTo(Frame(), id, &inBar).empty() || !inBar)
            return;
        QMenuBar* bar = Frame().menuBar();
        const QRect entry = bar->actionGeometry(inBar).translated(bar->mapToGlobal(QPoint(0, 0)));
        const int below = bar->mapToGlobal(QPoint(0, bar->height())).y() + 8;
        for (const wm::ShownWindow& s : wm::ShownWindows(Windows())) {
            QWidget* w = s.widget;
            if (!w || s.subWindow || w == &Frame() || !s.frame.intersects(entry) ||
                wm::StackIndex(wm::WindowOf(w)) < wm::StackIndex(wm::WindowOf(&Frame())))
                continue;
            const QPoint at = wm::CaptionPointInSight(Windows(), w);
            ASSERT_GE(at.x(), 0) << "the caption of \"" << s.title << "\" over the menu bar is nowhere in sight\n"
                                 << wm::Layout(Windows());
            // Pressed on the caption, the pointer moved down step by step,
            // each step once the window manager has moved the frame with
            // the one before (it starts a move past its threshold), let go
            // once the frame is below the menu bar.
            const auto top = [&] { return w ? wm::FrameRect(w).top() : below; };
            wm::Press(at);
            for (int y = 4; top() < below && y <= below + 40; y += 4) {
                const int before = top();
                wm::MoveMouse(at + QPoint(0, y));
                if (y > 16)
                    wm::WaitUntil([&] { return top() != before; }, 5000);
            }
            wm::Release();
            ASSERT_TRUE(wm::WaitUntil([&] { return top() >= below - 1; }))
                << "\"" << s.title << "\" did not move below the menu bar when dragged by its caption at " << at.x()
                << "," << at.y() << "\n"
                << wm::Layout(Windows());
            UserArranged();
        }
    }

    // The result windows of the main window of class W, oldest first.
    template <class W>
    std::vector<W*> Results()
    {
        std::vector<W*> out;
        for (QMdiSubWindow* s : View().subWindowList(QMdiArea::CreationOrder))
            if (auto* w = dynamic_cast<W*>(s->widget()))
                out.push_back(w);
        return out;
    }

    ProgramSink sink;
    ModalAnswers answers;
    bool started = false;

private:
    // A window the user brings to the front by its caption covers what it
    // covers: the program answers for what it does after that. What then
    // breaks the rules (while it stays so) is left out of the checks.
    void UserArranged()
    {
        wm::WaitSettled(Windows());
        known_ += Rules(wm::BrokenRules(Windows()));
        // What the user moved or raised the program did not place.
        Seen(wm::ShownWindows(Windows()));
    }
    // The windows as the user has seen them now: those shown, and the
    // frames at which he saw last those put away since (minimised; a window
    // closed is new when it opens again).
    void Seen(const std::vector<wm::ShownWindow>& now)
    {
        before_ = now;
        std::erase_if(seen_, [&now](const std::pair<QPointer<QWidget>, QRect>& s) {
            const bool shown = std::any_of(now.begin(), now.end(), [&s](const wm::ShownWindow& w) {
                return w.widget == s.first && !w.icon;
            });
            return !s.first || shown || !s.first->isMinimized();
        });
        for (const wm::ShownWindow& w : now)
            if (w.widget && !w.icon)
                seen_.emplace_back(w.widget, w.frame);
    }
    // Whether the step asked for `w`, or a window it belongs to, back.
    bool AskedBack(const QWidget* w) const
    {
        for (; w; w = w->parentWidget())
            if (std::any_of(askedBack_.begin(), askedBack_.end(), [w](const QPointer<QWidget>& a) { return a == w; }))
                return true;
        return false;
    }
    // Where the user saw `w` last (shown, or before it was put away).
    std::optional<QRect> SeenAt(const QWidget* w) const
    {
        for (const auto& [widget, frame] : seen_)
            if (widget == w)
                return frame;
        return std::nullopt;
    }
    // A broken rule without the list of the windows over it (which grows as
    // windows open): the same rule of the same window at the same place.
    // The notes at the end (why excused, where a place was) aside too.
    static std::string RuleOf(const std::string& line)
    {
        std::size_t end = line.find(" under \"");
        for (const char* note : {" (excused: ", " (a place for "})
            end = std::min(end, line.find(note));
        return end == std::string::npos ? line : line.substr(0, end) + "\n";
    }
    // The rules of the lines of `broken`.
    static std::string Rules(const std::string& broken)
    {
        std::string out;
        std::size_t from = 0;
        while (from < broken.size()) {
            const std::size_t end = broken.find('\n', from);
            out += RuleOf(broken.substr(from, end - from + 1));
            from = end == std::string::npos ? broken.size() : end + 1;
        }
        return out;
    }
    // The lines of `broken` whose rules are not among those of `arranged`.
    static std::string Unless(const std::string& broken, const std::string& arranged)
    {
        std::string out;
        std::size_t from = 0;
        while (from < broken.size()) {
            const std::size_t end = broken.find('\n', from);
            const std::string line = broken.substr(from, end - from + 1);
            if (arranged.find(RuleOf(line)) == std::string::npos)
                out += line;
            from = end == std::string::npos ? broken.size() : end + 1;
        }
        return out;
    }

    // The broken rules reported so far and those the user's arranging
    // brought, one per line.
    std::string known_;
    bool unsettledBefore_ = false;
    // The windows shown after the step before (or the user's arranging).
    std::vector<wm::ShownWindow> before_;
    // The frames the user saw the windows at last: those shown then and
    // those put away since.
    std::vector<std::pair<QPointer<QWidget>, QRect>> seen_;
    // The windows the user brought back or forward at their place, while
    // the program has placed them nowhere else since.
    std::vector<QPointer<QWidget>> byUser_;
    // The windows the step asks back or forward (AsksBack).
    std::vector<QPointer<QWidget>> askedBack_;
    // Where the windows first reach the screen, from the X server.
    wm::FrameWatch frames_;
    // The windows shown or restored since then (a window put away and
    // brought back in one step: the user's doing where it is back at its
    // place, else placed again by the program), and those raised.
    struct ShownAgain : QObject {
        ShownAgain() { qApp->installEventFilter(this); }
        bool eventFilter(QObject* o, QEvent* e) override
        {
            auto* w = qobject_cast<QWidget*>(o);
            if (!w || !(w->isWindow() || w->inherits("QMdiSubWindow")))
                return false;
            const bool restored =
                e->type() == QEvent::WindowStateChange &&
                (static_cast<QWindowStateChangeEvent*>(e)->oldState() & Qt::WindowMinimized) && !w->isMinimized();
            if (e->type() == QEvent::Show || restored)
                seen.emplace_back(w);
            if (e->type() == QEvent::ZOrderChange)
                raised.emplace_back(w);
            return false;
        }
        bool Holds(const QWidget* w) const
        {
            return std::any_of(seen.begin(), seen.end(), [w](const QPointer<QWidget>& s) { return s == w; });
        }
        bool Raised(const QWidget* w) const
        {
            return std::any_of(raised.begin(), raised.end(), [w](const QPointer<QWidget>& s) { return s == w; });
        }
        // Where `w` was first shown among the windows shown since (the end
        // for one not shown).
        std::size_t Order(const QWidget* w) const
        {
            const auto it = std::find_if(seen.begin(), seen.end(), [w](const QPointer<QWidget>& s) { return s == w; });
            return static_cast<std::size_t>(it - seen.begin());
        }
        std::vector<QPointer<QWidget>> seen;
        std::vector<QPointer<QWidget>> raised;
    } shownAgain_;
    CImagingService imaging_;
    CClusterCalcService cluster_;
    CProbeService probe_;
    CViewer3dService viewer3d_;
    CImageProcService imageproc_;
    std::unique_ptr<ProgramShell> shell_;
    std::vector<std::string> steps_;
};

}  // namespace whole_program_wm
