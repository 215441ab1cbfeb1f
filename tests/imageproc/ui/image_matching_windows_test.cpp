// The image-matching commands of the imported-image window driven through
// the main menu: library choice, result windows and their titles, the
// direction handed to the 3-D view and the double-click, the folder report,
// and the refusals.

#include <QApplication>
#include <QMouseEvent>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "havrel/core/dib.h"
#include "havrel/core/file_util.h"
#include "havrel/core/text_format.h"
#include "havrel/imageproc/image_matching.h"
#include "havrel/imageproc/match_report.h"
#include "havrel/imageproc/ui/imageprocservice.h"
#include "havrel/imageproc/ui/impview.h"
#include "havrel/imageproc/ui/matchcommands.h"
#include "havrel/res/command_ids.h"
#include "recording_message_sink.h"
#include "tests/imageproc/blob_pictures.h"
#include "tests/core/ui/program_fixture.h"
#include "tests/imageproc/ui/imageproc_program.h"

using orvane_test::Messages;
namespace fs = std::filesystem;

namespace {

constexpr int kN = 512;
using Image = std::vector<uint8_t>;

// Pairs of bright and dark Gaussian spots (widths 6 to 14 pixels) on grey 128, inside the disc.
Image Spots(unsigned seed) { return orvane_test::BlobPicture(kN, seed, 12, 6.0, 14.0, 4.0); }

Image Turned(const Image& img, double deg)
{
    Image out(img.size());
    Rotate_For_Match(img.data(), out.data(), deg, kN, 128.0);
    return out;
}

void WriteBmp(const fs::path& p, const Image& img)
{
    CDIB d;
    d.Create(kN, kN);
    std::copy(img.begin(), img.end(), d.GetBits());
    ASSERT_TRUE(d.Write(p));
}

// A 3-D view that records the directions it is given.
struct FakeViewer : CrystalViewer {
    void SeedNewClusterDialog() override {}
    void OnCrystal3DView() override {}
    QWidget* ViewerWindow() const override { return open ? window.get() : nullptr; }
    QWidget* NewClusterWindow() const override { return nullptr; }
    void ShowViewDirection(const std::string& u, const std::string& v, const std::string& w,
                           bool quitNewCluster) override
    {
        shown.push_back({u, v, w});
        quits.push_back(quitNewCluster);
    }
    bool open = true;
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    std::vector<std::array<std::string, 3>> shown;
    std::vector<bool> quits;
};

struct FakeViewerService : Viewer3dService {
    std::unique_ptr<CrystalViewer> NewCrystalViewer(CHavrelView&) override
    {
        auto v = std::make_unique<FakeViewer>();
        last = v.get();
        return v;
    }
    FakeViewer* last = nullptr;
};

struct Program {
    Program() : run({.services = Services(imageproc, viewer3d)})
    {
        run.Frame().resize(1200, 900);
        run.Frame().show();
        run.app.crystalFolder = "/crystals/";
        SetMatchFileChooser([this](QWidget*, const std::string& folder) {
            ++chooserCalls;
            startFolder = folder;
            return nextFile;
        });
        SetMatchFolderPicker([this](QWidget*) {
            ++chooserCalls;
            return nextFolder;
        });
        SetMatchReportViewer([this](const std::string& path) {
            reports.push_back(path);
            return viewerShows;
        });
    }
    ~Program()
    {
        SetMatchFileChooser(nullptr);
        SetMatchFolderPicker(nullptr);
        SetMatchReportViewer(nullptr);
    }
    static MainViewServices Services(CImageProcService& s, FakeViewerService& v)
    {
        MainViewServices m = ImageProcServices(s);
        m.viewer3d = &v;
        return m;
    }
    CImpView* Window(int slot) { return dynamic_cast<CImpView*>(run.View().importWindows.At(slot)); }
    // The experimental image in slot 0.
    CImpView* OpenExperiment(const Image& img, int side = kN)
    {
        const int slot = OpenImageWindowFromData(run.View(), img.data(), "exp", side, side);
        return Window(slot);
    }
    fs::path Lib(const std::string& name)
    {
        fs::create_directories(run.dir / name);
        return run.dir / name;
    }

    CImageProcService imageproc;
    FakeViewerService viewer3d;
    StartedProgram run;
    std::string nextFile, nextFolder, startFolder;
    int chooserCalls = 0;
    std::vector<std::string> reports;
    bool viewerShows = true;
};

} // namespace

