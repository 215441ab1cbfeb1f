// The New Cluster dialog's runs on a cut-out of a small gold cluster: its
// defaults and limits, one TEM image, a saved image series, the STEM
// panel's detector limit following the cut-out's cell, and a STEM run on
// the cut-out whose slices mark the atoms in the 3-D view. After every run
// the application holds the model it held before.
#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "tests/support/disk_full.h"
#include "havrel/core/file_set.h"
#include "havrel/core/crystal_model.h"
#include "havrel/core/file_util.h"
#include "havrel/imaging/ui/clustercalcservice.h"
#include "havrel/imaging/ui/dialogcnt.h"
#include "havrel/imaging/ui/diffview.h"
#include "havrel/imaging/ui/imgview.h"
#include "havrel/multislice/ui/clstrprcs.h"
#include "havrel/multislice/ui/prptview.h"
#include "havrel/viewer3d/crystal_view_model.h"
#include "havrel/viewer3d/ui/crystalviewdlg.h"
#include "havrel/viewer3d/ui/crystalviewer.h"
#include "havrel/viewer3d/ui/newclusterdialog.h"
#include "havrel/viewer3d/ui/viewer3dservice.h"
#include "recording_message_sink.h"
#include "temp_dir.h"
#include "havrel/core/ui/key_state.h"
#include "havrel/core/ui/save_file_dialog.h"
#include "new_cluster_fixture.h"
#include "run_window_sink.h"

using orvane_test::Messages;

namespace {

using new_cluster_test::Program;

std::string Text(CNewClusterDialog& d, int id) { return d.Field(id)->text().toStdString(); }

} // namespace

TEST(NewClusterDialog, DefaultsAndLimits)
{
    Program p;
    ASSERT_TRUE(p.Made());
    CNewClusterDialog& d = p.Dialog();
    EXPECT_EQ(Text(d, IDC_CLUSTER_RANDOM_COUNT), "180");
    EXPECT_EQ(Text(d, IDC_CLUSTER_PITCH), "2");
    EXPECT_EQ(Text(d, IDC_CLUSTER_LOWER), "0");
    EXPECT_EQ(Text(d, IDC_CLUSTER_UPPER), "0");
    EXPECT_EQ(Text(d, IDC_CLUSTER_DENSITY), "0.95");  // the application's ice values
    EXPECT_EQ(Text(d, IDC_CLUSTER_ELEMENT), "O");
    EXPECT_EQ(Text(d, IDC_CLUSTER_DOSE), "20");       // the application's dose
    EXPECT_TRUE(d.Control(IDC_CLUSTER_STEP_5)->isChecked());
    EXPECT_TRUE(d.Control(IDC_CLUSTER_FORMAT_BMP)->isChecked());
    EXPECT_FALSE(d.Control(IDC_CLUSTER_ICE)->isChecked());
    for (int id : {IDC_CLUSTER_TEM_IMAGING, IDC_CLUSTER_IMAGING_TEST, IDC_CLUSTER_IMAGING_SAVE})
        EXPECT_TRUE(d.Button(id)->isEnabled()) << id;
    // Without a STEM panel the six STEM and CBD buttons stay off.
    for (int id : {IDC_CLUSTER_STEM, IDC_CLUSTER_STEM_CC, IDC_CLUSTER_STEM_FP, IDC_CLUSTER_CBD, IDC_CLUSTER_CBD_CC,
                   IDC_CLUSTER_CBD_FP})
        EXPECT_FALSE(d.Button(id)->isEnabled()) << id;

    struct Case {
        int id;
        const char* text;
        const char* message;
    };
    const Case refused[] = {
        {IDC_CLUSTER_DENSITY, "25", "Enter a number between 0.1 and 20."},
        {IDC_CLUSTER_PITCH, "0.05", "Enter a number between 0.1 and 10000000000."},
        {IDC_CLUSTER_LOWER, "-1", "Enter a number between 0 and 1000000."},
        {IDC_CLUSTER_DOSE, "6e8", "Enter a number between 0 and 500000000."},
        {IDC_CLUSTER_RANDOM_COUNT, "0", "Enter an integer between 1 and 100000000."},
    };
    for (const Case& c : refused) {
        d.UpdateData(false);
        d.Field(c.id)->setText(c.text);
        Messages().Clear();
        EXPECT_FALSE(d.UpdateData(true)) << c.text;
        ASSERT_EQ(Messages().Texts().size(), 1u) << c.text;
        EXPECT_EQ(Messages().Texts()[0], c.message);
        d.Field(c.id)->setText("1");
        ASSERT_TRUE(d.UpdateData(true));
    }
    // The element keeps three characters; the dose is held below the image
    // window's limit (5.24288e8 x 8^2 / 128^2 = 2048000) and made whole.
    d.UpdateData(false);
    d.Field(IDC_CLUSTER_ELEMENT)->setText("Ooxy");
    d.Field(IDC_CLUSTER_DOSE)->setText("3e6");
    d.Limit_Dose();
    EXPECT_EQ(Text(d, IDC_CLUSTER_ELEMENT), "Oox");
    EXPECT_EQ(d.Fields().dose, 2048000.0f);
    // The shot-noise check goes straight into the application.
    d.Control(IDC_CLUSTER_SHOT_NOISE)->click();
    EXPECT_EQ(p.app().shotNoise, 1);
}

