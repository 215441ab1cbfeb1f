// "3D Crystal View": opened by "Crystal 3D Viewing " on the default silicon,
// its texts and buttons, the picture where the atoms project, Quit and
// reopening, the refill after a new structure, and the depth-order lists.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QKeyEvent>
#include <QMessageBox>
#include <QProgressBar>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "havrel/core/leading_number.h"
#include "havrel/viewer3d/crystal_view_model.h"
#include "havrel/viewer3d/ui/crystalpicture.h"
#include "havrel/viewer3d/ui/crystalviewdlg.h"
#include "havrel/viewer3d/ui/crystalviewer.h"
#include "havrel/viewer3d/ui/newclusterdialog.h"
#include "havrel/viewer3d/ui/newunitdlg.h"
#include "havrel/core/ui/save_file_dialog.h"
#include "havrel/core/ui/savecrystaltext.h"
#include "havrel/core/crystal_text.h"
#include "havrel/core/file_util.h"
#include "havrel/core/ui/prgrsdialog.h"
#include "havrel/core/ui/runguard.h"
#include "havrel/viewer3d/supercell_file.h"
#include "havrel/viewer3d/ui/viewer3dservice.h"
#include "allocation_limit.h"
#include "recording_message_sink.h"
#include "run_check_points.h"
#include "temp_dir.h"
#include "tests/core/ui/program_fixture.h"
#include "tests/core/ui/save_question.h"

using orvane_test::Messages;

namespace {

ProgramOptions WithViewer(CViewer3dService& service)
{
    ProgramOptions o;
    o.services.viewer3d = &service;
    return o;
}

struct Viewer {
    CViewer3dService service;
    StartedProgram run{WithViewer(service)};
    Viewer()
    {
        // The viewer writes its Mag and Size into the structure file when it
        // closes: a copy, so the shipped file stays as it is.
        CHavrelApp& app = run.app;
        std::filesystem::copy_file(std::filesystem::path(app.crystalFolder) / app.currentFile,
                                   run.dir.path() / app.currentFile);
        app.crystalFolder = run.dir.path().string() + "/";
    }
    CCrystalViewer& Service() { return *dynamic_cast<CCrystalViewer*>(run.View().GetCrystalView()); }
    CCrystalViewDlg* Dialog() { return Service().Dialog(); }
    CrystalViewModel& Model() { return Service().Model(); }
    QString Text(int id) { return Dialog()->Field(id)->text(); }
    void Type(int id, const char* text) { Dialog()->Field(id)->setText(text); }
    void Click(int id) { Dialog()->Button(id)->click(); }
};

bool IsGrey(QRgb c) { return qRed(c) == qGreen(c) && qGreen(c) == qBlue(c); }

} // namespace

TEST(CrystalViewDialog, OpensOnTheDefaultSilicon)
{
    Viewer v;
    ASSERT_EQ(v.run.app.currentFile, "Si.txt");
    ASSERT_NE(v.run.View().GetCrystalView(), nullptr);
    EXPECT_EQ(v.run.View().GetCrystalView()->ViewerWindow(), nullptr);
    v.run.View().OnCrystal3DView();
    CCrystalViewDlg* d = v.Dialog();
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(v.run.View().GetCrystalView()->ViewerWindow(), d);
    EXPECT_EQ(d->windowTitle(), "3D Crystal View");
    EXPECT_TRUE(Messages().Texts().empty());
    // Without a "3D Viewer" section: Mag 0.3 and Size 3.
    EXPECT_EQ(v.Text(IDC_V3D_MAG), "0.3");
    EXPECT_EQ(v.Text(IDC_V3D_SIZE), "3");
    EXPECT_EQ(v.Model().m_spriteSize, 12);
    EXPECT_EQ(d->Button(IDC_V3D_SELECT1)->text(), "Select 1");
    EXPECT_EQ(d->Button(IDC_V3D_SELECT2)->text(), "Select 2");
    EXPECT_FALSE(d->Button(IDC_V3D_EDIT1)->isEnabled());
    // Silicon's 8 positions and their 10 boundary images.
    EXPECT_EQ(v.Model().DrawCount(), 18);
    EXPECT_EQ(v.Model().m_sphere, 1);
    // A second command leaves the open window as it is.
    v.run.View().OnCrystal3DView();
    EXPECT_EQ(v.Dialog(), d);
    // Every caption the dialog shows.
    const auto buttons = d->findChildren<QPushButton*>();
    for (const char* caption : {"Super Cell:  Save", "Cluster: Save or Imaging ", "Quit", "Select Origin", "Reset",
                                "Check", "Draw", "Edit"})
        EXPECT_TRUE(std::any_of(buttons.begin(), buttons.end(), [&](QPushButton* b) { return b->text() == caption; }))
            << caption;
    for (const char* caption : {"Unit cell", "a_b_c", "Rotation", " Sphere", "CRYSTAL"}) {
        const auto boxes = d->findChildren<QCheckBox*>();
        EXPECT_TRUE(std::any_of(boxes.begin(), boxes.end(), [&](QCheckBox* b) { return b->text() == caption; }))
            << caption;
    }
}