TEST(ImageMatchingWindows, OneDimensionalMatchOpensTheBestLastAndTurnsThe3DView)
{
    Program p;
    const Image exp = Spots(1);
    CImpView* w = p.OpenExperiment(exp);
    ASSERT_NE(w, nullptr);
    const fs::path lib = p.Lib("lib");
    WriteBmp(lib / "zone_1.bmp", Turned(exp, 40.0));
    WriteBmp(lib / "other_2.bmp", Spots(2));
    p.nextFile = (lib / "other_2.bmp").string();
    ASSERT_TRUE(p.run.Frame().Dispatch(ID_PROCESS_IMG_MATCH_1D));
    EXPECT_EQ(p.startFolder, "/crystals/");
    EXPECT_TRUE(Messages().Texts().empty());

    // Second first, the best last (and active).
    CImpView* second = p.Window(1);
    CImpView* best = p.Window(2);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(best, nullptr);
    const MatchRecord& r = w->matchRecord;
    EXPECT_EQ(second->name, "other_2.bmp");
    EXPECT_EQ(second->windowTitle().toStdString(), StrPrintf("other_2.bmp %.4lf", static_cast<double>(r.score[1])));
    EXPECT_EQ(p.run.Active(), best);
    EXPECT_GT(r.score[0], 0.9f);
    const std::string title = best->windowTitle().toStdString();
    EXPECT_EQ(title.rfind("zone_1.bmp Agreement  = ", 0), 0u) << title;
    EXPECT_NE(title.find(" u.v.w = "), std::string::npos);
    EXPECT_EQ(title.substr(title.size() - 7), StrPrintf(" %.4lf", static_cast<double>(r.score[0])));
    EXPECT_EQ(best->m_dib.Width(), kN);
    // The record keeps the titled name of the best.
    EXPECT_EQ(r.name[0], best->name);

    // The 3-D view got the run's direction, then each double-click the next one.
    FakeViewer* viewer = p.viewer3d.last;
    ASSERT_NE(viewer, nullptr);
    ASSERT_EQ(viewer->shown.size(), 1u);
    const int k0 = r.axisIndex;
    ASSERT_GE(k0, 0);
    auto column = [&r](int k) {
        return std::array<std::string, 3>{StrPrintf("%.4lf", static_cast<double>(-r.axes[0][k])),
                                          StrPrintf("%.4lf", static_cast<double>(-r.axes[1][k])),
                                          StrPrintf("%.4lf", static_cast<double>(-r.axes[2][k]))};
    };
    EXPECT_EQ(viewer->shown[0], column(k0));
    EXPECT_FALSE(viewer->quits[0]);
    for (int click = 1; click <= 3; ++click) {
        QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(20, 20), w->mapToGlobal(QPointF(20, 20)),
                        Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w, &dbl);
        ASSERT_EQ(viewer->shown.size(), static_cast<std::size_t>(1 + click));
        EXPECT_EQ(viewer->shown.back(), column((k0 + click) % 3));
        EXPECT_TRUE(viewer->quits.back());
    }
    EXPECT_EQ(viewer->shown.back(), viewer->shown.front());  // three clicks: back to the run's
    // With the 3-D view closed a double-click does nothing.
    viewer->open = false;
    ShowNextMatchDirection(*w);
    EXPECT_EQ(viewer->shown.size(), 4u);
    // A library image window has no match record: nothing either.
    viewer->open = true;
    ShowNextMatchDirection(*second);
    EXPECT_EQ(viewer->shown.size(), 4u);
    ShotIfAsked(&p.run.Frame(), "match_1d");
}

