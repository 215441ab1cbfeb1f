// A CBED run started from the simulator's entry point opens its pattern in
// a diffraction window: a run slot becomes current and the window shows the
// centred pattern (the direct disc bright at the centre, the 111 discs of
// Si [110] beside it).
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "havrel/imaging/ui/diffview.h"
#include "havrel/probe/probe_optics.h"
#include "havrel/probe/ui/beamdiaview.h"
#include "havrel/probe/ui/probeservice.h"
#include "tests/core/ui/program_fixture.h"
#include "tests/probe/ui/probe_ui_support.h"

namespace {

TEST(CbedWindow, TheRunOpensItsPatternInADiffractionWindow)
{
    CProbeService service;
    StartedProgram run{WithProbe(service)};
    run.View().OnProbeFormingStem();
    auto* sim = dynamic_cast<CBeamDiaView*>(run.View().beamView.data());
    ASSERT_NE(sim, nullptr);
    const CbedRunSettings s = Silicon110();
    ASSERT_EQ(sim->Run_Cbed(CBeamDiaView::CbedRunKind::Plain, s), 1);
    const int slot = sim->m_clusterWnd.Current();
    ASSERT_GE(slot, 0);
    const BeamClusterRecord* rec = sim->m_clusterWnd.At(slot);
    ASSERT_NE(rec, nullptr);
    ASSERT_NE(rec->m_resultView, nullptr);
    EXPECT_EQ(rec->m_resultView->m_nx, 128);

    CDiffView* w = nullptr;
    // CDiffView has no meta-object of its own: findChildren<CDiffView*> would
    // also return the other result windows, so test each child's real type.
    for (QWidget* child : run.View().findChildren<QWidget*>())
        if (auto* v = dynamic_cast<CDiffView*>(child); v && v->record.resultKind == 2)
            w = v;
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->record.accumCount, 20);
    EXPECT_NE(w->record.caption.find("Cluster: Si110"), std::string::npos);
    const CDIB& dib = w->Picture();
    ASSERT_EQ(dib.Width(), 512);
    // Picture pixels: 4 per grid pixel; the zero frequency at (256, 256),
    // the 111 disc at (+-4, +-6) grid pixels, half-way between them dark.
    auto level = [&](int gx, int gy) {
        const int x = 256 + 4 * gx + 2, y = 256 + 4 * gy + 2;
        return dib.GetBits()[static_cast<std::size_t>(511 - y) * dib.Stride() + x];
    };
    EXPECT_EQ(level(0, 0), 255);
    EXPECT_GT(level(4, 6), 60);
    EXPECT_GT(level(-4, -6), 60);
    EXPECT_LT(level(2, 3), level(4, 6) / 2);
    if (const char* out = std::getenv("CBED_SHOT")) {
        run.View().grab().save(QString::fromUtf8(out));
        // Time for a screen capture of a real display.
        if (const char* hold = std::getenv("CBED_HOLD_MS")) {
            run.Frame().resize(1400, 900);
            run.Frame().show();
            QElapsedTimer t;
            t.start();
            while (t.elapsed() < std::atoi(hold))
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
    }
}

} // namespace