TEST(CrystalViewDialog, DirectionAndAngleControls)
{
    Viewer v;
    v.run.View().OnCrystal3DView();
    ASSERT_NE(v.Dialog(), nullptr) << "the 3-D view did not open; the program said " << orvane_test::SaidSoFar();
    v.Type(IDC_V3D_U, "1");
    v.Type(IDC_V3D_V, "1");
    v.Type(IDC_V3D_W, "1");
    v.Click(IDC_V3D_UVW_DRAW);
    EXPECT_EQ(v.Text(IDC_V3D_AMP), "54.74");
    EXPECT_EQ(v.Text(IDC_V3D_DIR), "225.00");
    v.Click(IDC_V3D_POLAR_DRAW);
    EXPECT_EQ(v.Text(IDC_V3D_U), "1.0000");
    EXPECT_EQ(v.Text(IDC_V3D_V), "1.0000");
    EXPECT_EQ(v.Text(IDC_V3D_W), "0.9998");
    // Enter in Rot draws by the angles and wraps the rotation.
    v.Type(IDC_V3D_ROT, "-30");
    emit v.Dialog()->Field(IDC_V3D_ROT)->returnPressed();
    EXPECT_EQ(v.Text(IDC_V3D_ROT), "330.00");
    // Reset: [0 0 1], Rot 0.
    v.Click(IDC_V3D_UVW_RESET);
    EXPECT_EQ(v.Text(IDC_V3D_U), "0.0");
    EXPECT_EQ(v.Text(IDC_V3D_V), "0.0");
    EXPECT_EQ(v.Text(IDC_V3D_W), "1.0");
    EXPECT_EQ(v.Text(IDC_V3D_ROT), "0.0");
    EXPECT_EQ(v.Text(IDC_V3D_AMP), "0.00");
    EXPECT_NEAR(v.Model().m_tilt, 0.0, 1e-12);
    // Check turns Rot so that the longest projected axis lies along x.
    v.Type(IDC_V3D_ROT, "30");
    v.Click(IDC_V3D_POLAR_DRAW);
    v.Click(IDC_V3D_CHECK);
    EXPECT_EQ(v.Text(IDC_V3D_ROT), "0.00");
    // The atom read-out: both atoms default to the first position (0 0 0),
    // (-2.715, -2.715) A from the centre, shown for the Rot of the last
    // Draw (30): x = -2.715 cos 30 + 2.715 sin 30.
    EXPECT_EQ(v.Dialog()->StaticText(IDC_V3D_PROJECTED)->text(), "0.000");
    EXPECT_EQ(v.Dialog()->StaticText(IDC_V3D_ATOM1_X)->text(), "-0.994");
    EXPECT_EQ(v.Dialog()->StaticText(IDC_V3D_ATOM1_Z)->text(), "-2.715");
}

TEST(CrystalViewDialog, PictureShowsTheAtomsWhereTheyProject)
{
    Viewer v;
    v.run.View().OnCrystal3DView();
    CCrystalViewDlg* d = v.Dialog();
    ASSERT_NE(d, nullptr) << "the 3-D view did not open; the program said " << orvane_test::SaidSoFar();
    v.Type(IDC_V3D_SIZE, "4");
    v.Click(IDC_V3D_POLAR_DRAW);
    const QImage img = d->RenderScene();
    const int W = img.width(), H = img.height();
    const double S = static_cast<int>(0.3 * H);
    // Along [0 0 1] the atom columns of silicon project onto quarter points
    // of the 5.43 A square; screen y points up (the picture is flipped).
    auto at = [&](double fx, double fy) {
        const int x = W / 2 + static_cast<int>(S * (fx - 0.5));
        const int y = H - 1 - (H / 2 + static_cast<int>(S * (fy - 0.5)));
        return img.pixel(x, y);
    };
    for (const auto& p : {std::pair{0.25, 0.25}, std::pair{0.75, 0.75}, std::pair{0.25, 0.75}, std::pair{0.5, 0.5},
                          std::pair{0.75, 0.25}}) {
        const QRgb c = at(p.first, p.second);
        EXPECT_TRUE(IsGrey(c) && qRed(c) > 60) << p.first << " " << p.second << " " << std::hex << c;
    }
    // Empty places between the columns stay black.
    for (const auto& p : {std::pair{0.375, 0.125}, std::pair{0.625, 0.375}, std::pair{0.125, 0.375}})
        EXPECT_EQ(at(p.first, p.second), qRgb(0, 0, 0)) << p.first << " " << p.second;
    // The a axis (olive) runs along the bottom edge of the cell.
    EXPECT_EQ(at(0.375, 0.0), qRgb(165, 165, 32));

    // Sphere off: white discs with a blue rim.
    d->Control(IDC_V3D_SPHERE)->click();
    v.Click(IDC_V3D_POLAR_DRAW);
    const QImage flat = d->RenderScene();
    const int cx = W / 2 + static_cast<int>(S * -0.25), cy = H - 1 - (H / 2 + static_cast<int>(S * -0.25));
    EXPECT_EQ(flat.pixel(cx, cy), qRgb(255, 255, 255));
    bool blue = false;
    for (int dx = -12; dx <= 12; ++dx)
        blue = blue || flat.pixel(cx + dx, cy) == qRgb(0, 0, 255);
    EXPECT_TRUE(blue);

    // The picture control paints the same scene.
    const QImage shown = d->Picture()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shown.size(), img.size());
    EXPECT_EQ(shown.pixel(cx, cy), qRgb(255, 255, 255));
    EXPECT_EQ(shown, flat.convertToFormat(QImage::Format_RGB32));
}

