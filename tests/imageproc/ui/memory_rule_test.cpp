// The memory rule of the image-processing commands, driven as a user drives
// them: each command chosen from the menu bar (or clicked, or picked in the
// right-click menu) on a machine that has 0.5 MB left for runs. Each is
// refused with one message that says what did not fit and how much memory
// is available to it, before any dialog, progress or window of its own,
// and changes nothing: the same windows (the earlier results of the same command
// included), the same active window, the same folders, no file written.
#include <QApplication>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "havrel/core/dib.h"
#include "havrel/core/ui/runguard.h"
#include "havrel/gpu/runtime/gpu_runtime.h"
#include "havrel/imageproc/image_matching.h"
#include "havrel/imageproc/imp_analysis.h"
#include "havrel/imageproc/ui/cmdialog.h"
#include "havrel/imageproc/ui/dialogovsdemo.h"
#include "havrel/imageproc/ui/dlgimgrot.h"
#include "havrel/imageproc/ui/dlgsmpl.h"
#include "havrel/imageproc/ui/dlgxcf.h"
#include "havrel/imageproc/ui/ftview.h"
#include "havrel/imageproc/ui/imageprocservice.h"
#include "havrel/imageproc/ui/impview.h"
#include "havrel/imageproc/ui/matchcommands.h"
#include "havrel/res/command_ids.h"
#include "machine_memory.h"
#include "recording_message_sink.h"
#include "run_check_points.h"
#include "window_states.h"
#include "tests/core/ui/context_menu_driver.h"
#include "tests/core/ui/menu_items.h"
#include "tests/core/ui/program_fixture.h"
#include "tests/imageproc/ui/imageproc_program.h"

using orvane_test::Messages;

namespace {

namespace fs = std::filesystem;

constexpr int kSide = 1024;
// A machine of 8 GiB with 0.5 MB left for runs.
constexpr long long kSmallRoom = 512 * 1024;

// The questions the commands would ask, each counted.
struct Asked {
    int importFile = 0, bmpPath = 0, partner = 0, angle = 0, sampling = 0, ftBmpPath = 0, library = 0;
};

struct Program {
    CImageProcService service;
    StartedProgram run{{.services = ImageProcServices(service)}};
    Asked asked;
    std::string importPath;
    int samplingSelection = 0;  // 128 x 128; 3: 1024 x 1024
    CImpView* picture = nullptr;

    Program()
    {
        // The host's FFT keeps a scratch on each of its threads, which the
        // transforms count: the amounts said are the same on every machine.
        gpuhost::SetHostThreads(4);
        run.Frame().resize(1400, 900);
        run.Frame().show();
        ImpPrompts() = {};
        ImpPrompts().bmpPath = [this](QWidget*, const std::string&) {
            ++asked.bmpPath;
            return (run.dir / "picture.bmp").string();
        };
        ImpPrompts().crossCorrelation = [this](CDlgXCF& d) {
            ++asked.partner;
            d.selection = 0;
            return true;
        };
        ImpPrompts().rotation = [this](CDlg_Img_Rot& d) {
            ++asked.angle;
            d.m_angle = 30;
            return true;
        };
        ImpPrompts().sampling = [this](CDlgSmpl& d) {
            ++asked.sampling;
            d.state.selection = samplingSelection;
            SelectSamplingSize(d.state);
            Fit_Sampling_Magnification(d.state);
            Set_Sampling_Scroll_Bars(d.state, false);
            return true;
        };
        ImpPrompts().saveLineProfile = [](QWidget*) { return false; };
        SetMatchFileChooser([this](QWidget*, const std::string&) {
            ++asked.library;
            return (run.dir / "library" / "a.bmp").string();
        });
        service.SetChooser([this](QWidget*, const std::string&) {
            ++asked.importFile;
            return importPath;
        });
        for (const char* name : {"lattice", "other"})
            LatticePicture(kSide).Write(run.dir / (std::string(name) + ".bmp"));
        importPath = (run.dir / "lattice.bmp").string();
        Choose(&run.View(), ID_IMPORT_IMAGE);
        picture = dynamic_cast<CImpView*>(run.View().importWindows.At(0));
        asked = Asked{};
        Messages().Clear();
    }
    ~Program()
    {
        ImpPrompts() = {};
        SetMatchFileChooser(nullptr);
    }

