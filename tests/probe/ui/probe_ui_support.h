#pragma once
// What the simulator's window tests share: the program started with the
// probe service, a Si [110] CBED run's settings, and the STEM panel set to
// scan one cell of SrTiO3 [001].

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProgressBar>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "havrel/core/havrel_app.h"
#include "havrel/core/ui/prgrsdialog.h"
#include "havrel/probe/cbed_runs.h"
#include "havrel/probe/probe_optics.h"
#include "havrel/probe/ui/beamdiaview.h"
#include "havrel/probe/ui/probeservice.h"
#include "havrel/probe/ui/stemdlg.h"
#include "tests/core/ui/program_fixture.h"

// The program's options with `service` as its probe service.
inline ProgramOptions WithProbe(CProbeService& service)
{
    ProgramOptions o;
    o.services.probe = &service;
    return o;
}

// Si with [110] along the beam in a box of 4 x 6 x 10 projected cells, a
// 128 x 128 grid at 200 kV, slices of 1.92 A, the probe at the box centre.
inline CbedRunSettings Silicon110()
{
    constexpr double a = 5.431;
    const double r2 = std::sqrt(2.0);
    CbedRunSettings s;
    s.probe.m_n = 128;
    s.probe.m_voltage = 200000.0f;
    s.probe.m_lambda = Calc_Electron_Wavelength(s.probe);
    s.probe.m_alpha = 3.0f;
    s.probe.m_sourceFwhm = 0.5f;
    s.box = {4 * a, 6 * a / r2, 10 * a / r2};
    ClusterSpecies si;
    SetElementName(si.record, "Si");
    si.record.occupancy = 1.0f;
    si.record.debyeB = 0.45f;
    const double fcc[4][3] = {{0, 0, 0}, {0, 0.5, 0.5}, {0.5, 0, 0.5}, {0.5, 0.5, 0}};
    for (int i = -30; i <= 30; ++i)
        for (int j = -30; j <= 30; ++j)
            for (int k = -30; k <= 30; ++k)
                for (const auto& f : fcc)
                    for (double q : {0.0, 0.25}) {
                        const double u = i + f[0] + q, v = j + f[1] + q, w = k + f[2] + q;
                        const double X = a * w, Y = a * (u - v) / r2, Z = a * (u + v) / r2, e = 1e-6;
                        if (X < -e || Y < -e || Z < -e || X >= s.box.a - e || Y >= s.box.b - e || Z >= s.box.c - e)
                            continue;
                        si.positions.push_back({static_cast<float>(X / s.box.a), static_cast<float>(Y / s.box.b),
                                                static_cast<float>(Z / s.box.c)});
                    }
    s.species = {si};
    s.fileName = "Si110";
    s.sigma = 7.2884e-4;
    s.reciprocalAp = 0;
    s.sliceDz = 1.92f;
    s.entranceX = s.box.a / 2;
    s.entranceY = s.box.b / 2;
    Reduce_Aberration_Coefficients(s.probe);
    Update_Aberration_Flags(s.probe);
    return s;
}

