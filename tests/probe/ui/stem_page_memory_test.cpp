// The memory rule of the STEM panel's pages: after a CBED run on a 512 x 512
// grid, its real potential's page shown, on a machine with 0.2 MB left for
// runs, each save button is refused with one message that says what did not
// fit and how much memory is available to it, before the save dialog, and
// changes nothing: no file, the page and its kind as they were.
#include <QAbstractButton>
#include <QPushButton>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "havrel/core/ui/key_state.h"
#include "havrel/probe/ui/beamdiaview.h"
#include "havrel/probe/ui/stemdlg.h"
#include "machine_memory.h"
#include "recording_message_sink.h"
#include "window_states.h"
#include "tests/core/ui/program_fixture.h"
#include "tests/probe/ui/probe_ui_support.h"

using orvane_test::Messages;
namespace fs = std::filesystem;

namespace {

struct Panel {
    CProbeService service;
    StartedProgram run{WithProbe(service)};
    CBeamDiaView* view = nullptr;
    CSTEMdlg* dlg = nullptr;
    int asked = 0;

    Panel()
    {
        run.View().OnProbeFormingStem();
        view = dynamic_cast<CBeamDiaView*>(run.View().beamView.data());
        dlg = view ? view->StemDialog() : nullptr;
        SetShiftKeySource([] { return false; });
        SetStemSaveChooser([this](QWidget*, const std::string&, int) {
            ++asked;
            return (run.dir / "page.Raw").string();
        });
    }
    ~Panel()
    {
        SetShiftKeySource({});
        SetStemSaveChooser({});
    }
    // A one-slice CBED run of 512 x 512, the page its real potential.
    bool RunCbed()
    {
        CbedRunSettings s = Silicon110();
        s.probe.m_n = 512;
        s.box = {10.24, 10.24, 4.0};
        s.species[0].positions = {{0.25f, 0.25f, 0.3f}, {0.75f, 0.5f, 0.5f}};
        s.sliceDz = 5.0f;
        s.entranceX = s.entranceY = 5.12;
        if (view->Run_Cbed(CBeamDiaView::CbedRunKind::Plain, s) != 1)
            return false;
        dlg->Show_New_Result();
        dlg->Control(CSTEMdlg::IDC_PAGE_RPT)->click();
        return dlg->m_pageKind == 2 && dlg->PageDib() && dlg->PageDib()->Width() == 512;
    }
};

struct Press {
    const char* name;
    std::function<void(CSTEMdlg&)> press;
    const char* message;
};

void PrintTo(const Press& p, std::ostream* os) { *os << p.name; }

const Press kPresses[] = {
    {"RawButton", [](CSTEMdlg& d) { d.Button(CSTEMdlg::IDC_SAVE_RAW)->click(); },
     "Not enough memory for the raw file of a 512 x 512 page: it needs 2.0 MB, 0.2 MB is available to it."},
    {"BmpButton", [](CSTEMdlg& d) { d.Button(CSTEMdlg::IDC_SAVE_BMP)->click(); },
     "Not enough memory for the BMP file of a 512 x 512 page: it needs 0.3 MB, 0.2 MB is available to it."},
    {"TiffButton", [](CSTEMdlg& d) { d.Button(CSTEMdlg::IDC_SAVE_TIFF)->click(); },
     "Not enough memory for the 16-bit TIFF of a 512 x 512 page: it needs 1.0 MB, 0.2 MB is available to it."},
};

class StemPageMemory : public testing::TestWithParam<Press> {};

} // namespace

TEST_P(StemPageMemory, IsRefusedBeforeTheDialogAndChangesNothing)
{
    const Press& press = GetParam();
    Panel p;
    ASSERT_NE(p.dlg, nullptr);
    ASSERT_TRUE(p.RunCbed());
    BeamClusterRecord* w = p.view->m_clusterWnd.CurrentRecord();
    ASSERT_NE(w, nullptr);
    const CDIB* page = p.dlg->PageDib();
    ASSERT_NE(page, nullptr);
    const std::vector<uint8_t> shown = page->ToBmpBytes();
    const int kind = p.dlg->m_pageKind;
    const int potentialWidth = w->m_dibRe.Width();
    const orvane_test::WindowStates windows = orvane_test::WindowStatesNow();
    Messages().Clear();
    {
        const orvane_test::MachineMemory small(8 * orvane_test::kGiB, 200 * 1024);
        press.press(*p.dlg);
    }
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{press.message});
    EXPECT_EQ(p.asked, 0);
    EXPECT_FALSE(fs::exists(p.run.dir / "page.Raw"));
    EXPECT_FALSE(fs::exists(p.run.dir / "page.txt"));
    EXPECT_EQ(p.dlg->PageDib(), page);
    EXPECT_EQ(p.dlg->PageDib()->ToBmpBytes(), shown);
    EXPECT_EQ(w->m_dibRe.Width(), potentialWidth);
    EXPECT_EQ(p.dlg->m_pageKind, kind);
    EXPECT_TRUE(p.dlg->Control(CSTEMdlg::IDC_PAGE_RPT)->isChecked());
    const orvane_test::WindowStates now = orvane_test::WindowStatesNow();
    EXPECT_TRUE(now == windows) << orvane_test::WindowStatesChange(windows, now);

    // With the memory, the same press goes on (a save asks for its file).
    Messages().Clear();
    press.press(*p.dlg);
    EXPECT_TRUE(Messages().Texts().empty()) << Messages().Texts()[0];
    EXPECT_EQ(p.asked, 1);
}

INSTANTIATE_TEST_SUITE_P(Pages, StemPageMemory, testing::ValuesIn(kPresses),
                         [](const testing::TestParamInfo<Press>& info) { return std::string(info.param.name); });