    // `id` chosen from the menu bar with `active` the active window.
    bool Choose(QWidget* active, int id)
    {
        run.app.ActivateView(dynamic_cast<CView*>(active));
        return ChooseFromMenuBar(*run.Frame().menuBar(), id);
    }
    template <class W>
    W* LastMade(int before)
    {
        const QList<QMdiSubWindow*> subs = run.View().subWindowList(QMdiArea::CreationOrder);
        return subs.size() > before ? dynamic_cast<W*>(subs.back()->widget()) : nullptr;
    }
    int Windows() { return static_cast<int>(run.View().subWindowList().size()); }

    // The picture's FT window (its spectrum), made first when there is none.
    FtView* Spectrum()
    {
        if (!picture->FtWindow())
            Choose(picture, ID_PROCESS_FT_IFT);
        return picture->FtWindow();
    }
    // The spectrum's FT child (the picture again, real space).
    FtView* RealSpace()
    {
        FtView* ft = Spectrum();
        if (ft && !ft->FtChild())
            Choose(ft, ID_PROCESS_FT_IFT);
        return ft ? ft->FtChild() : nullptr;
    }
};

// What must not change: the windows (each with its caption), every
// window's frame, state and place in the stacking (window_states.h), the
// active view, the folders, the files in the program's folder, the guard.
struct State {
    std::vector<std::pair<QWidget*, QString>> windows;
    orvane_test::WindowStates shown;
    CView* active = nullptr;
    std::string importFolder, exportFolder;
    std::vector<std::string> files;
    bool operator==(const State&) const = default;
};

State StateOf(Program& p)
{
    State s;
    for (QMdiSubWindow* sub : p.run.View().subWindowList(QMdiArea::CreationOrder))
        s.windows.emplace_back(sub->widget(), sub->widget()->windowTitle());
    s.shown = orvane_test::WindowStatesNow();
    s.active = p.run.Active();
    s.importFolder = p.run.app.importFolder;
    s.exportFolder = p.run.app.exportFolder;
    for (const auto& e : fs::recursive_directory_iterator(p.run.dir.path()))
        s.files.push_back(e.path().string() + ":" + std::to_string(e.is_regular_file() ? e.file_size() : 0));
    return s;
}

// One command: made ready on the generous machine (earlier results of its
// kind made first, so that a refusal can be seen to keep them), then chosen
// on the small one.
struct Command {
    const char* name;
    std::function<QWidget*(Program&)> prepare;  // the window the command is chosen on
    std::function<void(Program&, QWidget* on)> choose;
    const char* message;
};

void PrintTo(const Command& c, std::ostream* os) { *os << c.name; }

std::function<void(Program&, QWidget*)> Menu(int id)
{
    return [id](Program& p, QWidget* on) { EXPECT_TRUE(p.Choose(on, id)); };
}

QWidget* ThePicture(Program& p) { return p.picture; }

// The picture's earlier result of a command, so that a refusal is seen to
// keep it.
std::function<QWidget*(Program&)> PictureWithEarlier(int id)
{
    return [id](Program& p) -> QWidget* {
        const int before = p.Windows();
        p.Choose(p.picture, id);
        return p.Windows() > before ? p.picture : nullptr;
    };
}

// A 512 x 512 picture, the size image matching takes.
QWidget* MatchPicture(Program& p)
{
    const std::vector<uint8_t> px = ImagePixels(LatticePicture(kMatchSide));
    const int slot = OpenImageWindowFromData(p.run.View(), px.data(), "exp", kMatchSide, kMatchSide);
    return p.run.View().importWindows.At(slot);
}

const Command kCommands[] = {
    {"ImportImage",
     [](Program& p) -> QWidget* {
         p.importPath = (p.run.dir / "other.bmp").string();
         return &p.run.View();
     },
     Menu(ID_IMPORT_IMAGE),
     "Not enough memory for the import of a 1024 x 1024 picture: it needs 1.0 MB, 0.5 MB is available to it."},
    {"FtIftOfThePicture", PictureWithEarlier(ID_PROCESS_FT_IFT), Menu(ID_PROCESS_FT_IFT),
     "Not enough memory for the FT of a 1024 x 1024 picture: it needs 36.5 MB, 0.5 MB is available to it."},
    {"ACorreOfThePicture", PictureWithEarlier(ID_PROCESS_A_CORRE), Menu(ID_PROCESS_A_CORRE),
     "Not enough memory for the auto-correlation of a 1024 x 1024 picture: it needs 36.5 MB, 0.5 MB is available to "
     "it."},
    {"XCorreOfThePicture", PictureWithEarlier(ID_PROCESS_X_CORRE), Menu(ID_PROCESS_X_CORRE),
     "Not enough memory for the cross-correlation of a 1024 x 1024 picture: it needs 53.5 MB, 0.5 MB is available to "
     "it."},
    {"XAngleCorreOfThePicture", ThePicture, Menu(ID_PROCESS_X_ANGLE_CORRE),
     "Not enough memory for the angle cross-correlation of a 1024 x 1024 picture: it needs 97.6 MB, 0.5 MB is "
     "available to it."},
    {"RotateImage", ThePicture, Menu(ID_PROCESS_ROTATE_IMAGE),
     "Not enough memory for the rotation of a 1024 x 1024 picture: it needs 2.0 MB, 0.5 MB is available to it."},
    {"Sampling",
     [](Program& p) -> QWidget* {
         // An earlier sampled window of 128 x 128, then 1024 x 1024 asked for.
         p.Choose(p.picture, ID_PROCESS_SAMPLING);
         p.samplingSelection = 3;
         return p.picture->SampledWindow() ? p.picture : nullptr;
     },
     Menu(ID_PROCESS_SAMPLING),
     "Not enough memory for the sampling into a 1024 x 1024 picture: it needs 1.0 MB, 0.5 MB is available to it."},
    {"ExportBmpOfThePicture", ThePicture, Menu(ID_EXPORT_BMP),
     "Not enough memory for the BMP export of a 1024 x 1024 picture: it needs 1.0 MB, 0.5 MB is available to it."},
    {"OversamplingDemo", ThePicture,
     [](Program&, QWidget* on) {
         EXPECT_TRUE(ChooseFromContextMenu(*on, QPoint(20, 20), {"Process", "Over sampling Demo"}).found);
     },
     "Not enough memory for the oversampling demonstration of a 1024 x 1024 picture: it needs 415.3 MB, 0.5 MB "
     "is available to it."},
    {"MaskApply",
     [](Program& p) -> QWidget* {
         FtView* ft = p.Spectrum();
         p.Choose(ft, ID_PROCESS_MASK);
         ft->MaskDialog()->Control(CMDialog::IDC_PAIR)->click();
         QTest::mouseClick(ft, Qt::LeftButton, Qt::NoModifier, QPoint(600, 500));
         QTest::mouseClick(ft->MaskDialog()->Button(CMDialog::IDC_APPLY), Qt::LeftButton);
         return ft->MaskChild() ? ft : nullptr;
     },
     [](Program&, QWidget* on) {
         QTest::mouseClick(static_cast<FtView*>(on)->MaskDialog()->Button(CMDialog::IDC_APPLY), Qt::LeftButton);
     },
     "Not enough memory for Mask Apply on a 1024 x 1024 transform: it needs 17.0 MB, 0.5 MB is available to it."},
    {"FtIftOfTheSpectrum", [](Program& p) -> QWidget* { return p.RealSpace() ? p.Spectrum() : nullptr; },
     Menu(ID_PROCESS_FT_IFT),
     "Not enough memory for the FT of a 1024 x 1024 picture: it needs 36.5 MB, 0.5 MB is available to it."},
    {"ACorreOfTheRealSpaceWindow",
     [](Program& p) -> QWidget* {
         FtView* real = p.RealSpace();
         p.Choose(real, ID_PROCESS_A_CORRE);
         return real && real->AutoCorrelationChild() ? real : nullptr;
     },
     Menu(ID_PROCESS_A_CORRE),
     "Not enough memory for the auto-correlation of a 1024 x 1024 picture: it needs 36.5 MB, 0.5 MB is available to "
     "it."},
    {"XCorreOfTheRealSpaceWindow", [](Program& p) -> QWidget* { return p.RealSpace(); }, Menu(ID_PROCESS_X_CORRE),
     "Not enough memory for the cross-correlation of a 1024 x 1024 picture: it needs 53.5 MB, 0.5 MB is available to "
     "it."},
    {"ExportBmpOfTheSpectrum",
     [](Program& p) -> QWidget* {
         FtView* ft = p.Spectrum();
         ft->SetBmpChooser([&p](QWidget*, const std::string&) {
             ++p.asked.ftBmpPath;
             return (p.run.dir / "spectrum.bmp").string();
         });
         return ft;
     },
     Menu(ID_EXPORT_BMP),
     "Not enough memory for the BMP export of a 1024 x 1024 picture: it needs 1.0 MB, 0.5 MB is available to it."},
    {"ImgMatch1D", MatchPicture, Menu(ID_PROCESS_IMG_MATCH_1D),
     "Not enough memory for the image matching of a 512 x 512 picture: it needs 9.8 MB, 0.5 MB is available to it."},
    {"ImgMatch2D", MatchPicture, Menu(ID_PROCESS_IMG_MATCH_2D),
     "Not enough memory for the image matching of a 512 x 512 picture: it needs 12.3 MB, 0.5 MB is available to it."},
};

class MemoryRuleCommand : public testing::TestWithParam<Command> {};

} // namespace