TEST(ImageMatchingWindows, FolderMatchRanksLibrariesWritesTheReportAndShowsTheBest)
{
    Program p;
    const Image exp = Spots(3);
    CImpView* w = p.OpenExperiment(exp);
    const fs::path pick = p.Lib("pick");
    p.Lib("pick/A_poor");
    p.Lib("pick/B_good");
    p.Lib("pick/C_none");
    WriteBmp(pick / "A_poor" / "p.bmp", Spots(4));
    WriteBmp(pick / "B_good" / "g.bmp", Turned(exp, -12.0));
    p.nextFolder = pick.string();
    ASSERT_TRUE(p.run.Frame().Dispatch(ID_PROCESS_IMG_MATCH_1D_FOLDERS));
    EXPECT_TRUE(Messages().Texts().empty());
    CImpView* best = p.Window(1);
    ASSERT_NE(best, nullptr);
    EXPECT_EQ(p.Window(2), nullptr);
    EXPECT_EQ(best->name.rfind("g.bmp Agreement  = ", 0), 0u);
    EXPECT_EQ(w->matchRecord.name[0], "g.bmp");  // the plain name
    EXPECT_EQ(w->matchRecord.folder, pick.string() + "/B_good/");

    ASSERT_EQ(p.reports.size(), 1u);
    const std::string text = orvane_test::ReadFileBytes(p.reports[0]);
    EXPECT_EQ(fs::path(p.reports[0]).parent_path(), pick);
    EXPECT_EQ(text.rfind("Year_Month_Date_Hour_Minute_Second -> ", 0), 0u);
    const std::size_t good = text.find(pick.string() + "/B_good/\r\n");
    const std::size_t poor = text.find(pick.string() + "/A_poor/\r\n");
    const std::size_t none = text.find(pick.string() + "/C_none/\r\n");
    ASSERT_NE(good, std::string::npos);
    EXPECT_LT(good, poor);
    EXPECT_LT(poor, none);
    EXPECT_NE(text.find("Experimental BMP ->  exp.BMP\r\n"), std::string::npos);
    EXPECT_NE(text.find("/C_none/\r\nTotal_Match ->  0.0000\r\nNO1 Match -> None  0.0000\r\n"), std::string::npos);

    // An empty picked folder: the message, no report.
    p.nextFolder = p.Lib("vacant").string();
    ASSERT_TRUE(p.run.Frame().Dispatch(ID_PROCESS_IMG_MATCH_1D_FOLDERS));
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{"No file exists"});
    EXPECT_EQ(p.reports.size(), 1u);
}

// Without a viewer for the report the user is told where it was written.
TEST(ImageMatchingWindows, AReportNoViewerCanShowIsNamedInAMessage)
{
    Program p;
    const Image exp = Spots(3);
    p.OpenExperiment(exp);
    const fs::path pick = p.Lib("pick");
    p.Lib("pick/only");
    WriteBmp(pick / "only" / "g.bmp", Turned(exp, -12.0));
    p.nextFolder = pick.string();
    p.viewerShows = false;
    Messages().Clear();
    ASSERT_TRUE(p.run.Frame().Dispatch(ID_PROCESS_IMG_MATCH_1D_FOLDERS));
    ASSERT_EQ(p.reports.size(), 1u);
    EXPECT_TRUE(fs::exists(p.reports[0]));
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{MatchReportWrittenMessage(p.reports[0])});
    EXPECT_NE(MatchReportWrittenMessage(p.reports[0]).find(p.reports[0]), std::string::npos);
}

namespace {
// The folder whose new files are refused, as a read-only shared library
// refuses them (also for the super-user, whom permissions do not stop).
std::string g_readOnlyFolder;
int RefuseInReadOnlyFolder(char* pattern)
{
    if (std::string(pattern).rfind(g_readOnlyFolder + "/", 0) == 0) {
        errno = EACCES;
        return -1;
    }
    return ::mkstemp(pattern);
}
} // namespace

// A library folder that cannot be written: the report goes to the user's
// folder, the message says where, and the viewer shows it from there.
TEST(ImageMatchingWindows, TheReportOfAReadOnlyLibraryGoesToTheUsersFolder)
{
    Program p;
    const Image exp = Spots(3);
    p.OpenExperiment(exp);
    const fs::path pick = p.Lib("shared");
    p.Lib("shared/only");
    WriteBmp(pick / "only" / "g.bmp", Turned(exp, -12.0));
    const fs::path mine = p.Lib("documents");
    SetMatchReportFolder([&] { return mine.string(); });
    g_readOnlyFolder = pick.string();
    AtomicWriteCalls calls;
    calls.makeTemporary = &RefuseInReadOnlyFolder;
    SetAtomicWriteCallsForTest(calls);
    p.nextFolder = pick.string();
    Messages().Clear();
    const bool dispatched = p.run.Frame().Dispatch(ID_PROCESS_IMG_MATCH_1D_FOLDERS);
    SetAtomicWriteCallsForTest({});
    SetMatchReportFolder(nullptr);
    ASSERT_TRUE(dispatched);
    ASSERT_EQ(p.reports.size(), 1u);
    EXPECT_EQ(fs::path(p.reports[0]).parent_path(), mine);
    EXPECT_TRUE(fs::exists(p.reports[0]));
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{MatchReportElsewhereMessage(pick.string(), p.reports[0])});
    for (const auto& e : fs::directory_iterator(pick))
        EXPECT_TRUE(e.is_directory()) << e.path(); // nothing written into the library
}