TEST(CrystalViewDialog, QuitKeepsMagAndSizeAndReopensInTheSameOrientation)
{
    Viewer v;
    v.run.View().OnCrystal3DView();
    ASSERT_NE(v.Dialog(), nullptr) << "the 3-D view did not open; the program said " << orvane_test::SaidSoFar();
    v.Type(IDC_V3D_MAG, "0.5");
    v.Type(IDC_V3D_SIZE, "6");
    v.Type(IDC_V3D_AMP, "10");
    v.Click(IDC_V3D_POLAR_DRAW);
    v.Click(IDC_V3D_QUIT);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(v.Dialog(), nullptr);
    EXPECT_EQ(v.run.app.viewerMagText, "0.5");
    EXPECT_EQ(v.run.app.viewerSizeText, "6");
    // The structure file (the copy) got its "3D Viewer" section.
    std::ifstream f(v.run.dir.path() / "Si.txt");
    std::stringstream text;
    text << f.rdbuf();
    EXPECT_NE(text.str().find("3D Viewer"), std::string::npos);
    v.run.View().OnCrystal3DView();
    ASSERT_NE(v.Dialog(), nullptr);
    EXPECT_EQ(v.Text(IDC_V3D_MAG), "0.5");
    EXPECT_EQ(v.Text(IDC_V3D_SIZE), "6");
    EXPECT_EQ(v.Text(IDC_V3D_AMP), "10");
    EXPECT_EQ(v.Model().DrawCount(), 18);
}

TEST(CrystalViewDialog, StructureOpenedRefillsAlongZ)
{
    Viewer v;
    v.run.View().OnCrystal3DView();
    ASSERT_NE(v.Dialog(), nullptr) << "the 3-D view did not open; the program said " << orvane_test::SaidSoFar();
    v.Type(IDC_V3D_AMP, "20");
    v.Click(IDC_V3D_POLAR_DRAW);
    // A cluster of three atoms replaces the model.
    CHavrelApp& app = v.run.app;
    app.FreeAtomSites();
    app.FreeElements();
    app.NewElm(1);
    app.elementCount = 1;
    SetElementName(app.elements[0], "O");
    app.NewAtmCd(1, 3);
    app.elements[0].siteCount = 3;
    app.elements[0].sites[0] = {0.5f, 0.5f, 0.2f};
    app.elements[0].sites[1] = {0.5f, 0.5f, 0.8f};
    app.elements[0].sites[2] = {0.2f, 0.5f, 0.5f};
    app.clusterFlag = 1;
    app.viewerMagText.clear();
    v.run.View().GetCrystalView()->OnStructureOpened();
    EXPECT_EQ(v.Model().DrawCount(), 3);
    EXPECT_EQ(v.Text(IDC_V3D_AMP), "0.00");
    EXPECT_EQ(v.Text(IDC_V3D_W), "1");

    // Depth order for a cluster run: deepest first, one spare entry.
    ASSERT_TRUE(v.run.View().GetCrystalView()->FillDepthOrderLists());
    const auto& lists = v.run.View().DepthOrderLists;
    ASSERT_EQ(lists[0].size(), 4u);
    EXPECT_EQ(lists[1][0], 1);
    EXPECT_EQ(lists[1][1], 2);
    EXPECT_EQ(lists[1][2], 0);
    // Paging to the first slice (one atom) hides the other two.
    v.run.View().GetCrystalView()->MarkSliceAtoms(1, lists[0], lists[1]);
    int shown = 0;
    for (const AtomDrawRecord& r : v.Model().m_draw)
        shown += r.flag == 0;
    EXPECT_EQ(shown, 1);
    v.run.View().GetCrystalView()->ClusterRunEnded();
    EXPECT_TRUE(v.run.View().DepthOrderLists[0].empty());
}

TEST(CrystalViewDialog, HeavyModelsAskFirst)
{
    Viewer v;
    CHavrelApp& app = v.run.app;
    auto fill = [&app](int n) {
        app.FreeAtomSites();
        app.FreeElements();
        app.NewElm(1);
        app.elementCount = 1;
        SetElementName(app.elements[0], "C");
        app.NewAtmCd(1, n);
        app.elements[0].siteCount = n;
        for (int i = 0; i < n; ++i)
            app.elements[0].sites[i] = {0.1f + 0.8f * (i % 100) / 100.0f, 0.1f + 0.8f * ((i / 100) % 100) / 100.0f,
                                        0.1f + 0.8f * (i / 10000) / 10.0f};
        app.clusterFlag = 1;
    };
    fill(20000);
    Messages().QueueAnswer(IDCANCEL);
    v.run.View().OnCrystal3DView();
    ASSERT_EQ(Messages().Texts().size(), 1u);
    EXPECT_EQ(Messages().Texts()[0], "This may cause some heavy job.. continue ?");
    EXPECT_EQ(v.Dialog(), nullptr);
    Messages().Clear();
    fill(8000);
    v.run.View().OnCrystal3DView();
    EXPECT_TRUE(Messages().Texts().empty());
    ASSERT_NE(v.Dialog(), nullptr);
    EXPECT_EQ(v.Model().m_sphere, 0);
    EXPECT_FALSE(v.Dialog()->Control(IDC_V3D_SPHERE)->isChecked());
}

