// What the "Ronchi" window shows inside the aperture circle, with the
// simulator opened as the user opens it and its optics typed into "Beam
// radius calc".
//
// With no aberration every ray lands on one specimen pixel (the one the
// axis ray hits), so the picture is uniform at that pixel's grey, whatever
// it is. With Cs 1.2 mm and a defocus of -500 A the rays at
// theta0 = sqrt(500 A / 1.2 mm) land on the axis again (a circle of that
// one grey), and further out the picture is the specimen seen through the
// lens: the specimen's grey levels, not a dark disc.
#include <QImage>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "havrel/core/ui/extrmnudlg.h"
#include "havrel/probe/beam_panel_texts.h"
#include "havrel/probe/illumination.h"
#include "havrel/probe/probe_optics.h"
#include "havrel/probe/ui/beamdiaview.h"
#include "havrel/probe/ui/dialogbeamdia.h"
#include "havrel/probe/ui/probeservice.h"
#include "havrel/probe/ui/ronchiview.h"
#include "havrel/res/command_ids.h"
#include "recording_message_sink.h"
#include "tests/core/ui/menu_items.h"
#include "tests/core/ui/program_fixture.h"
#include "tests/probe/ui/probe_ui_support.h"

using orvane_test::Messages;

namespace {

uint8_t At(const CDIB& d, int storedRow, int col) { return d.GetBits()[storedRow * d.Stride() + col]; }

// The specimen the program traces through, read on its own.
AmorphousSpecimen ShippedSpecimen()
{
    AmorphousSpecimen s;
    EXPECT_TRUE(Load_Amorphous_Specimen(s, AmorphousSpecimenPath()));
    return s;
}

// The specimen pixel the axis ray lands on: column W/2, stored row H/2 - 1.
int AxisGrey(const AmorphousSpecimen& s) { return At(s.dib, s.dib.Height() / 2 - 1, s.dib.Width() / 2); }

double MeanGrey(const CDIB& d)
{
    double sum = 0.0;
    for (int r = 0; r < d.Height(); ++r)
        for (int c = 0; c < d.Width(); ++c)
            sum += At(d, r, c);
    return sum / (static_cast<double>(d.Width()) * d.Height());
}

// Grey statistics of the pixels whose distance from the centre lies in
// [inner, outer).
struct Stats {
    int count = 0;
    double mean = 0.0, spread = 0.0;
    int minimum = 255, maximum = 0;
    void Add(int g)
    {
        ++count;
        mean += g;
        spread += static_cast<double>(g) * g;
        minimum = std::min(minimum, g);
        maximum = std::max(maximum, g);
    }
    void Finish()
    {
        if (count == 0)
            return;
        mean /= count;
        spread = std::sqrt(std::max(0.0, spread / count - mean * mean));
    }
};

// Of the window's picture as shown (grabbed), in picture pixels.
Stats ShownRing(CRonchiView* w, double inner, double outer)
{
    const CDIB& d = w->m_ronchiDib;
    const QRect pic = CRonchiView::PictureRect(d.Width(), d.Height(), w->size());
    const double k = static_cast<double>(pic.width()) / d.Width();
    const double cx = pic.x() + k * (d.Width() / 2), cy = pic.y() + k * (d.Height() / 2);
    const QImage shown = w->grab().toImage();
    Stats s;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            const double rho = std::hypot(x - cx, y - cy) / k;
            if (rho >= inner && rho < outer)
                s.Add(qGray(shown.pixel(x, y)));
        }
    s.Finish();
    return s;
}

// Of the window's own Ronchigram, in its pixels (column W/2 + i, stored row
// H/2 - j at the distance hypot(i, j)).
Stats TracedRing(const CDIB& d, double inner, double outer)
{
    Stats s;
    for (int r = 1; r < d.Height(); ++r)
        for (int c = 1; c < d.Width(); ++c) {
            const double rho = std::hypot(c - d.Width() / 2, d.Height() / 2 - r);
            if (rho >= inner && rho < outer)
                s.Add(At(d, r, c));
        }
    s.Finish();
    return s;
}

// Types `text` into a field of the panel as the user does: a click into it,
// Ctrl+A, the keys, Enter.
void TypeInto(QLineEdit* field, const char* text)
{
    QTest::mouseClick(field, Qt::LeftButton);
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Return);
}