TEST(NewClusterDialog, TemImagingMakesAnImageOfTheCutOutAndPutsTheModelBack)
{
    Program p;
    ASSERT_TRUE(p.Made());
    CNewClusterDialog& d = p.Dialog();
    d.Field(IDC_CLUSTER_BFACTOR)->setText("3.5");
    Messages().Clear();
    d.Button(IDC_CLUSTER_TEM_IMAGING)->click();
    EXPECT_TRUE(Messages().Texts().empty()) << Messages().Texts()[0];
    auto* w = dynamic_cast<CPrptView*>(p.run->View().clusterWindows.At(0));
    ASSERT_NE(w, nullptr);
    auto* result = dynamic_cast<CDiffView*>(w->resultView.data());
    ASSERT_NE(result, nullptr);
    CImgView* image = result->ImageView(result->imaging.lastImageSlot);
    ASSERT_NE(image, nullptr);
    ASSERT_NE(image->State(), nullptr);
    // The run computed the cut-out: its cell is the unit, not the crystal's box.
    const ClusterUnit& unit = p.Viewer().Model().m_unit;
    EXPECT_NEAR(w->specimen.box.a, unit.X, 1e-9);
    EXPECT_NEAR(w->specimen.box.c, unit.Z, 1e-9);
    EXPECT_EQ(result->record.sliceIndexA.size(), 28u);  // the depth lists of the 27 cut-out atoms
    // The image records the amorphous values for its side file.
    EXPECT_EQ(image->State()->clusterInfo[5], 3.5f);
    EXPECT_EQ(p.app().iceBFactor, 3.5f);
    p.ExpectModelBack();
    // The cut-out is still shown.
    EXPECT_TRUE(p.Viewer().Model().CutOutShown());
}