namespace {

void Mouse(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButton button)
{
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent e(type, QPointF(at), QPointF(w->mapToGlobal(at)), type == QEvent::MouseMove ? Qt::NoButton : button,
                  buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

} // namespace

TEST(CrystalViewDialog, PickingAndDraggingWithTheMouse)
{
    Viewer v;
    v.run.View().OnCrystal3DView();
    CCrystalViewDlg* d = v.Dialog();
    ASSERT_NE(d, nullptr) << "the 3-D view did not open; the program said " << orvane_test::SaidSoFar();
    QWidget* pic = d->Picture();
    const int H = pic->height(), W = pic->width();
    const int S = static_cast<int>(0.3 * H);
    // The atom column at (0.75, 0.25) of the [0 0 1] view.
    const QPoint atom(W / 2 + static_cast<int>(S * 0.25), H / 2 + static_cast<int>(S * 0.25));
    v.Click(IDC_V3D_SELECT1);
    EXPECT_EQ(d->Button(IDC_V3D_SELECT1)->text(), "NULL");
    // A miss leaves the pick pending.
    Mouse(pic, QEvent::MouseButtonPress, QPoint(5, 5), Qt::LeftButton);
    Mouse(pic, QEvent::MouseButtonRelease, QPoint(5, 5), Qt::LeftButton);
    EXPECT_EQ(v.Model().m_pickMode, 7);
    Mouse(pic, QEvent::MouseButtonPress, atom, Qt::LeftButton);
    Mouse(pic, QEvent::MouseButtonRelease, atom, Qt::LeftButton);
    EXPECT_EQ(v.Model().m_pickMode, 0);
    EXPECT_EQ(d->Button(IDC_V3D_SELECT1)->text(), "Si");
    EXPECT_TRUE(d->Button(IDC_V3D_EDIT1)->isEnabled());
    // The picked atom of the column is the one nearest the viewer, at
    // z = +0.25 of the cell: (0.75, 0.25, 0.75).
    EXPECT_EQ(d->StaticText(IDC_V3D_ATOM1_X)->text(), "1.357");
    EXPECT_EQ(d->StaticText(IDC_V3D_ATOM1_Y)->text(), "-1.357");
    EXPECT_EQ(d->StaticText(IDC_V3D_ATOM1_Z)->text(), "1.357");
    // Its disc has a red rim in the picture.
    const QImage img = d->RenderScene();
    bool red = false;
    for (int dx = -12; dx <= 12; ++dx)
        red = red || img.pixel(atom.x() + dx, atom.y()) == qRgb(255, 0, 0);
    EXPECT_TRUE(red);

    // A right drag of 30 pixels upwards turns the view by 30 degrees.
    const QPoint from(W / 2, H / 2);
    Mouse(pic, QEvent::MouseButtonPress, from, Qt::RightButton);
    Mouse(pic, QEvent::MouseMove, from - QPoint(0, 30), Qt::RightButton);
    Mouse(pic, QEvent::MouseButtonRelease, from - QPoint(0, 30), Qt::RightButton);
    EXPECT_EQ(v.Text(IDC_V3D_ROT), "30.00");
    // A left drag of 40 pixels to the right tilts it by 40 degrees.
    Mouse(pic, QEvent::MouseButtonPress, from, Qt::LeftButton);
    Mouse(pic, QEvent::MouseMove, from + QPoint(40, 0), Qt::LeftButton);
    Mouse(pic, QEvent::MouseButtonRelease, from + QPoint(40, 0), Qt::LeftButton);
    EXPECT_EQ(v.Text(IDC_V3D_AMP), "40.00");
    EXPECT_EQ(v.Model().m_leftDrag, 0);
}

TEST(CrystalViewDialog, ScanAreaBoxIsDrawnUntilTakenOff)
{
    Viewer v;
    v.run.View().OnCrystal3DView();
    CCrystalViewDlg* d = v.Dialog();
    ASSERT_NE(d, nullptr) << "the 3-D view did not open; the program said " << orvane_test::SaidSoFar();
    auto teal = [&] {
        const QImage img = d->RenderScene();
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                n += img.pixel(x, y) == qRgb(0, 128, 128);
        return n;
    };
    EXPECT_EQ(teal(), 0);
    // A 2 x 2 A box about the cell centre, seen along [0 0 1]: a square of
    // 2 / 5.43 of the cell's side.
    v.run.View().GetCrystalView()->ShowScanArea(-1.0, -1.0, 2.0, 2.0);
    EXPECT_EQ(v.Model().m_boxShown, 1);
    const int n = teal();
    const int side = static_cast<int>(0.3 * d->Picture()->height() * 2.0 / 5.43);
    EXPECT_GE(n, 3 * side);
    EXPECT_LE(n, 4 * side + 8);
    v.run.View().GetCrystalView()->HideScanArea();
    EXPECT_EQ(teal(), 0);
    // Opening a structure file takes it off too.
    v.run.View().GetCrystalView()->ShowScanArea(-1.0, -1.0, 2.0, 2.0);
    v.run.View().GetCrystalView()->OnStructureOpened();
    EXPECT_EQ(v.Model().m_boxShown, 0);
}

TEST(CrystalViewDialog, SuperCellFromTwoPickedAtoms)
{
    Viewer v;
    v.run.View().OnCrystal3DView();
    CCrystalViewDlg* d = v.Dialog();
    ASSERT_NE(d, nullptr) << "the 3-D view did not open; the program said " << orvane_test::SaidSoFar();
    QWidget* pic = d->Picture();
    const int H = pic->height(), W = pic->width();
    const int S = static_cast<int>(0.3 * H);
    auto at = [&](double fx, double fy) {
        return QPoint(W / 2 + static_cast<int>(S * (fx - 0.5)), H / 2 - static_cast<int>(S * (fy - 0.5)));
    };
    v.Click(IDC_V3D_SUPERCELL_SAVE);
    CNewUnitDlg* unit = d->UnitDialog();
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(unit->windowTitle(), "New Unit cell X  x Y x Z");
    // A second press makes no second window.
    v.Click(IDC_V3D_SUPERCELL_SAVE);
    EXPECT_EQ(d->UnitDialog(), unit);
    // Two atoms on a horizontal line, 2.715 A apart: X takes the distance.
    v.Click(IDC_V3D_SELECT1);
    Mouse(pic, QEvent::MouseButtonPress, at(0.25, 0.25), Qt::LeftButton);
    Mouse(pic, QEvent::MouseButtonRelease, at(0.25, 0.25), Qt::LeftButton);
    v.Click(IDC_V3D_SELECT2);
    Mouse(pic, QEvent::MouseButtonPress, at(0.75, 0.25), Qt::LeftButton);
    Mouse(pic, QEvent::MouseButtonRelease, at(0.75, 0.25), Qt::LeftButton);
    EXPECT_EQ(d->StaticText(IDC_V3D_PROJECTED)->text(), "2.715");
    EXPECT_EQ(unit->Field(IDC_UNIT_X)->text(), "2.715");
    EXPECT_EQ(unit->Fields().nx, 10); // size S: (int)(25 / 2.715) + 1
    // One cell deep.
    unit->Field(IDC_UNIT_Z)->setText("5.43");
    // Save writes the block where the chooser says.
    const std::filesystem::path out = v.run.dir.path() / "super.txt";
    SetCrystalSaveChooser([&](QWidget*, const std::string&, const std::string&) { return out.string(); });
    unit->Button(IDC_UNIT_SAVE)->click();
    SetCrystalSaveChooser({});
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(d->UnitDialog(), nullptr);
    std::ifstream f(out);
    std::stringstream text;
    text << f.rdbuf();
    EXPECT_EQ(text.str().rfind("6\r\np1\r\n2\r\na=27.15000\r\n", 0), 0u) << text.str().substr(0, 60);
    EXPECT_NE(text.str().find("Cluster\r\nunit X (in A) = 2.7150\r\n"), std::string::npos);
    EXPECT_TRUE(Messages().Texts().empty());
}

namespace {

// Key presses as typed, one character at a time.
void TypeKeys(QWidget* w, const QString& text)
{
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &release);
    }
}

void PressReturn(QWidget* w)
{
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
}

} // namespace

