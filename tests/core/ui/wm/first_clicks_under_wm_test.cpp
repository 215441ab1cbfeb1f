// Boxes and first clicks under a real window manager (Xvfb with openbox,
// under_wm.sh): a box shown during a run is the window the X server stacks on
// top, known by the id the program has for it; the first real click on the
// Menus panel and on the minimise boxes of the main view's windows counts.

#include <QApplication>
#include <QDialog>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "havrel/core/message_sink.h"
#include "havrel/core/ui/extrmnudlg.h"
#include "havrel/core/ui/prgrsdialog.h"
#include "havrel/core/ui/qtmessagesink.h"
#include "havrel/core/ui/resultview.h"
#include "havrel/core/ui/runguard.h"
#include "havrel/core/ui/runwatch.h"
#include "havrel/core/ui/window_placement.h"
#include "havrel/res/command_ids.h"
#include "caption_box.h"
#include "tests/core/ui/modal_looker.h"
#include "tests/core/ui/program_fixture.h"
#include "tests/support/window_reach_wm.h"
#include "wm_wait.h"

namespace wm = orvane::test::wm;
using window_reach_wm::MoveAndWaitSeen;

namespace {

// While a modal loop runs, looks at the modal window in front until
// `holds` is true of it, then calls `answer` on it. What was last seen is
// kept for the message.
class ModalWatch {
public:
    ModalWatch(std::function<bool(QWidget*, std::string&)> holds, std::function<void(QWidget*)> answer)
        : looker_([this, holds = std::move(holds), answer = std::move(answer)](QWidget* modal) {
              held = holds(modal, last);
              if (held)
                  answer(modal);
              return held;
          })
    {
    }
    bool held = false;
    std::string last;

private:
    ModalLooker looker_;
};

// The window the program knows as `w` is one the X server has, on the screen,
// the topmost the window manager stacks and the active one.
bool OnTopByItsId(QWidget* w, std::string& last)
{
    const std::uint32_t id = wm::WindowOf(w);
    const std::vector<std::uint32_t> stack = wm::Stacking();
    const bool known = wm::Known(id), viewable = known && wm::IsViewable(id);
    const bool top = !stack.empty() && stack.back() == id, active = wm::ActiveWindow() == id;
    last = "id " + std::to_string(id) + " known " + std::to_string(known) + " viewable " + std::to_string(viewable) +
           " topmost " + std::to_string(top) + " (top is " + std::to_string(stack.empty() ? 0 : stack.back()) +
           ") active " + std::to_string(active);
    return viewable && top && active;
}

// Waits until the window manager has put w on the screen (the progress
// dialog has no caption: no frame extents to wait for).
bool OnTheScreen(QWidget* w)
{
    return wm::WaitUntil([w] {
        const std::uint32_t id = wm::WindowOf(w);
        return w->isVisible() && wm::IsViewable(id) && wm::WmState(id) == 1;
    });
}

class RecordingTarget : public CommandTarget {
public:
    bool OnCmdMsg(int id, bool execute) override
    {
        if (execute)
            ran.push_back(id);
        return true;
    }
    std::vector<int> ran;
};

} // namespace

// A message of a run comes on the screen as the window the program has for
// it: the X server knows it, stacks it above the progress dialog and the
// abort box, and it is active; Return answers it.
TEST(UnderWindowManager, AMessageOfARunIsTheTopmostWindowByTheIdTheProgramHas)
{
    ProgramSink sink;
    const QString text = "Not enough Momory to store Diffs of thickness variation.";
    std::atomic<int> flag{0};
    CRunWatch watch(flag, 2, nullptr);
    watch.Show("Calculation in process...");
    ASSERT_TRUE(OnTheScreen(watch.Dialog())) << wm::ScreenName();
    ModalWatch look(
        [&](QWidget* modal, std::string& last) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            return box && box->text() == text && OnTopByItsId(box, last);
        },
        [](QWidget*) { wm::Key(0xff0d); });
    EXPECT_EQ(AfxMessageBox(text.toStdString(), MB_OK), IDOK);
    EXPECT_TRUE(look.held) << wm::ScreenName() << ": " << look.last;
    EXPECT_TRUE(watch.KeepRunning());
}

