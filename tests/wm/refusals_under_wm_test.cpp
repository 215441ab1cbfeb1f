// A command the memory cannot hold is refused with its message and leaves
// every window as it was, under a real window manager: with the beam
// simulator and its panels (the Ronchigram window minimised) opened by the
// Menus panel's Open STEM & CBD, an imported
// picture and its transform on the screen, Cystal  Image Calc, Fhkl, and
// FT/IFT and A.Corre. of the picture, each chosen by real clicks in the
// menu bar on a machine with 0.5 MB left for runs, show their refusal (its
// box answered by Return) and after it every window is at the frame, in the
// place of the stacking and minimised or not as before, the same window
// active.
#include <QApplication>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPointer>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "havrel/core/dib.h"
#include "havrel/core/ui/extrmnudlg.h"
#include "havrel/imageproc/ui/ftview.h"
#include "havrel/imageproc/ui/impview.h"
#include "havrel/res/command_ids.h"
#include "machine_memory.h"
#include "tests/wm/program_steps.h"
#include "tests/wm/whole_program_wm.h"

using namespace whole_program_wm;

namespace {

constexpr const char* kRefusal = "Not enough memory for ";

std::string StripesBmp(WholeProgram& p, const std::string& name, int side)
{
    CDIB d;
    d.Create(side, side);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            d.GetBits()[y * d.Stride() + x] =
                static_cast<uint8_t>(128.0 + 100.0 * std::cos(2.0 * 3.14159265358979 * 8 * (x + 0.5 * y) / side));
    const std::filesystem::path path = p.Folder() / name;
    d.Write(path);
    return path.string();
}

// Every window of the program as the screen and the window manager have
// it: those shown (frames, bottom first, the sub-windows' icons), the place
// of each window of its own in the manager's stacking, which are
// minimised, the active window and sub-window. The windows are told apart
// by themselves, not by their titles (the main window's title shows the
// memory load, read again after Fhkl).
struct Scene {
    struct Shown {
        const QWidget* window;
        QRect frame;
        bool icon;
        bool operator==(const Shown&) const = default;
    };
    std::vector<Shown> shown;
    std::vector<const QWidget*> stacking;  // windows of their own, bottom first
    std::vector<const QWidget*> minimised;
    const QWidget* active = nullptr;
    const QWidget* activeSub = nullptr;
    bool operator==(const Scene&) const = default;
};

Scene SceneNow(WholeProgram& p)
{
    Scene s;
    for (const wm::ShownWindow& w : wm::ShownWindows(p.Windows()))
        s.shown.push_back({w.widget.data(), w.frame, w.icon});
    std::vector<std::pair<int, const QWidget*>> own;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->windowType() == Qt::Popup || w->windowType() == Qt::ToolTip || !w->isVisible())
            continue;
        own.emplace_back(wm::StackIndex(wm::WindowOf(w)), w);
        if (w->isMinimized())
            s.minimised.push_back(w);
    }
    std::sort(own.begin(), own.end());
    for (const auto& [index, w] : own)
        s.stacking.push_back(w);
    std::sort(s.minimised.begin(), s.minimised.end());
    s.active = QApplication::activeWindow();
    s.activeSub = p.View().activeSubWindow();
    return s;
}

std::string TitleOf(const QWidget* w) { return w ? "\"" + w->windowTitle().toStdString() + "\"" : "none"; }

std::string Describe(const Scene& s)
{
    std::string out = "shown, bottom first:";
    for (const Scene::Shown& w : s.shown)
        out += "\n  " + TitleOf(w.window) + " " + wm::At(w.frame) + (w.icon ? " (icon)" : "");
    out += "\nstacking of the windows of their own:";
    for (const QWidget* w : s.stacking)
        out += " " + TitleOf(w);
    out += "\nminimised:";
    for (const QWidget* w : s.minimised)
        out += " " + TitleOf(w);
    out += "\nactive: " + TitleOf(s.active) + ", active sub-window: " + TitleOf(s.activeSub);
    return out;
}

} // namespace