TEST(CrystalViewDialog, UnitCellCountsAreCheckedOnceEnteredNotWhileTyped)
{
    Viewer v;
    v.run.View().OnCrystal3DView();
    CCrystalViewDlg* d = v.Dialog();
    ASSERT_NE(d, nullptr) << "the 3-D view did not open; the program said " << orvane_test::SaidSoFar();
    v.Click(IDC_V3D_SUPERCELL_SAVE);
    CNewUnitDlg* unit = d->UnitDialog();
    ASSERT_NE(unit, nullptr);
    unit->show();
    unit->Field(IDC_UNIT_X)->setText("2.5");
    QLineEdit* nx = unit->Field(IDC_UNIT_NX);
    nx->setFocus();
    nx->clear();
    Messages().Clear();
    // Half typed: nothing is said, every key reaches the field.
    TypeKeys(nx, "3.");
    EXPECT_TRUE(Messages().Texts().empty());
    EXPECT_EQ(nx->text(), "3.");
    PressReturn(nx);
    EXPECT_EQ(Messages().Texts(), (std::vector<std::string>{"Enter an integer."}));
    // Mended and entered: the total follows.
    Messages().Clear();
    nx->clear();
    TypeKeys(nx, "4");
    PressReturn(nx);
    EXPECT_TRUE(Messages().Texts().empty());
    EXPECT_EQ(unit->Fields().nx, 4);
    EXPECT_EQ(unit->StaticText(IDC_UNIT_X_TOTAL)->text(), "10.0");
}

