// "Open    STEM && CBD" on the Menus panel, clicked on main views of the
// sizes a 1600 x 1000 and a 1920 x 1080 screen leave: the simulator, the
// STEM panel, the beam panel and the Ronchigram all whole inside the view,
// none over another, the pictures scaled with their proportions.
#include <QFontMetrics>
#include <QImage>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "havrel/core/ui/extrmnudlg.h"
#include "havrel/core/ui/window_placement.h"
#include "havrel/probe/ui/beamdiaview.h"
#include "havrel/probe/ui/probeservice.h"
#include "havrel/probe/ui/ronchiview.h"
#include "havrel/probe/ui/stemdlg.h"
#include "tests/core/ui/program_fixture.h"
#include "tests/probe/ui/probe_ui_support.h"

namespace {

std::string Text(const QRect& r)
{
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

// The screen rectangle a window takes with its frame: a sub-window's frame;
// for a window of its own the client area with the caption and borders a
// window manager puts round it (the room FramedSizeOf gives: the borders
// alike left and right and at the bottom, the rest at the top).
QRect FramedRect(const QWidget* w)
{
    if (!w->isWindow())
        return ScreenFrameOf(w);
    const QSize framed = FramedSizeOf(w);
    const int border = (framed.width() - w->width()) / 2;
    const int top = framed.height() - w->height() - border;
    return QRect(w->geometry().topLeft() - QPoint(border, top), framed);
}

QWidget* SubWindowOf(QWidget* content) { return qobject_cast<QMdiSubWindow*>(content->parentWidget()); }

} // namespace

TEST(StemCbdLayout, OpenStemCbdLeavesTheFourWindowsWholeAndApartOn1600And1920Screens)
{
    // The main view's part of a maximised main window (below its caption and
    // menu bar) on the two screens, and one with room for all at full scale.
    for (const QSize view : {QSize(1600, 962), QSize(1920, 1042), QSize(2800, 1500)}) {
        SCOPED_TRACE(view.width());
        CProbeService service;
        StartedProgram run{WithProbe(service)};
        CHavrelView& v = run.View();
        // The Menus panel comes with the view's first showing; the view is
        // then given the size (hidden, so that the test screen's size does
        // not clip it).
        run.Frame().show();
        ASSERT_NE(v.menuPanel, nullptr);
        run.Frame().hide();
        v.resize(view);
        QPushButton* button = v.menuPanel->Button(CExtrMnuDlg::IDC_OPEN_STEM_CBD);
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);

        auto* sim = dynamic_cast<CBeamDiaView*>(v.beamView.data());
        ASSERT_NE(sim, nullptr);
        QWidget* stem = sim->StemPanel();
        QWidget* beam = sim->BeamRadiusPanel();
        auto* ronchi = dynamic_cast<CRonchiView*>(sim->RonchiWindow());
        ASSERT_NE(stem, nullptr);
        ASSERT_NE(beam, nullptr);
        ASSERT_NE(ronchi, nullptr);
        ASSERT_NE(SubWindowOf(sim), nullptr);
        ASSERT_NE(SubWindowOf(ronchi), nullptr);
        EXPECT_TRUE(stem->isVisible());
        EXPECT_TRUE(beam->isVisible());

        const QRect area(v.mapToGlobal(QPoint(0, 0)), v.size());
        const std::pair<const char*, QRect> frames[] = {
            {"simulator", FramedRect(SubWindowOf(sim))},
            {"STEM panel", FramedRect(stem)},
            {"beam panel", FramedRect(beam)},
            {"Ronchigram", FramedRect(SubWindowOf(ronchi))},
        };
        for (const auto& [name, r] : frames)
            EXPECT_TRUE(area.contains(r)) << name << " " << Text(r) << " outside " << Text(area);
        for (std::size_t i = 0; i < 4; ++i)
            for (std::size_t j = i + 1; j < 4; ++j)
                EXPECT_FALSE(frames[i].second.intersects(frames[j].second))
                    << frames[i].first << " " << Text(frames[i].second) << " and " << frames[j].first << " "
                    << Text(frames[j].second);

        // Each content fills its frame's client area.
        for (QWidget* content : {static_cast<QWidget*>(sim), static_cast<QWidget*>(ronchi)})
            EXPECT_EQ(content->geometry(), SubWindowOf(content)->contentsRect());
        // The simulator shows its whole square picture, no larger than its
        // display size and large enough to read; the Ronchigram keeps its
        // picture's proportions.
        const double k = CBeamDiaView::PictureScale(sim->DisplaySize(), sim->size());
        EXPECT_EQ(sim->width(), sim->height());
        EXPECT_LE(sim->width(), sim->DisplaySize());
        EXPECT_GE(k, 0.7) << sim->width();
        if (view.width() >= 2800) {
            EXPECT_EQ(k, 1.0);
        }
        const QSize picture(ronchi->m_ronchiDib.Width(), ronchi->m_ronchiDib.Height());
        EXPECT_EQ(CRonchiView::PictureRect(picture.width(), picture.height(), ronchi->size()).size(), ronchi->size());
        EXPECT_GE(ronchi->width(), 256);
        // The panels' last buttons inside their windows (nothing of them is
        // cut off by their own window either).
        for (QPushButton* b : {dynamic_cast<CSTEMdlg*>(stem)->Button(CSTEMdlg::IDC_QUIT),
                               beam->findChild<QPushButton*>("button2")}) {
            ASSERT_NE(b, nullptr);
            const QRect at(b->mapToGlobal(QPoint(0, 0)), b->size());
            EXPECT_TRUE(FramedRect(b->window()).contains(at)) << Text(at);
        }
        // A second click lays them out the same way: the pictures are
        // sized from their full scale, not from the last layout.
        QTest::mouseClick(button, Qt::LeftButton);
        const QRect again[] = {FramedRect(SubWindowOf(sim)), FramedRect(stem), FramedRect(beam),
                               FramedRect(SubWindowOf(ronchi))};
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_EQ(again[i], frames[i].second) << frames[i].first;

        // "Quit" on the STEM panel, then "Open STEM" on the beam panel: the
        // panel opens again inside the view, clear of the other three.
        auto* stemPanel = dynamic_cast<CSTEMdlg*>(stem);
        QTest::mouseClick(stemPanel->Button(CSTEMdlg::IDC_QUIT), Qt::LeftButton);
        ASSERT_FALSE(stemPanel->HasWindow());
        QTest::mouseClick(sim->Panel()->Button(DialogBeamDia::IDC_OPEN_STEM), Qt::LeftButton);
        ASSERT_TRUE(stemPanel->HasWindow());
        const QRect reopened = FramedRect(stem);
        EXPECT_TRUE(area.contains(reopened)) << Text(reopened);
        for (std::size_t i : {0, 2, 3})
            EXPECT_FALSE(reopened.intersects(frames[i].second))
                << Text(reopened) << " over the " << frames[i].first << " " << Text(frames[i].second);
    }
}

