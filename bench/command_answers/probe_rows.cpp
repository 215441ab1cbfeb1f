// The rows of the probe layer: the STEM panel's six run buttons.
#include "bench/command_answers/command_answers.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "bench/cluster/srtio3_anchor.h"
#include "bench/support/anchor_app.h"
#include "havrel/core/ui/extrmnudlg.h"
#include "havrel/imaging/ui/diffview.h"
#include "havrel/probe/ui/beamdiaview.h"
#include "havrel/probe/ui/dialogbeamdia.h"
#include "havrel/probe/ui/stemdlg.h"
#include "havrel/res/command_ids.h"

namespace command_answers {

namespace {

// ---- STEM and CBD from the STEM panel ------------------------------------------

struct StemProgram {
    explicit StemProgram(int cellsZ)
    {
        const orvane_bench::AnchorSpecimen anchor = orvane_bench::MakeSrTiO3Anchor(8, 8, cellsZ);
        orvane_bench::InstallAnchor(p.app, anchor);
        p.app.tem.condenserAperture = 20.0;
        p.View().unitX = p.View().unitY = 3.905;
        if (!p.Choose(ID_CALC_PROBE_STEM))
            return;
        sim = dynamic_cast<CBeamDiaView*>(p.View().beamView.data());
        stem = sim ? sim->StemDialog() : nullptr;
        if (!stem || !sim->Panel())
            return;
        QTest::mouseClick(sim->Panel()->Control(DialogBeamDia::IDC_GRID_1024), Qt::LeftButton);
        auto set = [&](int id, const std::string& text) { stem->Field(id)->setText(QString::fromStdString(text)); };
        set(CSTEMdlg::IDC_SCAN_START_X, "0");
        set(CSTEMdlg::IDC_SCAN_START_Y, "0");
        set(CSTEMdlg::IDC_SCAN_AREA_X, "3.905");
        set(CSTEMdlg::IDC_SCAN_AREA_Y, "3.905");
        set(CSTEMdlg::IDC_PIXELS_X, "2");
        set(CSTEMdlg::IDC_PIXELS_Y, "2");
        set(CSTEMdlg::IDC_DZ, "1.9525");
        set(CSTEMdlg::IDC_INNER, "60");
        set(CSTEMdlg::IDC_OUTER, "150");
        set(CSTEMdlg::IDC_ITERATION, "2");
        ready = true;
    }
    // The run of `button`: true when a new diffraction window came.
    bool Click(int button)
    {
        QPushButton* b = stem->Button(button);
        if (!b || !b->isEnabled())
            return false;
        const std::size_t before = p.Windows<CDiffView>().size();
        QTest::mouseClick(b, Qt::LeftButton);
        return p.Windows<CDiffView>().size() > before;
    }
    Program p;
    CBeamDiaView* sim = nullptr;
    CSTEMdlg* stem = nullptr;
    bool ready = false;
};

// Reuse Prpt on or off (a click when it is not so).
bool SetReuse(StemProgram& s, bool on)
{
    QAbstractButton* check = s.stem->Control(CSTEMdlg::IDC_REUSE_PRPT);
    if (check && check->isChecked() != on)
        QTest::mouseClick(check, Qt::LeftButton);
    return check && check->isChecked() == on;
}

void BM_StemPanel(benchmark::State& state)
{
    struct Kind {
        const char* name;
        int button;
        int cellsZ;
        bool reuse;  // a plain CBD before it stores the slices, Reuse Prpt on
    };
    static const Kind kinds[] = {
        {"STEM, 2x2 points", CSTEMdlg::IDC_STEM, 20, false},
        {"STEM Cc, 2x2 points", CSTEMdlg::IDC_STEM_CC, 20, false},
        {"STEM F.Phonon, 2x2, 2 conf.", CSTEMdlg::IDC_STEM_FROZEN_PHONON, 20, false},
        {"CBD", CSTEMdlg::IDC_CBD, 30, false},
        {"CBD Cc (Reuse Prpt)", CSTEMdlg::IDC_CBD_CC, 30, true},
        {"CBD Cc (builds)", CSTEMdlg::IDC_CBD_CC, 30, false},
        {"CBD F.Phonon, 2 conf.", CSTEMdlg::IDC_CBD_FROZEN_PHONON, 30, false},
    };
    const Kind& k = kinds[state.range(0)];
    StemProgram s(k.cellsZ);
    const std::string input = "SrTiO3 anchor 8x8x" + std::to_string(k.cellsZ) + " cells, 1024^2";
    Measure(
        state, k.name, input, [&] { return s.Click(k.button); },
        [&] {
            if (!s.ready)
                return false;
            if (!k.reuse)
                return SetReuse(s, false);
            return s.Click(CSTEMdlg::IDC_CBD) && SetReuse(s, true);
        });
}

// ---- opening the simulator -------------------------------------------------------

// Whether the simulator has come whole: its picture, its two panels and the
// Ronchigram shown, and nothing of its opening still to do.
bool SimulatorShown(Program& p)
{
    auto* sim = dynamic_cast<CBeamDiaView*>(p.View().beamView.data());
    return sim && sim->isVisible() && sim->StemPanel() && sim->StemPanel()->isVisible() && sim->BeamRadiusPanel() &&
           sim->BeamRadiusPanel()->isVisible() && sim->RonchiWindow() && sim->RonchiWindow()->isVisible() &&
           !sim->Opening();
}

// From the command to the simulator shown whole, through the real menu item
// or the Menus panel's button; a fresh program each time (the first opening
// is the one that builds everything).
void BM_OpenSimulator(benchmark::State& state)
{
    const bool fromMenusPanel = state.range(0) == 1;
    std::unique_ptr<Program> p;
    Measure(
        state, fromMenusPanel ? "Open STEM & CBD (Menus panel)" : "Probe Forming and STEM", "Si.txt, 256^2 probe",
        [&] {
            if (fromMenusPanel) {
                CExtrMnuDlg* panel = p->View().menuPanel.data();
                QWidget* b = panel ? panel->Button(CExtrMnuDlg::IDC_OPEN_STEM_CBD) : nullptr;
                if (!b)
                    return false;
                QTest::mouseClick(b, Qt::LeftButton);
            } else if (!p->Choose(ID_CALC_PROBE_STEM)) {
                return false;
            }
            // Its later steps come through the event loop; the bound only
            // stops a hang.
            const Clock::time_point start = Clock::now();
            while (!SimulatorShown(*p) && Seconds(start, Clock::now()) < 60.0)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            return SimulatorShown(*p);
        },
        [&] {
            p.reset();
            p = std::make_unique<Program>();
            return p->started && p->View().menuPanel;
        });
    p.reset();
}

} // namespace

void RegisterProbeRows()
{
    Add("StemPanel", BM_StemPanel)->DenseRange(0, 6);
    Add("OpenSimulator", BM_OpenSimulator)->DenseRange(0, 1)->Repetitions(5);
}

} // namespace command_answers