// SrTiO3 with [001] along the beam, cells x cells x depth unit cells, as
// the application's cluster model.
inline void LoadSrTiO3(CHavrelApp& app, int cells, int depth)
{
    constexpr double a = 3.905;
    struct Site {
        int species;
        double x, y, z;
    };
    const Site sites[] = {{0, 0.0, 0.0, 0.0}, {1, 0.5, 0.5, 0.5}, {2, 0.5, 0.5, 0.0}, {2, 0.5, 0.0, 0.5},
                          {2, 0.0, 0.5, 0.5}};
    const char* names[3] = {"Sr", "Ti", "O"};
    const float b[3] = {0.62f, 0.41f, 0.68f};
    const int perCell[3] = {1, 1, 3};
    app.FreeAtomSites();
    app.FreeElements();
    app.NewElm(3);
    app.elementCount = 3;
    const int count = cells * cells * depth;
    for (int e = 0; e < 3; ++e) {
        Element& r = app.elements[e];
        std::strncpy(r.name, names[e], sizeof(r.name) - 1);
        r.occupancy = 1.0f;
        r.debyeB = b[e];
        app.NewAtmCd(e + 1, count * perCell[e]);
        r.siteCount = count * perCell[e];
    }
    int filled[3] = {0, 0, 0};
    for (int k = 0; k < depth; ++k)
        for (int j = 0; j < cells; ++j)
            for (int i = 0; i < cells; ++i)
                for (const Site& t : sites) {
                    Atmcoordi& p = app.elements[t.species].sites[filled[t.species]++];
                    p.x = static_cast<float>((i + t.x) / cells);
                    p.y = static_cast<float>((j + t.y) / cells);
                    p.z = static_cast<float>((k + t.z) / depth);
                }
    app.clusterFlag = 1;
    app.a = app.b = cells * a;
    app.c = depth * a;
    app.currentFile = "SrTiO3";
}

// The simulator opened on a 2 x 2 x depth cell SrTiO3 slab at 300 kV with a
// 20 mrad aperture, one cell as the scan unit; null when it did not open.
// Processes events until the simulator's opening has shown its first
// Ronchigram and beam (they come through the event loop); the limit only
// stops a hang. False when it did not finish.
inline bool OpeningFinished(CBeamDiaView* sim, int limitMs = 60000)
{
    QElapsedTimer t;
    t.start();
    while (sim && sim->Opening() && t.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return sim && !sim->Opening();
}

inline CBeamDiaView* OpenSimulatorOnSrTiO3(StartedProgram& run, int depth)
{
    CHavrelApp& app = run.View().App();
    app.tem.accVoltage = 300000.0;
    app.tem.condenserAperture = 20.0;
    LoadSrTiO3(app, 2, depth);
    // The scan area of one cell is the stored one (nothing to write into a crystal file).
    run.View().unitX = run.View().unitY = 3.905;
    app.CalcElectronWavelength();
    run.View().OnProbeFormingStem();
    auto* sim = dynamic_cast<CBeamDiaView*>(run.View().beamView.data());
    OpeningFinished(sim);
    return sim;
}

// The STEM panel set to scan one SrTiO3 cell from the box corner with
// points x points pixels, slices of 1.9525 A and the ADF at 60-150 mrad,
// 64 GB of host memory reported free.
inline void SetOneCellScan(CSTEMdlg& stem, int points)
{
    stem.SetFreeMemorySource([] { return std::optional<uint64_t>(uint64_t(64) << 30); });
    auto set = [&](int id, const std::string& text) { stem.Field(id)->setText(QString::fromStdString(text)); };
    set(CSTEMdlg::IDC_SCAN_START_X, "-3.905");
    set(CSTEMdlg::IDC_SCAN_START_Y, "-3.905");
    set(CSTEMdlg::IDC_SCAN_AREA_X, "3.905");
    set(CSTEMdlg::IDC_SCAN_AREA_Y, "3.905");
    set(CSTEMdlg::IDC_PIXELS_X, std::to_string(points));
    set(CSTEMdlg::IDC_PIXELS_Y, std::to_string(points));
    set(CSTEMdlg::IDC_DZ, "1.9525");
    set(CSTEMdlg::IDC_INNER, "60");
    set(CSTEMdlg::IDC_OUTER, "150");
}

// The position (0..200) the shown progress dialog gives; -1 with none shown.
inline int ShownProgressPosition()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = dynamic_cast<CPrgrsDialog*>(w); d && d->isVisible())
            if (auto* bar = d->findChild<QProgressBar*>())
                return bar->value();
    return -1;
}

// A run is well into its scan (past the maps and the slice build, which
// take some two fifths of a 6 x 6 scan of a thin specimen, and a few
// lines): two thirds of its work are done.
inline bool WellIntoTheRun() { return ShownProgressPosition() >= 133; }