TEST(RefusalsUnderWm, ARefusedCommandLeavesEveryWindowWhereItWas)
{
    WholeProgram p;
    ASSERT_NO_FATAL_FAILURE(StartWithSilicon(p));
    p.Step("Menus panel: Open STEM & CBD", [&] {
        p.MenusButton(CExtrMnuDlg::IDC_OPEN_STEM_CBD);
        p.Expect([] { return ShownWindowTitled("Beam radius calc") != nullptr; }, "the beam simulator's panels");
    });
    const std::string picture = StripesBmp(p, "stripes.bmp", 512);
    ImportWithItsTransform(p, picture);
    p.Step("Window > Ronchi (minimised)", [&] {
        QWidget* ronchi = p.View().ToggledWindow(ID_WINDOW_RONCHI);
        ASSERT_NE(ronchi, nullptr);
        QPointer<QWidget> outer = ronchi->isWindow() ? ronchi : ronchi->parentWidget();
        // A window behind others comes to the front first, as the user
        // sees it; the next choice minimises it.
        p.Menu(ID_WINDOW_RONCHI);
        ASSERT_TRUE(wm::WaitSettled(p.Windows()));
        if (outer && !outer->isMinimized())
            p.Menu(ID_WINDOW_RONCHI);
        p.Expect([&] { return outer && outer->isMinimized(); }, "the Ronchigram window minimised");
    });
    ASSERT_FALSE(::testing::Test::HasFatalFailure());

    struct Refused {
        const char* name;
        int id;
        bool onThePicture;
    };
    const Refused refused[] = {{"Calc > Cystal  Image Calc", ID_CALC_CRYSTAL_IMAGE, false},
                               {"Calc > Fhkl", ID_CALC_FHKL, false},
                               {"the imported image: Process > FT/IFT", ID_PROCESS_FT_IFT, true},
                               {"the imported image: Process > A.Corre.", ID_PROCESS_A_CORRE, true}};
    for (const Refused& r : refused) {
        const std::size_t windows = p.View().subWindowList().size();
        p.Step(std::string(r.name) + ", refused", [&] {
            // As the user has it when choosing: the window the command is
            // for in front, the menu bar's entry clear.
            if (r.onThePicture) {
                ASSERT_NO_FATAL_FAILURE(p.Activate(p.Results<CImpView>().front()));
            }
            ASSERT_NO_FATAL_FAILURE(p.ClearMenuBarEntry(r.id));
            ASSERT_TRUE(wm::WaitSettled(p.Windows()));
            const Scene before = SceneNow(p);
            auto told = std::make_shared<bool>(false);
            p.answers.Expect({r.name,
                              [told](QWidget* w) {
                                  auto* box = qobject_cast<QMessageBox*>(w);
                                  *told = box && box->text().startsWith(kRefusal);
                                  return *told;
                              },
                              [](QWidget*) { wm::Key(0xff0d); }});
            {
                const orvane_test::MachineMemory small(8 * orvane_test::kGiB, 512 * 1024);
                ChooseFromMenu(p.Frame(), r.id);
                p.Expect([&] { return *told && !QApplication::activeModalWidget(); }, "the refusal told");
            }
            ASSERT_TRUE(wm::WaitSettled(p.Windows()));
            // The window manager hands the focus back once the message has
            // gone, as fast as it gets to it.
            wm::WaitUntil([&] { return SceneNow(p) == before; }, 30000);
            const Scene after = SceneNow(p);
            EXPECT_TRUE(after == before) << wm::ScreenName() << ", " << r.name << ":\nbefore\n"
                                         << Describe(before) << "\nafter\n"
                                         << Describe(after);
            EXPECT_EQ(p.View().subWindowList().size(), windows);
        });
    }
    EXPECT_TRUE(p.answers.Unused().empty()) << p.answers.Unused().front();
}
