// The Fhkl command: F(hkl) of the model on the current device, handed to a
// new structure-factor window in the first free slot.

#include <QMdiSubWindow>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "havrel/core/havrel_app.h"
#include "havrel/core/ui/appshell.h"
#include "havrel/core/ui/havreldoc.h"
#include "havrel/core/ui/havrelview.h"
#include "havrel/core/ui/main_view_services.h"
#include "havrel/core/ui/mainfrm.h"
#include "havrel/core/ui/qsettingsprofilestore.h"
#include "havrel/core/ui/result_windows.h"
#include "havrel/gpu/structure_factors.h"
#include "havrel/res/command_ids.h"
#include "program_fixture.h"
#include "recording_message_sink.h"
#include "temp_dir.h"
#include "tests/gpu/runtime/emulated_devices.h"

namespace {

// A structure-factor window that records what it is given.
class RecordingFhkl : public FhklWindow {
public:
    using FhklWindow::FhklWindow;
    void Show_Phase_Grating() override { calls.push_back("Show_Phase_Grating"); }
    ClusterWindow* OwnedClusterWindow() const override { return nullptr; }
    void SetStructureFactors(StructureFactorMap m) override
    {
        calls.push_back("SetStructureFactors");
        map = std::move(m);
        shownWhenSet = isVisible();
    }
    void Draw_Fhkl_Map() override { calls.push_back("Draw_Fhkl_Map"); }
    StructureFactorMap map;
    std::vector<std::string> calls;
    bool shownWhenSet = true;
};

struct Imaging : ImagingService {
    std::unique_ptr<CtfDisplay> NewCtfDisplay(CHavrelView&) override { return nullptr; }
    FhklWindow* NewFhklWindow(CHavrelView& view) override
    {
        ++made;
        return new RecordingFhkl(&view, &view);
    }
    int made = 0;
};

// The program started on the given emulated devices, with the imaging service.
struct Program {
    explicit Program(const std::vector<gpuhost::EmulatedDevice>& devices = {gpuhost::EmulatedDevice{}})
        : run({.services = Services(imaging), .devices = devices})
    {
        View().SetMemoryLoadSource([] { return 37; });
    }
    static MainViewServices Services(Imaging& imaging)
    {
        MainViewServices services;
        services.imaging = &imaging;
        return services;
    }
    CHavrelView& View() { return run.View(); }
    RecordingFhkl* Window(int slot) { return dynamic_cast<RecordingFhkl*>(View().fhklWindows.At(slot)); }

    Imaging imaging;
    StartedProgram run;
    CHavrelApp& app = run.app;
    std::unique_ptr<AppShell>& shell = run.shell;
};

} // namespace

TEST(FhklCommand, ComputesIntoANewWindowAndShowsIt)
{
    Program p;
    p.app.scatteringFactors = 1;  // "D and T"
    ASSERT_EQ(p.app.currentFile, "Si.txt");
    EXPECT_TRUE(p.shell->MainFrame()->Dispatch(ID_CALC_FHKL));
    EXPECT_TRUE(orvane_test::Messages().Texts().empty());

    RecordingFhkl* w = p.Window(0);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->calls, (std::vector<std::string>{"SetStructureFactors", "Draw_Fhkl_Map"}));
    EXPECT_FALSE(w->shownWhenSet);
    const StructureFactorMap& map = w->map;
    EXPECT_EQ(map.slot, 0);
    ASSERT_EQ(map.reF.size(), static_cast<std::size_t>(p.app.nx) * p.app.ny);
    EXPECT_NEAR(map.reF[0], 46.5528, 1e-4);  // the built-in silicon: 8 (a1 + a2 + a3 + a4)
    EXPECT_EQ(map.sites.Count(), p.app.elementCount);

    // Titled after the file and the zone, its client area the diffraction
    // window size, at the window origin of the display settings.
    EXPECT_EQ(w->windowTitle().toStdString(), "Fhkl: Si.txt [110]");
    EXPECT_EQ(w->size(), QSize(p.app.diffWindowSize, p.app.diffWindowSize));
    auto* sub = qobject_cast<QMdiSubWindow*>(w->parentWidget());
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->pos(), QPoint(p.app.windowOriginX, p.app.windowOriginY));
    // The command ends with the memory load in the title.
    EXPECT_EQ(p.shell->Document()->GetTitle(), "Si.txt    37 % memory used ");

    // The next one takes the next slot; a closed window frees its slot.
    EXPECT_EQ(p.View().CalcFhkl(), 1);
    delete sub;
    EXPECT_EQ(p.View().CalcFhkl(), 0);
    EXPECT_EQ(p.imaging.made, 3);
}

TEST(FhklCommand, AFailedGpuCalculationIsReportedAndShowsNoWindow)
{
    // Device memory too small for the three planes of F(hkl).
    gpuhost::EmulatedDevice small;
    small.memoryBytes = 64 * 1024;
    Program p({small});
    EXPECT_TRUE(p.shell->MainFrame()->Dispatch(ID_CALC_CRYSTAL_IMAGE));
    EXPECT_EQ(orvane_test::Messages().Texts(), std::vector<std::string>{"GPU memory over flow!!"});
    EXPECT_EQ(p.imaging.made, 0);
    EXPECT_EQ(p.View().fhklWindows.OpenCount(), 0);
    EXPECT_TRUE(p.View().subWindowList().isEmpty());
}

TEST(FhklCommand, AllSlotsTakenShowsTheMessageAndComputesNothing)
{
    Program p;
    for (int i = 0; i < CHavrelView::kFhklWindowSlots; ++i)
        p.View().fhklWindows.Put(i, new RecordingFhkl(&p.View(), &p.View()));
    EXPECT_EQ(p.View().CalcFhkl(), -1);
    EXPECT_EQ(orvane_test::Messages().Texts(), std::vector<std::string>{"Too many Windows ! "});
    EXPECT_EQ(p.imaging.made, 0);
    for (int i = 0; i < CHavrelView::kFhklWindowSlots; ++i)
        EXPECT_TRUE(p.Window(i)->calls.empty());
    for (int i = 0; i < CHavrelView::kFhklWindowSlots; ++i)
        delete p.Window(i);
}

TEST(FhklCommand, CrystalImageCalcGoesOnFromTheNewWindow)
{
    Program p;
    EXPECT_TRUE(p.shell->MainFrame()->Dispatch(ID_CALC_CRYSTAL_IMAGE));
    RecordingFhkl* w = p.Window(0);
    ASSERT_NE(w, nullptr);
    // Weickenmeier-Kohl (the start-up setting): F(000) = 8 sum A_i B_i of silicon.
    const Element& si = p.app.elements[0];
    double sumAB = 0.0;
    for (int i = 0; i < 6; ++i)
        sumAB += static_cast<double>(si.wkA[i]) * si.wkB[i];
    EXPECT_NEAR(w->map.reF[0], 8.0 * sumAB, 1e-5 * 8.0 * sumAB);
    EXPECT_EQ(w->calls, (std::vector<std::string>{"SetStructureFactors", "Draw_Fhkl_Map", "Show_Phase_Grating"}));
}