// The Ronchigram's sampling length for Cs (A) at the wavelength:
// 2 lambda^3/4 Cs^1/4 / 30 cut to hundredths, at least 0.04 A.
double SamplingLength(double cs, double lambda)
{
    const double a = std::floor(2.0 * std::pow(lambda, 0.75) * std::pow(std::fabs(cs), 0.25) / 30.0 * 100.0) / 100.0;
    return std::max(a, 0.04);
}

struct OpenedFromMenusPanel {
    CProbeService service;
    StartedProgram run{WithProbe(service)};
    CBeamDiaView* sim = nullptr;
    CRonchiView* ronchi = nullptr;
    // The main view as a 1600 x 1000 screen leaves it; "Open STEM & CBD"
    // clicked on the Menus panel.
    OpenedFromMenusPanel()
    {
        CHavrelView& v = run.View();
        run.Frame().show();
        EXPECT_NE(v.menuPanel, nullptr);
        run.Frame().hide();
        v.resize(1600, 962);
        if (!v.menuPanel)
            return;
        QTest::mouseClick(v.menuPanel->Button(CExtrMnuDlg::IDC_OPEN_STEM_CBD), Qt::LeftButton);
        sim = dynamic_cast<CBeamDiaView*>(v.beamView.data());
        EXPECT_TRUE(OpeningFinished(sim));
        if (sim)
            ronchi = dynamic_cast<CRonchiView*>(sim->RonchiWindow());
    }
};

} // namespace

TEST(RonchiPicture, WithoutAberrationsTheApertureShowsTheOneSpecimenPixelUnderTheAxisThenTheLensThroughThePanel)
{
    const AmorphousSpecimen specimen = ShippedSpecimen();
    ASSERT_EQ(specimen.loaded, 1);
    const int W = specimen.dib.Width(), H = specimen.dib.Height();
    const int axis = AxisGrey(specimen);
    const double specimenMean = MeanGrey(specimen.dib);

    OpenedFromMenusPanel o;
    ASSERT_NE(o.sim, nullptr);
    ASSERT_NE(o.ronchi, nullptr);
    const ProbeParameters& p = o.sim->m_params;
    DialogBeamDia* panel = o.sim->Panel();
    ASSERT_NE(panel, nullptr);
    // A fresh profile's TEM condition: Cs 0, defocus 0 (the Scherzer defocus
    // of Cs 0), the panel shows them and links the Ronchigram.
    EXPECT_EQ(p.m_Cs, 0.0f);
    EXPECT_EQ(p.m_df, 0.0f);
    EXPECT_EQ(panel->Field(kFieldCs)->text().toStdString(), "0.00000");
    EXPECT_EQ(panel->m_linkRonchi, 1);
    EXPECT_EQ(o.sim->ApShowInRonchi(), 1);
    ASSERT_GT(p.m_alpha, 0.0f);

    // Every traced pixel (all but the first stored row and column) holds the
    // axis pixel's grey, and so does the shown picture inside the circle.
    const CDIB& traced = o.ronchi->m_ronchiDib;
    ASSERT_EQ(traced.Width(), W);
    ASSERT_EQ(traced.Height(), H);
    const Stats all = TracedRing(traced, 0.0, 1e9);
    EXPECT_EQ(all.minimum, axis);
    EXPECT_EQ(all.maximum, axis);
    const double aperture = CRonchiView::ApertureRadius(p.m_ronchiLength, p.m_alpha, p.m_lambda);
    ASSERT_GT(aperture, 20.0);
    const Stats shownInside = ShownRing(o.ronchi, 0.0, 0.9 * aperture);
    ASSERT_GT(shownInside.count, 100);
    EXPECT_LE(std::abs(shownInside.minimum - axis), 1);
    EXPECT_LE(std::abs(shownInside.maximum - axis), 1);

    // Cs 1.2 mm typed into the panel (the defocus follows to Scherzer's), then
    // the defocus -500 A: Enter applies each and traces again.
    TypeInto(panel->Field(kFieldCs), "1.2");
    EXPECT_FLOAT_EQ(p.m_Cs, 1.2e7f);
    TypeInto(panel->Field(kFieldDf), "-500");
    EXPECT_FLOAT_EQ(p.m_df, -500.0f);
    EXPECT_EQ(o.sim->RonchiWindow(), o.ronchi);

    // The sampling of these optics: one Ronchigram pixel is 1 / (2048 R).
    const double lambda = p.m_lambda;
    const double s = 1.0 / (2048.0 * SamplingLength(1.2e7, lambda));
    EXPECT_NEAR(p.m_ronchiDk, s, 1e-6 * s);
    const double perPixel = lambda * s;  // rad

    // The circle where the rays come back to the axis: the axis pixel's grey
    // all round.
    const double rho0 = std::sqrt(500.0 / 1.2e7) / perPixel;
    const Stats ring = TracedRing(traced, rho0 - 0.3, rho0 + 0.3);
    ASSERT_GT(ring.count, 100);
    EXPECT_EQ(ring.minimum, axis);
    EXPECT_EQ(ring.maximum, axis);

    // Between that circle and the aperture (its radius in pixels grew with
    // the coarser sampling) the rays land all over the specimen: its grey
    // levels, in the picture and in the window.
    const double apertureNow = CRonchiView::ApertureRadius(p.m_ronchiLength, p.m_alpha, p.m_lambda);
    ASSERT_GT(0.9 * apertureNow, 1.5 * rho0);
    const Stats tracedOutside = TracedRing(traced, 1.5 * rho0, 0.9 * apertureNow);
    const Stats shownOutside = ShownRing(o.ronchi, 1.5 * rho0, 0.9 * apertureNow);
    ASSERT_GT(shownOutside.count, 100);
    EXPECT_GT(specimenMean, 30.0);
    EXPECT_NEAR(tracedOutside.mean, specimenMean, 0.15 * specimenMean);
    EXPECT_NEAR(shownOutside.mean, tracedOutside.mean, 0.1 * tracedOutside.mean);
    EXPECT_GT(tracedOutside.spread, 20.0);
    EXPECT_GT(shownOutside.spread, 10.0);
    EXPECT_TRUE(Messages().Texts().empty());
}