TEST(NewClusterDialog, ImagingAndSaveWritesEveryImageWithItsSideFile)
{
    Program p;
    ASSERT_TRUE(p.Made());
    CNewClusterDialog& d = p.Dialog();
    const std::filesystem::path folder = p.run->dir / "series.out";
    std::filesystem::create_directories(folder);
    // Only the file name's own extension is cut: a dot in the folder's name
    // plays no part, the files go into that folder as "img_*".
    SetClusterSeriesChooser([&](QWidget*, int format) {
        EXPECT_EQ(format, 0);
        return (folder / "img.BMP").string();
    });
    d.Control(IDC_CLUSTER_RANDOM)->click();
    d.Field(IDC_CLUSTER_RANDOM_COUNT)->setText("2");
    Messages().Clear();
    d.Button(IDC_CLUSTER_IMAGING_SAVE)->click();
    EXPECT_TRUE(Messages().Texts().empty()) << Messages().Texts()[0];
    std::set<std::string> bmp, txt;
    for (const auto& e : std::filesystem::directory_iterator(p.run->dir.path()))
        EXPECT_EQ(e.path().filename().string().rfind("series_", 0), std::string::npos) << e.path();
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("img_", 0) != 0)
            continue;
        (e.path().extension() == ".BMP" ? bmp : txt).insert(name);
        EXPECT_GT(std::filesystem::file_size(e.path()), 0u) << name;
    }
    ASSERT_EQ(bmp.size(), 2u);
    ASSERT_EQ(txt.size(), 2u);
    EXPECT_EQ(bmp.begin()->substr(0, 14), "img_00000_Amp_");
    EXPECT_EQ(std::next(bmp.begin())->substr(0, 14), "img_00001_Amp_");
    for (const std::string& b : bmp) {
        const std::string side = b.substr(0, b.size() - 4) + ".txt";
        EXPECT_EQ(txt.count(side), 1u) << side;
        EXPECT_NE(b.find("_Dir_"), std::string::npos);
        EXPECT_NE(b.find("_Rot_"), std::string::npos);
        // The side file tells the member's orientation of its name.
        const std::string text = orvane_test::ReadFileBytes(folder / side);
        const size_t at = text.find("Amp -> ");
        ASSERT_NE(at, std::string::npos) << side;
        const double amp = std::stod(b.substr(b.find("_Amp_") + 5));
        EXPECT_NEAR(std::stod(text.substr(at + 7)), amp, 0.011) << side;
        EXPECT_NE(amp, 0.0);
    }
    // One cluster window took the whole series.
    int windows = 0;
    for (int i = 0; i < 10; ++i)
        windows += p.run->View().clusterWindows.At(i) != nullptr;
    EXPECT_EQ(windows, 1);
    EXPECT_EQ(p.run->View().runFlag.load(), 0);

    // Raw float: N x N floats each.
    SetClusterSeriesChooser([&](QWidget*, int format) {
        EXPECT_EQ(format, 1);
        return (p.run->dir / "raw.Raw").string();
    });
    d.Control(IDC_CLUSTER_FORMAT_RAW)->click();
    d.Field(IDC_CLUSTER_RANDOM_COUNT)->setText("1");
    d.Button(IDC_CLUSTER_IMAGING_SAVE)->click();
    int raws = 0;
    for (const auto& e : std::filesystem::directory_iterator(p.run->dir.path()))
        if (e.path().extension() == ".Raw") {
            ++raws;
            const auto size = std::filesystem::file_size(e.path());
            const auto n = static_cast<std::uintmax_t>(p.app().imageWindowSize);
            EXPECT_EQ(size % 4u, 0u);
            EXPECT_GT(size, 0u);
            EXPECT_LE(size, 4u * n * n * 16u);
        }
    EXPECT_EQ(raws, 1);
    // A cancelled save dialog writes nothing and runs nothing.
    SetClusterSeriesChooser([](QWidget*, int) { return std::string(); });
    d.Button(IDC_CLUSTER_IMAGING_SAVE)->click();
    p.ExpectModelBack();
}