TEST(CrystalViewDialog, ClusterCutOutSavedAndTheCrystalBack)
{
    Viewer v;
    v.run.View().OnCrystal3DView();
    CCrystalViewDlg* d = v.Dialog();
    ASSERT_NE(d, nullptr) << "the 3-D view did not open; the program said " << orvane_test::SaidSoFar();
    v.Type(IDC_V3D_AMP, "30");
    v.Type(IDC_V3D_DIR, "45");
    v.Click(IDC_V3D_POLAR_DRAW);
    v.Click(IDC_V3D_CLUSTER_SAVE);
    CNewClusterDialog* c = d->ClusterDialog();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(v.run.View().GetCrystalView()->NewClusterWindow(), c);
    EXPECT_EQ(c->windowTitle(), "New Cluster X Y Z");
    // The cut-out is shown along its own c axis.
    EXPECT_TRUE(v.Model().CutOutShown());
    EXPECT_EQ(v.Text(IDC_V3D_AMP), "0.00");
    EXPECT_EQ(v.Model().DrawCount(), 18);
    EXPECT_EQ(c->Field(IDC_CLUSTER_X)->text().toDouble(), v.Model().m_unit.X);
    // A typed X of 1000 A is brought down to 20 times the atoms' extent.
    c->Field(IDC_CLUSTER_X)->setText("1000");
    v.Model().m_unit.typedSizes = 1;
    c->Button(IDC_CLUSTER_REUNIT)->click();
    EXPECT_DOUBLE_EQ(v.Model().m_unit.X, 20.0 * v.Model().m_unit.minExtent[0]);
    EXPECT_EQ(c->Field(IDC_CLUSTER_X)->text().toDouble(), v.Model().m_unit.X);
    // Save Cluster writes the file and gives the crystal back at 30 degrees.
    const std::filesystem::path out = v.run.dir.path() / "cluster.txt";
    SetCrystalSaveChooser([&](QWidget*, const std::string&, const std::string&) { return out.string(); });
    c->Button(IDC_CLUSTER_SAVE)->click();
    SetCrystalSaveChooser({});
    EXPECT_EQ(d->ClusterDialog(), nullptr);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(v.Model().CutOutShown());
    EXPECT_NEAR(LeadingDouble(v.Text(IDC_V3D_AMP).toStdString()), 30.0, 0.01);
    EXPECT_DOUBLE_EQ(v.Model().m_cell.a, 5.43);
    std::ifstream f(out);
    std::stringstream text;
    text << f.rdbuf();
    EXPECT_EQ(text.str().rfind("6\r\np1\r\n2\r\na=", 0), 0u);
    EXPECT_NE(text.str().find("NO of atomic sites: 14\r\n"), std::string::npos);
    EXPECT_TRUE(Messages().Texts().empty());
}

// A block beyond what a structure file holds is refused with the message
// and nothing written; a name without an extension is saved as ".txt", the
// extension the Open dialog lists.
TEST(CrystalViewDialog, SuperCellSaveRefusesTooLargeABlockAndNamesTheFileTxt)
{
    Viewer v;
    v.run.View().OnCrystal3DView();
    CCrystalViewDlg* d = v.Dialog();
    ASSERT_NE(d, nullptr) << "the 3-D view did not open; the program said " << orvane_test::SaidSoFar();
    const std::filesystem::path base = v.run.dir.path() / "block";
    const std::filesystem::path written = v.run.dir.path() / "block.txt";
    SetCrystalSaveChooser([&](QWidget*, const std::string&, const std::string&) { return base.string(); });

    v.Click(IDC_V3D_SUPERCELL_SAVE);
    CNewUnitDlg* unit = d->UnitDialog();
    ASSERT_NE(unit, nullptr);
    // The largest block inside the dialog's ranges.
    unit->Field(IDC_UNIT_X)->setText("1000");
    unit->Field(IDC_UNIT_Y)->setText("1000");
    unit->Field(IDC_UNIT_NX)->setText("10");
    unit->Field(IDC_UNIT_NY)->setText("10");
    unit->Field(IDC_UNIT_Z)->setText("2000");
    Messages().Clear();
    unit->Button(IDC_UNIT_SAVE)->click();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{kSupercellTooLarge});
    EXPECT_FALSE(std::filesystem::exists(base));
    EXPECT_FALSE(std::filesystem::exists(written));

    // One cell: written, under the name with ".txt".
    if (!d->UnitDialog())
        v.Click(IDC_V3D_SUPERCELL_SAVE);
    unit = d->UnitDialog();
    ASSERT_NE(unit, nullptr);
    for (int id : {IDC_UNIT_X, IDC_UNIT_Y, IDC_UNIT_Z})
        unit->Field(id)->setText("5.43");
    unit->Field(IDC_UNIT_NX)->setText("1");
    unit->Field(IDC_UNIT_NY)->setText("1");
    Messages().Clear();
    unit->Button(IDC_UNIT_SAVE)->click();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    SetCrystalSaveChooser({});
    EXPECT_TRUE(Messages().Texts().empty());
    EXPECT_FALSE(std::filesystem::exists(base));
    std::ifstream f(written);
    std::stringstream text;
    text << f.rdbuf();
    EXPECT_EQ(text.str().rfind("6\r\np1\r\n2\r\na=5.43000\r\n", 0), 0u) << text.str().substr(0, 60);
}