TEST(RonchiPicture, ATemConditionWithCsOpensTheSimulatorWithTheWholeTracedRonchigramShown)
{
    CProbeService service;
    StartedProgram run{WithProbe(service)};
    // The TEM condition holds Cs 1.2 mm: the simulator takes it, with the
    // Scherzer defocus, and its opening traces the Ronchigram in bands.
    run.app.tem.cs = 1.2e7;
    ASSERT_TRUE(ChooseFromMenuBar(*run.Frame().menuBar(), ID_CALC_PROBE_STEM));
    auto* sim = dynamic_cast<CBeamDiaView*>(run.View().beamView.data());
    ASSERT_NE(sim, nullptr);
    ASSERT_TRUE(OpeningFinished(sim));
    auto* ronchi = dynamic_cast<CRonchiView*>(sim->RonchiWindow());
    ASSERT_NE(ronchi, nullptr);
    const ProbeParameters& p = sim->m_params;
    EXPECT_FLOAT_EQ(p.m_Cs, 1.2e7f);
    EXPECT_NEAR(p.m_df, -1.2 * std::sqrt(1.2e7 * p.m_lambda), 0.05);

    // All the rows are in the window's picture: the whole trace of these
    // optics, done here in one go.
    const AmorphousSpecimen specimen = ShippedSpecimen();
    ProbeParameters copy = p;
    CDIB whole;
    ASSERT_TRUE(Calc_Ronchigram(copy, specimen, whole));
    EXPECT_EQ(ronchi->m_ronchiDib.ToBmpBytes(), whole.ToBmpBytes());
    // And the window shows it: the specimen's grey levels outside the
    // circle of infinite magnification.
    const double perPixel = p.m_lambda * p.m_ronchiDk;
    const double rho0 = std::sqrt(-p.m_df / p.m_Cs) / perPixel;
    const double aperture = CRonchiView::ApertureRadius(p.m_ronchiLength, p.m_alpha, p.m_lambda);
    ASSERT_GT(0.9 * aperture, 1.5 * rho0);
    const Stats traced = TracedRing(whole, 1.5 * rho0, 0.9 * aperture);
    const Stats shown = ShownRing(ronchi, 1.5 * rho0, 0.9 * aperture);
    ASSERT_GT(shown.count, 100);
    EXPECT_NEAR(shown.mean, traced.mean, 0.1 * traced.mean);
    EXPECT_GT(shown.spread, 10.0);
    EXPECT_TRUE(Messages().Texts().empty());
}