// Each member's picture and side file are replaced together: on a full disk
// (or with room for the pictures only) nothing of a member is written, and
// each member's one message names the file that could not be written and
// why.
TEST(NewClusterDialog, ASeriesOnAFullDiskWritesNoSideFileWithoutItsPicture)
{
    Program p;
    ASSERT_TRUE(p.Made());
    CNewClusterDialog& d = p.Dialog();
    const std::filesystem::path folder = p.run->dir / "full";
    std::filesystem::create_directories(folder);
    SetClusterSeriesChooser([&](QWidget*, int) { return (folder / "img.BMP").string(); });
    d.Control(IDC_CLUSTER_RANDOM)->click();
    d.Field(IDC_CLUSTER_RANDOM_COUNT)->setText("2");
    const std::string kept = std::string("\nNo space left on device\n") + kSetKeptMessage;
    struct Case {
        orvane_test::FullFor full;
        const char* first;      // the message's first line
        const char* extension;  // of the file it names
    };
    for (const Case& c : {Case{orvane_test::FullFor::Everything, "Falied to save DIB", ".BMP"},
                          Case{orvane_test::FullFor::SideTexts, "Can't write the File.", ".txt"}}) {
        SCOPED_TRACE(c.extension);
        Messages().Clear();
        orvane_test::WithDiskFull([&] { d.Button(IDC_CLUSTER_IMAGING_SAVE)->click(); }, c.full);
        ASSERT_EQ(Messages().Texts().size(), 2u);
        for (const std::string& m : Messages().Texts()) {
            EXPECT_EQ(m.rfind(std::string(c.first) + "\n" + (folder / "img_").string(), 0), 0u) << m;
            ASSERT_GT(m.size(), kept.size() + 4) << m;
            EXPECT_EQ(m.substr(m.size() - kept.size()), kept) << m;
            EXPECT_EQ(m.substr(m.size() - kept.size() - 4, 4), c.extension) << m;
        }
        EXPECT_TRUE(std::filesystem::is_empty(folder));
        Messages().Clear();
        p.ExpectModelBack();
    }
}

// A saved series asks once, in its save dialog, about the files of its
// numbers that exist (their angles are drawn only as the series runs): No
// writes nothing and runs nothing, Yes runs the series.
TEST(NewClusterDialog, ASavedSeriesAsksOnceAboutTheFilesOfItsNumbers)
{
    Program p;
    ASSERT_TRUE(p.Made());
    CNewClusterDialog& d = p.Dialog();
    const std::filesystem::path folder = p.run->dir / "asked";
    std::filesystem::create_directories(folder);
    const std::filesystem::path mine = folder / "img_00001_Amp_1.00_Dir_2.00_Rot_0.00.txt";
    const std::vector<std::filesystem::path> others{folder / "img_00002_Amp_1.00_Dir_2.00_Rot_0.00.txt",
                                                    folder / "img_notes.txt", folder / "img.txt"};
    orvane_test::WriteFileBytes(mine, "my notes");
    for (const std::filesystem::path& other : others)
        orvane_test::WriteFileBytes(other, "other notes");
    const std::vector<std::string> question{ReplaceFileQuestion(mine.string())};
    SetSaveDialogTyping([&](QWidget*, const std::string&, const std::string&, const std::string&) {
        return (folder / "img.BMP").string();
    });
    auto pictures = [&] {
        int n = 0;
        for (const auto& e : std::filesystem::directory_iterator(folder))
            n += e.path().extension() == ".BMP";
        return n;
    };
    d.Control(IDC_CLUSTER_RANDOM)->click();
    d.Field(IDC_CLUSTER_RANDOM_COUNT)->setText("2");
    Messages().Clear();
    Messages().QueueAnswer(IDNO);
    d.Button(IDC_CLUSTER_IMAGING_SAVE)->click();
    EXPECT_EQ(Messages().Texts(), question);
    EXPECT_EQ(pictures(), 0);
    EXPECT_EQ(orvane_test::ReadFileBytes(mine), "my notes");
    p.ExpectModelBack();

    Messages().Clear();
    Messages().QueueAnswer(IDYES);
    d.Button(IDC_CLUSTER_IMAGING_SAVE)->click();
    SetSaveDialogTyping({});
    EXPECT_EQ(Messages().Texts(), question);
    EXPECT_EQ(pictures(), 2);
    for (const std::filesystem::path& other : others)
        EXPECT_EQ(orvane_test::ReadFileBytes(other), "other notes") << other;
}