// The library of "Img Match 1D/2D" is the chosen file's own folder, also
// when the file's name occurs earlier in the path.
TEST(ImageMatchingWindows, TheLibraryIsTheChosenFilesOwnFolder)
{
    Program p;
    const Image exp = Spots(5);
    p.OpenExperiment(exp);
    const fs::path lib = p.Lib("same.bmp.d");
    WriteBmp(lib / "same.bmp", Turned(exp, 0.0));
    p.nextFile = (lib / "same.bmp").string();
    Messages().Clear();
    ASSERT_TRUE(p.run.Frame().Dispatch(ID_PROCESS_IMG_MATCH_2D_NO_ROT));
    EXPECT_TRUE(Messages().Texts().empty());
    CImpView* best = p.Window(1);
    ASSERT_NE(best, nullptr);
    EXPECT_EQ(best->name, "same.bmp");
}

TEST(ImageMatchingWindows, TwoDimensionalCommandsAndTheirWindowOrder)
{
    Program p;
    const Image exp = Spots(5);
    CImpView* w = p.OpenExperiment(exp);
    const fs::path lib = p.Lib("lib2");
    WriteBmp(lib / "self.bmp", exp);
    WriteBmp(lib / "else.bmp", Spots(6));
    p.nextFile = (lib / "else.bmp").string();

    // Without rotation (no menu entry): the best opens first.
    ASSERT_TRUE(p.run.Frame().Dispatch(ID_PROCESS_IMG_MATCH_2D_NO_ROT));
    ASSERT_NE(p.Window(1), nullptr);
    EXPECT_EQ(p.Window(1)->name, "self.bmp");
    EXPECT_EQ(p.Window(2)->name, "else.bmp");
    EXPECT_EQ(p.Window(3), nullptr);
    EXPECT_EQ(w->matchRecord.axisIndex, -1);  // the window's own record is not touched
    delete p.Window(1)->parentWidget();
    delete p.Window(2)->parentWidget();

    // With rotation: the image itself at 0 degrees is best and opens last;
    // it can take another place at a neighbouring rotation.
    p.run.app.ActivateView(w);
    ASSERT_TRUE(p.run.Frame().Dispatch(ID_PROCESS_IMG_MATCH_2D));
    CImpView* best = p.Window(3);
    ASSERT_NE(best, nullptr);
    EXPECT_EQ(best->name, "self.bmp  Rot = 0.00 ");
    EXPECT_EQ(p.run.Active(), best);
    EXPECT_EQ(p.Window(1)->name.substr(p.Window(1)->name.size() - 2), "  ");
    EXPECT_EQ(w->matchRecord.name[0], "None");
    ShotIfAsked(&p.run.Frame(), "match_2d");
}

TEST(ImageMatchingWindows, RefusalsAndCancel)
{
    Program p;
    CImpView* small = p.OpenExperiment(Image(64 * 64, 100), 64);
    for (int id : {ID_PROCESS_IMG_MATCH_1D, ID_PROCESS_IMG_MATCH_1D_FOLDERS, ID_PROCESS_IMG_MATCH_2D,
                   ID_PROCESS_IMG_MATCH_2D_NO_ROT}) {
        p.run.app.ActivateView(small);
        ASSERT_TRUE(p.run.Frame().Dispatch(id));
    }
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>(4, "This works on the Image size  512 x 512 only."));
    EXPECT_EQ(p.chooserCalls, 0);
    Messages().Clear();

    CImpView* w = p.OpenExperiment(Spots(7));
    p.nextFile.clear();
    p.nextFolder.clear();
    for (int id : {ID_PROCESS_IMG_MATCH_1D, ID_PROCESS_IMG_MATCH_1D_FOLDERS, ID_PROCESS_IMG_MATCH_2D}) {
        p.run.app.ActivateView(w);
        ASSERT_TRUE(p.run.Frame().Dispatch(id));
    }
    EXPECT_EQ(p.chooserCalls, 3);
    EXPECT_TRUE(Messages().Texts().empty());
    EXPECT_EQ(p.run.View().importWindows.OpenCount(), 2);
    EXPECT_TRUE(p.viewer3d.last->shown.empty());

    // A library folder without BMP files: no window, no message, the 3-D
    // view left alone, and the window's record holds no direction.
    p.nextFile = (p.Lib("nolib") / "x.bmp").string();
    p.run.app.ActivateView(w);
    ASSERT_TRUE(p.run.Frame().Dispatch(ID_PROCESS_IMG_MATCH_1D));
    p.run.app.ActivateView(w);
    ASSERT_TRUE(p.run.Frame().Dispatch(ID_PROCESS_IMG_MATCH_2D));
    EXPECT_TRUE(Messages().Texts().empty());
    EXPECT_EQ(p.run.View().importWindows.OpenCount(), 2);
    EXPECT_TRUE(p.viewer3d.last->shown.empty());
    ShowNextMatchDirection(*w);
    EXPECT_TRUE(p.viewer3d.last->shown.empty());
}