// The supercell and cluster saves, the name chosen with another extension:
// the file is written as ".txt" and, when a file of that name exists, the
// question is about it; No leaves it byte for byte, Yes replaces it.
TEST(CrystalViewDialog, SupercellAndClusterSavesAskAboutTheFileTheyWrite)
{
    Viewer v;
    v.run.View().OnCrystal3DView();
    CCrystalViewDlg* d = v.Dialog();
    ASSERT_NE(d, nullptr) << "the 3-D view did not open; the program said " << orvane_test::SaidSoFar();
    const std::filesystem::path chosen = v.run.dir.path() / "block.xyz";
    const std::filesystem::path written = v.run.dir.path() / "block.xyz.txt";
    SetCrystalSaveChooser([&](QWidget*, const std::string&, const std::string&) { return chosen.string(); });
    orvane_test::ExpectAskedAboutTheFileWritten(chosen, written, [&] {
        if (!d->UnitDialog())
            v.Click(IDC_V3D_SUPERCELL_SAVE);
        CNewUnitDlg* unit = d->UnitDialog();
        ASSERT_NE(unit, nullptr);
        for (int id : {IDC_UNIT_X, IDC_UNIT_Y, IDC_UNIT_Z})
            unit->Field(id)->setText("5.43");
        unit->Field(IDC_UNIT_NX)->setText("1");
        unit->Field(IDC_UNIT_NY)->setText("1");
        unit->Button(IDC_UNIT_SAVE)->click();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    });
    EXPECT_EQ(orvane_test::ReadFileBytes(written).rfind("6\r\np1\r\n", 0), 0u);
    orvane_test::ExpectAskedAboutTheFileWritten(chosen, written, [&] {
        if (!d->ClusterDialog())
            v.Click(IDC_V3D_CLUSTER_SAVE);
        CNewClusterDialog* c = d->ClusterDialog();
        ASSERT_NE(c, nullptr);
        c->Button(IDC_CLUSTER_SAVE)->click();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    });
    EXPECT_EQ(orvane_test::ReadFileBytes(written).rfind("6\r\np1\r\n", 0), 0u);
    SetCrystalSaveChooser({});
}

// A block a structure file may hold but the memory left cannot: said to be
// a lack of memory, not too many atoms; nothing written.
TEST(CrystalViewDialog, SuperCellSaveBeyondTheMemoryLeftSaysSo)
{
    Viewer v;
    v.run.View().OnCrystal3DView();
    CCrystalViewDlg* d = v.Dialog();
    ASSERT_NE(d, nullptr) << "the 3-D view did not open; the program said " << orvane_test::SaidSoFar();
    const std::filesystem::path out = v.run.dir.path() / "block.txt";
    SetCrystalSaveChooser([&](QWidget*, const std::string&, const std::string&) { return out.string(); });
    v.Click(IDC_V3D_SUPERCELL_SAVE);
    CNewUnitDlg* unit = d->UnitDialog();
    ASSERT_NE(unit, nullptr);
    // About 400,000 silicon atoms: within what a structure file holds.
    for (int id : {IDC_UNIT_X, IDC_UNIT_Y, IDC_UNIT_Z})
        unit->Field(id)->setText("200");
    unit->Field(IDC_UNIT_NX)->setText("1");
    unit->Field(IDC_UNIT_NY)->setText("1");
    Messages().Clear();
    {
        const orvane_test::AllocationLimit limit(4u << 20);
        unit->Button(IDC_UNIT_SAVE)->click();
        EXPECT_GT(orvane_test::AllocationLimit::Refused(), 0);
    }
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    SetCrystalSaveChooser({});
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{kNoMemoryMessage});
    EXPECT_FALSE(std::filesystem::exists(out));
}

namespace {

// Whether the run guard held and a progress dialog showed when a save's
// temporary had been written (its last step before the file is replaced).
struct WrittenInRun {
    static bool busy, progress;
    static int seen;
    WrittenInRun()
    {
        busy = progress = false;
        seen = 0;
        AtomicWriteCalls calls;
        calls.afterStep = [](AtomicWriteStep step, std::size_t) {
            if (step != AtomicWriteStep::TemporaryWritten)
                return;
            ++seen;
            busy = CRunGuard::Instance().Busy();
            progress = orvane_test::ShownProgress() != nullptr;
        };
        SetAtomicWriteCallsForTest(calls);
    }
    ~WrittenInRun() { SetAtomicWriteCallsForTest({}); }
};
bool WrittenInRun::busy = false, WrittenInRun::progress = false;
int WrittenInRun::seen = 0;

int BarPosition()
{
    CPrgrsDialog* d = orvane_test::ShownProgress();
    QProgressBar* bar = d ? d->findChild<QProgressBar*>() : nullptr;
    return bar ? bar->value() : -1;
}

} // namespace

// The supercell and the cut-out cluster are written inside their runs: the
// guard holds and the progress shows until the file is in place.
TEST(CrystalViewDialog, SupercellAndClusterFilesAreWrittenInsideTheirRuns)
{
    Viewer v;
    v.run.View().OnCrystal3DView();
    CCrystalViewDlg* d = v.Dialog();
    ASSERT_NE(d, nullptr) << "the 3-D view did not open; the program said " << orvane_test::SaidSoFar();
    const std::filesystem::path out = v.run.dir.path() / "written.txt";
    SetCrystalSaveChooser([&](QWidget*, const std::string&, const std::string&) { return out.string(); });
    {
        WrittenInRun watch;
        v.Click(IDC_V3D_SUPERCELL_SAVE);
        CNewUnitDlg* unit = d->UnitDialog();
        ASSERT_NE(unit, nullptr);
        for (int id : {IDC_UNIT_X, IDC_UNIT_Y, IDC_UNIT_Z})
            unit->Field(id)->setText("5.43");
        unit->Button(IDC_UNIT_SAVE)->click();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(WrittenInRun::seen, 1);
        EXPECT_TRUE(WrittenInRun::busy);
        EXPECT_TRUE(WrittenInRun::progress);
    }
    EXPECT_EQ(orvane_test::ReadFileBytes(out).rfind("6\r\np1\r\n", 0), 0u);
    std::filesystem::remove(out);
    {
        WrittenInRun watch;
        v.Click(IDC_V3D_CLUSTER_SAVE);
        CNewClusterDialog* c = d->ClusterDialog();
        ASSERT_NE(c, nullptr);
        c->Button(IDC_CLUSTER_SAVE)->click();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(WrittenInRun::seen, 1);
        EXPECT_TRUE(WrittenInRun::busy);
        EXPECT_TRUE(WrittenInRun::progress);
    }
    SetCrystalSaveChooser({});
    EXPECT_NE(orvane_test::ReadFileBytes(out).find("Cluster\r\n"), std::string::npos);
    EXPECT_FALSE(CRunGuard::Instance().Busy());
    EXPECT_TRUE(Messages().Texts().empty());
}