TEST_P(MemoryRuleCommand, IsRefusedWithItsNeedAndWhatIsAvailableAndChangesNothing)
{
    const Command& c = GetParam();
    Program p;
    ASSERT_NE(p.picture, nullptr);
    QWidget* on = c.prepare(p);
    ASSERT_NE(on, nullptr);
    QPointer<QWidget> alive(on);
    // A window minimised beside them: a refusal leaves it so.
    const std::vector<uint8_t> aside = ImagePixels(LatticePicture(64));
    QWidget* minimised = p.run.View().importWindows.At(
        OpenImageWindowFromData(p.run.View(), aside.data(), "aside", 64, 64));
    ASSERT_NE(minimised, nullptr);
    qobject_cast<QMdiSubWindow*>(minimised->parentWidget())->showMinimized();
    p.run.app.ActivateView(dynamic_cast<CView*>(on));
    QApplication::processEvents();
    const State before = StateOf(p);
    p.asked = Asked{};
    Messages().Clear();
    {
        const orvane_test::MachineMemory small(8 * orvane_test::kGiB, kSmallRoom);
        c.choose(p, on);
        QApplication::processEvents();
    }
    // One message, the rule's; no question was asked (but the import's file
    // and the sampled size, which the need depends on), no progress shown.
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{c.message});
    EXPECT_EQ(p.asked.bmpPath + p.asked.partner + p.asked.angle + p.asked.ftBmpPath + p.asked.library, 0);
    EXPECT_EQ(orvane_test::ShownProgress(), nullptr);
    EXPECT_FALSE(CRunGuard::Instance().Busy());
    ASSERT_TRUE(alive);
    const State after = StateOf(p);
    EXPECT_TRUE(after == before) << "a window, the active window, a folder or a file changed"
                                 << orvane_test::WindowStatesChange(before.shown, after.shown);
    EXPECT_FALSE(p.picture->OversamplingDemo()->isVisible());
}

INSTANTIATE_TEST_SUITE_P(Commands, MemoryRuleCommand, testing::ValuesIn(kCommands),
                         [](const testing::TestParamInfo<Command>& info) { return std::string(info.param.name); });

// With the memory it needs the same command goes on: the rule refuses only
// what does not fit (the first FT of the picture needs 44.5 MB, the FFT's
// plans of its size among them).
TEST(MemoryRule, ACommandThatFitsRunsOnTheSameSmallMachine)
{
    Program p;
    ASSERT_NE(p.picture, nullptr);
    const int before = p.Windows();
    {
        const orvane_test::MachineMemory small(8 * orvane_test::kGiB, 45LL << 20);
        EXPECT_TRUE(p.Choose(p.picture, ID_PROCESS_FT_IFT));
    }
    EXPECT_TRUE(Messages().Texts().empty());
    EXPECT_EQ(p.Windows(), before + 1);
    EXPECT_NE(p.picture->FtWindow(), nullptr);
}