TEST(NewClusterDialog, ShiftStopsAStepSeriesAfterTheCurrentImage)
{
    Program p;
    ASSERT_TRUE(p.Made());
    CNewClusterDialog& d = p.Dialog();
    const std::filesystem::path folder = p.run->dir / "steps";
    std::filesystem::create_directories(folder);
    SetClusterSeriesChooser([&](QWidget*, int) { return (folder / "turn.BMP").string(); });
    // Shift is held once the first image is on disk.
    auto written = [&] {
        int n = 0;
        for (const auto& e : std::filesystem::directory_iterator(folder))
            n += e.path().extension() == ".BMP";
        return n;
    };
    SetShiftKeySource([&] { return written() > 0; });
    p.app().abortMode = 1;
    d.Control(IDC_CLUSTER_STEP_10)->click();  // 36 images planned
    d.Button(IDC_CLUSTER_IMAGING_SAVE)->click();
    SetShiftKeySource({});
    EXPECT_EQ(written(), 1);
    // The image written so far keeps its side file.
    int sides = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().extension() == ".txt") {
            ++sides;
            EXPECT_EQ(e.path().filename().string().rfind("turn_00000_Amp_", 0), 0u) << e.path();
        }
    EXPECT_EQ(sides, 1);
    EXPECT_EQ(p.run->View().runFlag.load(), 0);
    p.ExpectModelBack();
}

TEST(NewClusterDialog, ImagingTestShowsTheSeriesInOneWindowWithoutFiles)
{
    Program p;
    ASSERT_TRUE(p.Made());
    CNewClusterDialog& d = p.Dialog();
    SetClusterSeriesChooser([](QWidget*, int) {
        ADD_FAILURE() << "the test series asks for no file";
        return std::string();
    });
    d.Control(IDC_CLUSTER_RANDOM)->click();
    d.Field(IDC_CLUSTER_RANDOM_COUNT)->setText("2");
    const double defocus = p.app().tem.defocus;
    Messages().Clear();
    d.Button(IDC_CLUSTER_IMAGING_TEST)->click();
    EXPECT_TRUE(Messages().Texts().empty()) << Messages().Texts()[0];
    int windows = 0;
    for (int i = 0; i < 10; ++i)
        windows += p.run->View().clusterWindows.At(i) != nullptr;
    EXPECT_EQ(windows, 1);
    EXPECT_EQ(p.app().tem.defocus, defocus);
    EXPECT_EQ(p.run->View().runFlag.load(), 0);
    p.ExpectModelBack();
    EXPECT_TRUE(p.Viewer().Model().CutOutShown());
}

// Pictures of a TEM image of the cut-out under an upper amorphous layer: the
// cluster window, its pattern and its image (written only when
// ORVANE_SHOT_DIR names a folder).
TEST(NewClusterDialog, TemImagingScreenshot)
{
    const char* dir = std::getenv("ORVANE_SHOT_DIR");
    if (!dir)
        GTEST_SKIP() << "ORVANE_SHOT_DIR not set";
    Program p;
    ASSERT_TRUE(p.Made());
    p.Dialog().Field(IDC_CLUSTER_UPPER)->setText("10");
    p.Dialog().Button(IDC_CLUSTER_TEM_IMAGING)->click();
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    auto* w = dynamic_cast<CPrptView*>(p.run->View().clusterWindows.At(0));
    ASSERT_NE(w, nullptr);
    w->grab().save(QString(dir) + "/cluster_window.png");
    auto* result = dynamic_cast<CDiffView*>(w->resultView.data());
    ASSERT_NE(result, nullptr);
    result->grab().save(QString(dir) + "/cluster_pattern.png");
    if (CImgView* image = result->ImageView(result->imaging.lastImageSlot))
        image->grab().save(QString(dir) + "/cluster_image.png");
    p.Viewer().Dialog()->grab().save(QString(dir) + "/viewer_cut_out.png");
}