TEST(StemCbdLayout, TheSimulatorScaledDownShowsItsPictureScaleBarAndMeasuresInPlace)
{
    CProbeService service;
    StartedProgram run{WithProbe(service)};
    run.View().OnProbeFormingStem();
    auto* sim = dynamic_cast<CBeamDiaView*>(run.View().beamView.data());
    ASSERT_NE(sim, nullptr);
    sim->m_params.m_pixel = 0.2f;
    sim->Panel()->m_plane = 1;
    sim->Panel()->m_zoom = 0;
    sim->Panel()->m_showFwhm = 1;
    ASSERT_TRUE(sim->Calc_Beam());
    const int s = sim->DisplaySize();
    ASSERT_EQ(s, 512);
    auto isCyan = [](QRgb c) { return qRed(c) == 0x80 && qGreen(c) == 0xFF && qBlue(c) == 0xFF; };
    struct Case {
        int side;
        double k;
    };
    for (const Case c : {Case{512, 1.0}, Case{384, 0.75}, Case{320, 0.625}}) {
        SCOPED_TRACE(c.side);
        sim->resize(c.side, c.side);
        EXPECT_DOUBLE_EQ(CBeamDiaView::PictureScale(s, sim->size()), c.k);
        // The probe's brightest pixel at the picture's centre, scaled.
        sim->Panel()->m_showFwhm = 0;
        const QImage bare = sim->grab().toImage();
        QPoint brightest;
        int peak = -1;
        for (int y = 0; y < bare.height(); ++y)
            for (int x = 0; x < bare.width(); ++x)
                if (qGray(bare.pixel(x, y)) > peak) {
                    peak = qGray(bare.pixel(x, y));
                    brightest = QPoint(x, y);
                }
        EXPECT_NEAR(brightest.x(), s / 2 * c.k, 2.0);
        EXPECT_NEAR(brightest.y(), s / 2 * c.k, 2.0);
        // The scale bar: 10 A = 50 display pixels from ((S - 50)/2, 2S/3),
        // 10 high, at the picture's scale.
        sim->Panel()->m_showFwhm = 1;
        const QImage shot = sim->grab().toImage();
        const int x0 = (s - 50) / 2, y0 = 2 * s / 3;
        const auto at = [&](double v) { return static_cast<int>(v * c.k); };
        EXPECT_TRUE(isCyan(shot.pixel(at(x0) + 1, at(y0) + 1)));
        EXPECT_TRUE(isCyan(shot.pixel(at(x0 + 49) - 1, at(y0 + 9) - 1)));
        EXPECT_FALSE(isCyan(shot.pixel(at(x0 + 50) + 2, at(y0 + 5))));
        EXPECT_FALSE(isCyan(shot.pixel(at(x0) + 2, at(y0 + 10) + 2)));
        // The measures keep their size and their distance from the upper
        // third of the picture: the lowest, "Total Intensity", 260 pixels
        // below it, or on the picture's bottom when that is nearer; its
        // white ground one line high.
        int lowestWhite = -1;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                if (shot.pixel(x, y) == qRgb(255, 255, 255))
                    lowestWhite = y;
        const int line = QFontMetrics(sim->font()).height();
        const int top = std::min(c.side / 3 + 260, c.side - line);
        EXPECT_EQ(lowestWhite, top + line - 1);
    }
}