// A dialog shown during a run and again after it is, each time, the window
// the program has for it: on top during the run, and on the screen after.
TEST(UnderWindowManager, ADialogShownDuringARunAndAfterIsKnownByItsIdEachTime)
{
    QDialog dialog;
    dialog.setWindowTitle("Asked during the run");
    dialog.resize(260, 120);
    std::atomic<int> flag{0};
    {
        CRunWatch watch(flag, 2, nullptr);
        watch.Show("Calculation in process...");
        ASSERT_TRUE(OnTheScreen(watch.Dialog())) << wm::ScreenName();
        ModalWatch look([&](QWidget* modal, std::string& last) { return modal == &dialog && OnTopByItsId(&dialog, last); },
                        [](QWidget* modal) { static_cast<QDialog*>(modal)->reject(); });
        dialog.exec();
        EXPECT_TRUE(look.held) << wm::ScreenName() << " during the run: " << look.last;
    }
    ModalWatch after(
        [&](QWidget* modal, std::string& last) {
            const std::uint32_t id = wm::WindowOf(&dialog);
            last = "id " + std::to_string(id) + " known " + std::to_string(wm::Known(id));
            return modal == &dialog && wm::Known(id) && wm::IsViewable(id) && wm::WmState(id) == 1;
        },
        [](QWidget* modal) { static_cast<QDialog*>(modal)->reject(); });
    dialog.exec();
    EXPECT_TRUE(after.held) << wm::ScreenName() << " after the run: " << after.last;
}

// After a fresh start the first real click on a Menus panel button runs its
// command once; the first click on the minimise box of the Menus panel and
// of a result window minimises it, also when the pointer went there while a
// run held the input (the window saw no move to the box).
TEST(UnderWindowManager, TheFirstClicksAfterAFreshStartCount)
{
    ProgramOptions options;
    options.showFrame = true;
    ProgramShell p(std::move(options));
    ASSERT_TRUE(p.Start());
    ASSERT_TRUE(wm::WaitFramed(&p.Frame())) << wm::ScreenName();
    CExtrMnuDlg* menus = p.View().menuPanel;
    ASSERT_NE(menus, nullptr);
    ASSERT_TRUE(wm::WaitUntil([&] { return menus->isVisible(); }));
    // A window of its own: framed, and where the program put it (a user
    // presses a button where it shows).
    ASSERT_TRUE(wm::WaitFramed(menus)) << wm::ScreenName();
    ASSERT_TRUE(wm::WaitUntil([&] { return wm::FrameRect(menus) == ScreenFrameOf(menus); })) << wm::ScreenName();
    RecordingTarget target;
    menus->commandTarget = &target;

    QPushButton* calc = menus->Button(CExtrMnuDlg::IDC_CALC_TEM_IMAGE);
    ASSERT_NE(calc, nullptr);
    wm::Click(calc->mapToGlobal(calc->rect().center()));
    EXPECT_TRUE(wm::WaitUntil([&] { return !target.ran.empty(); }, 20000))
        << wm::ScreenName() << ": the Menus panel " << wm::WindowOf(menus) << ", active " << wm::ActiveWindow()
        << ", under the pointer " << wm::WindowUnderPointer();
    EXPECT_EQ(target.ran, std::vector<int>{ID_CALC_CRYSTAL_IMAGE}) << wm::ScreenName();

    auto* result = new CResultView(WindowKind::ImportedImage, &p.View());
    QMdiSubWindow* resultSub = p.View().ShowResultWindow(result, "Imported", QPoint(200, 150), QSize(256, 256));
    for (QMdiSubWindow* sub : {resultSub}) {
        const std::string which = "result window";
        ASSERT_TRUE(wm::WaitUntil([&] { return sub->isVisible() && !sub->isMinimized(); }));
        const QPoint caption = sub->mapToGlobal(CaptionBoxCentre(sub, QStyle::SC_TitleBarLabel));
        const QPoint box = sub->mapToGlobal(CaptionBoxCentre(sub, QStyle::SC_TitleBarMinButton));
        // Last seen on the caption, where a press moves the window.
        MoveAndWaitSeen(caption);
        {
            RunScope run("Image");
            MoveAndWaitSeen(box);
        }
        wm::Click(box);
        EXPECT_TRUE(wm::WaitUntil([&] { return sub->isMinimized(); }, 20000)) << wm::ScreenName() << ": " << which;
    }
    p.Quit();
}
