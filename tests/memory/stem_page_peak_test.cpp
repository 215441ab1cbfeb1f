// The STEM panel's page commands that ask the memory rule (its saves and a
// page of another kind drawn) take no more than they asked, and nothing
// before they ask (command_peak.h): after a one-slice CBED run on a grid of
// 2048, the page of its real potential shown.
#include <QAbstractButton>
#include <QPushButton>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "havrel/core/ui/key_state.h"
#include "havrel/probe/ui/beamdiaview.h"
#include "havrel/probe/ui/stemdlg.h"
#include "command_peak.h"
#include "recording_message_sink.h"
#include "tests/core/ui/program_fixture.h"
#include "tests/probe/ui/probe_ui_support.h"

using orvane_test::Messages;
namespace fs = std::filesystem;

namespace {

constexpr int kGrid = 2048;

struct Panel {
    CProbeService service;
    StartedProgram run{WithProbe(service)};
    CBeamDiaView* view = nullptr;
    CSTEMdlg* dlg = nullptr;

    Panel()
    {
        run.View().OnProbeFormingStem();
        view = dynamic_cast<CBeamDiaView*>(run.View().beamView.data());
        dlg = view ? view->StemDialog() : nullptr;
        SetShiftKeySource([] { return false; });
    }
    ~Panel()
    {
        SetShiftKeySource({});
        SetStemSaveChooser({});
    }
    bool RunCbed()
    {
        CbedRunSettings s = Silicon110();
        s.probe.m_n = kGrid;
        s.box = {40.96, 40.96, 4.0};
        s.species[0].positions = {{0.25f, 0.25f, 0.3f}, {0.75f, 0.5f, 0.5f}};
        s.sliceDz = 5.0f;
        s.entranceX = s.entranceY = 20.48;
        if (view->Run_Cbed(CBeamDiaView::CbedRunKind::Plain, s) != 1)
            return false;
        dlg->Show_New_Result();
        dlg->Control(CSTEMdlg::IDC_PAGE_RPT)->click();
        return dlg->m_pageKind == 2 && dlg->PageDib() && dlg->PageDib()->Width() == kGrid;
    }
};

struct PageCommand {
    const char* name;
    const char* file;  // what a save is answered with
    std::function<void(CSTEMdlg&)> press;
    std::function<bool(Panel&)> done;
};

void PrintTo(const PageCommand& c, std::ostream* os) { *os << c.name; }

bool Written(Panel& p, const char* file) { return fs::exists(p.run.dir / file); }

const PageCommand kPageCommands[] = {
    {"SaveRaw", "page.Raw", [](CSTEMdlg& d) { d.Button(CSTEMdlg::IDC_SAVE_RAW)->click(); },
     [](Panel& p) { return Written(p, "page.Raw"); }},
    {"SaveBmp", "page.BMP", [](CSTEMdlg& d) { d.Button(CSTEMdlg::IDC_SAVE_BMP)->click(); },
     [](Panel& p) { return Written(p, "page.BMP"); }},
    {"SaveTiff", "page.TIF", [](CSTEMdlg& d) { d.Button(CSTEMdlg::IDC_SAVE_TIFF)->click(); },
     [](Panel& p) { return Written(p, "page.TIF"); }},
    {"PageOfAnotherKind", "page.Raw", [](CSTEMdlg& d) { d.Control(CSTEMdlg::IDC_PAGE_IPT)->click(); },
     [](Panel& p) { return p.dlg->m_pageKind != 2; }},
};

class StemPagePeak : public testing::TestWithParam<PageCommand> {};

} // namespace

TEST_P(StemPagePeak, TakesNoMoreThanItAskedAndNothingBeforeItAsks)
{
    const PageCommand& c = GetParam();
    Panel p;
    ASSERT_NE(p.dlg, nullptr);
    ASSERT_TRUE(p.RunCbed());
    const std::string path = (p.run.dir / c.file).string();
    SetStemSaveChooser([path](QWidget*, const std::string&, int) { return path; });
    Messages().Clear();
    const command_peak::Peak peak = command_peak::Measure([&] { c.press(*p.dlg); });
    EXPECT_TRUE(Messages().Texts().empty()) << Messages().Texts()[0];
    ASSERT_TRUE(c.done(p)) << "the command did not run to its end";
    command_peak::ExpectWithinAsked(peak, std::string("the STEM page's ") + c.name);
}

INSTANTIATE_TEST_SUITE_P(Pages, StemPagePeak, testing::ValuesIn(kPageCommands),
                         [](const testing::TestParamInfo<PageCommand>& info) { return std::string(info.param.name); });