TEST(NewClusterDialog, TheLowerAmorphousLayerLowersTheFocusOfTheImageAndOfEveryApply)
{
    // The image is formed at the exit face of the lower layer: its focus
    // terms are those of df - t (gradient coefficient (df - t) lambda), on
    // the first image and after an apply of its Image Control panel.
    Program p;
    ASSERT_TRUE(p.Made());
    CNewClusterDialog& d = p.Dialog();
    d.Field(IDC_CLUSTER_LOWER)->setText("50");
    Messages().Clear();
    d.Button(IDC_CLUSTER_TEM_IMAGING)->click();
    p.ExpectNoMessages();
    auto* w = dynamic_cast<CPrptView*>(p.run->View().clusterWindows.At(0));
    ASSERT_NE(w, nullptr);
    auto* result = dynamic_cast<CDiffView*>(w->resultView.data());
    ASSERT_NE(result, nullptr);
    CImgView* image = result->ImageView(result->imaging.lastImageSlot);
    ASSERT_NE(image, nullptr);
    const ImageWindowState* s = image->State();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->clusterInfo[3], 50.0f);
    const double lambda = s->optics.constants.lambda;
    ASSERT_GT(lambda, 0.0);
    EXPECT_NEAR(s->optics.constants.gradCoef[kGradDf], (s->optics.aberr.df - 50.0) * lambda, 1e-9);
    EXPECT_EQ(p.app().amorphousLower, 0.0f);  // the run's value is gone from the application

    image->Show_Image_Control();
    CDialogCnt* panel = image->Panel();
    ASSERT_NE(panel, nullptr);
    QLineEdit* df = panel->Field(1016);
    ASSERT_NE(df, nullptr);
    df->setText("-120");
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(df, &enter);
    EXPECT_EQ(s->optics.aberr.df, -120.0);
    EXPECT_NEAR(s->optics.constants.gradCoef[kGradDf], (-120.0 - 50.0) * lambda, 1e-9);
}

// An element of the layers that is no element symbol ("6") is told of
// before the run shows its progress dialog or its abort box: nothing is
// computed, the earlier cluster windows stay, no window is added, and the
// run's orientation does not stay in the application.
TEST(NewClusterDialog, AnEmbeddingElementThatIsNoSymbolIsRefusedBeforeTheRunShowsItsProgress)
{
    Program p;
    ASSERT_TRUE(p.Made());
    p.app().abortMode = 2;
    CNewClusterDialog& d = p.Dialog();
    d.Button(IDC_CLUSTER_TEM_IMAGING)->click();
    CHavrelView& view = p.run->View();
    QPointer<QWidget> earlier = view.clusterWindows.At(0);
    ASSERT_TRUE(earlier);
    const int open = view.clusterWindows.OpenCount();
    const int windows = static_cast<int>(view.subWindowList().size());

    d.Field(IDC_CLUSTER_UPPER)->setText("5");
    d.Field(IDC_CLUSTER_ELEMENT)->setText("6");
    int checkPoints = 0;
    {
        orvane_test::RunWindowSink sink;
        orvane_test::AtCheckPoints count([&](int) { ++checkPoints; });
        d.Button(IDC_CLUSTER_TEM_IMAGING)->click();
        const std::vector<orvane_test::MessageWithRunWindows> told{{"Undefined atomic element!!"}};
        EXPECT_EQ(sink.shown, told);
    }
    EXPECT_EQ(checkPoints, 0);
    EXPECT_TRUE(earlier);
    EXPECT_EQ(view.clusterWindows.OpenCount(), open);
    EXPECT_EQ(static_cast<int>(view.subWindowList().size()), windows);
    for (float t : p.app().clusterTilt)
        EXPECT_EQ(t, 0.0f);
    EXPECT_FALSE(CRunGuard::Instance().Busy());
    p.ExpectModelBack();
}