// A large supercell (some 170,000 atoms, a file of several pieces): the bar
// rises while the block is cut and on while its file is written; Cancel in
// the box while the file is written (the last tenth of the bar) keeps the
// old file byte for byte, leaves no temporary and says so at the mouse.
TEST(CrystalViewDialog, ASupercellSaveStoppedWhileItsFileIsWrittenKeepsTheOldFile)
{
    Viewer v;
    v.run.app.abortMode = 2;  // the box
    v.run.View().OnCrystal3DView();
    CCrystalViewDlg* d = v.Dialog();
    ASSERT_NE(d, nullptr) << "the 3-D view did not open; the program said " << orvane_test::SaidSoFar();
    const std::filesystem::path folder = v.run.dir.path() / "blocks";
    std::filesystem::create_directories(folder);
    const std::filesystem::path out = folder / "block.txt";
    orvane_test::WriteFileBytes(out, "the old block");
    SetCrystalSaveChooser([&](QWidget*, const std::string&, const std::string&) { return out.string(); });
    v.Click(IDC_V3D_SUPERCELL_SAVE);
    CNewUnitDlg* unit = d->UnitDialog();
    ASSERT_NE(unit, nullptr);
    for (int id : {IDC_UNIT_X, IDC_UNIT_Y, IDC_UNIT_Z})
        unit->Field(id)->setText("150");
    unit->Field(IDC_UNIT_NX)->setText("1");
    unit->Field(IDC_UNIT_NY)->setText("1");
    Messages().Clear();
    const orvane_test::NotesBefore notes;
    std::vector<int> positions;
    bool clicked = false;
    {
        orvane_test::PumpAtEveryCheckPoint pump;
        orvane_test::AtCheckPoints check([&](int) {
            const int pos = BarPosition();
            if (pos >= 0 && (positions.empty() || pos != positions.back()))
                positions.push_back(pos);
            QMessageBox* box = orvane_test::ShownCalcBox();
            if (clicked || !box || pos <= 180)
                return;
            clicked = true;
            QTest::mouseClick(box->button(QMessageBox::Cancel), Qt::LeftButton);
        });
        unit->Button(IDC_UNIT_SAVE)->click();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    SetCrystalSaveChooser({});
    ASSERT_TRUE(clicked) << "no check point while the file was written";
    EXPECT_EQ(orvane_test::ReadFileBytes(out), "the old block");
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"block.txt"});
    EXPECT_TRUE(Messages().Texts().empty()) << Messages().Texts().front();
    orvane_test::ExpectEndNote(notes, kSaveStoppedNote);
    // The bar rose while the block was cut, and on into the writing.
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    EXPECT_GE(std::count_if(positions.begin(), positions.end(), [](int p) { return p > 0 && p <= 180; }), 5);
    EXPECT_GE(std::count_if(positions.begin(), positions.end(), [](int p) { return p > 180; }), 1);
}

// A coordinate file has no viewer section: closing the 3-D view over a
// structure read from gold.xyz leaves that file byte for byte as it was.
TEST(CrystalViewDialog, QuitLeavesACoordinateFileAsItWas)
{
    Viewer v;
    const std::filesystem::path xyz = v.run.dir.path() / "gold.xyz";
    const std::string bytes = "4\ngold\nAu 0.0 0.0 0.0\nAu 2.04 2.04 0.0\nAu 2.04 0.0 2.04\nAu 0.0 2.04 2.04\n";
    std::ofstream(xyz, std::ios::binary) << bytes;
    double ux = 0.0, uy = 0.0;
    ASSERT_EQ(v.run.app.ReadCrystalFile(xyz.string(), ux, uy), 1);
    v.run.app.SetCurrentStructureFile(xyz.string());
    v.run.View().OnCrystal3DView();
    ASSERT_NE(v.Dialog(), nullptr);
    v.Type(IDC_V3D_MAG, "0.5");
    v.Type(IDC_V3D_SIZE, "6");
    v.Click(IDC_V3D_QUIT);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(v.Dialog(), nullptr);
    std::ifstream f(xyz, std::ios::binary);
    std::stringstream text;
    text << f.rdbuf();
    EXPECT_EQ(text.str(), bytes);
    EXPECT_TRUE(Messages().Texts().empty());
}
