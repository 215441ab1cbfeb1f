// The STEM panel's page commands that ask the memory rule take no more than
// they asked, and nothing before they ask (command_peak.h): after a
// one-slice CBED run on a grid of 2048, the page of its real potential
// shown, its three saves and a page of another kind drawn; after a run of
// twenty slices on 512 that keeps the pattern of each, the pattern of
// another slice drawn and the raw series saved (Shift held).
#include <QAbstractButton>
#include <QPushButton>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "havrel/core/ui/key_state.h"
#include "havrel/probe/stem_page_output.h"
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
    // A one-slice CBED run of kGrid, or with `records` the silicon run of
    // its twenty slices on 512 that keeps the pattern of each.
    bool RunCbed(bool records = false)
    {
        CbedRunSettings s = Silicon110();
        const int n = records ? 512 : kGrid;
        s.probe.m_n = n;
        s.options.recordEachSlice = records ? 1 : 0;
        if (!records) {
            s.box = {40.96, 40.96, 4.0};
            s.species[0].positions = {{0.25f, 0.25f, 0.3f}, {0.75f, 0.5f, 0.5f}};
            s.sliceDz = 5.0f;
            s.entranceX = s.entranceY = 20.48;
        }
        if (view->Run_Cbed(CBeamDiaView::CbedRunKind::Plain, s) != 1)
            return false;
        dlg->Show_New_Result();
        if (records) {
            // The pattern drawn ("Redraw").
            dlg->OnOK();
            return dlg->m_pageKind == 0 && dlg->PageDib() && dlg->PageDib()->Width() == n;
        }
        dlg->Control(CSTEMdlg::IDC_PAGE_RPT)->click();
        return dlg->m_pageKind == 2 && dlg->PageDib() && dlg->PageDib()->Width() == n;
    }
};

struct PageCommand {
    const char* name;
    const char* file;  // what a save is answered with
    std::function<void(CSTEMdlg&)> press;
    std::function<bool(Panel&)> done;
    // The run keeps the CBD pattern of each of its slices; the page shows
    // the pattern.
    bool records = false;
    // Shift held while the button is pressed (a series).
    bool shift = false;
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
    {"PreviousCbdSlice", "page.Raw", [](CSTEMdlg& d) { d.Button(CSTEMdlg::IDC_CBD_SLICE_PREV)->click(); },
     [](Panel& p) {
         const BeamRunRecord& r = *p.view->m_clusterWnd.CurrentRecord()->m_resultView;
         return Cbd_Record_Count(r) > 1 && r.m_diff.accumIndex == Cbd_Record_Count(r) - 2;
     },
     true},
    {"SaveRawSeries", "series.Raw", [](CSTEMdlg& d) { d.Button(CSTEMdlg::IDC_SAVE_RAW)->click(); },
     [](Panel& p) {
         int files = 0;
         for (const auto& e : fs::directory_iterator(p.run.dir.path()))
             files += e.path().filename().string().rfind("series_", 0) == 0 && e.path().extension() == ".Raw";
         return files == Cbd_Record_Count(*p.view->m_clusterWnd.CurrentRecord()->m_resultView) && files > 1;
     },
     true, true},
};

class StemPagePeak : public testing::TestWithParam<PageCommand> {};

} // namespace

TEST_P(StemPagePeak, TakesNoMoreThanItAskedAndNothingBeforeItAsks)
{
    const PageCommand& c = GetParam();
    Panel p;
    ASSERT_NE(p.dlg, nullptr);
    ASSERT_TRUE(p.RunCbed(c.records));
    const std::string path = (p.run.dir / c.file).string();
    SetStemSaveChooser([path](QWidget*, const std::string&, int) { return path; });
    const bool shift = c.shift;
    SetShiftKeySource([shift] { return shift; });
    Messages().Clear();
    const command_peak::Peak peak = command_peak::Measure([&] { c.press(*p.dlg); });
    EXPECT_TRUE(Messages().Texts().empty()) << Messages().Texts()[0];
    ASSERT_TRUE(c.done(p)) << "the command did not run to its end";
    command_peak::ExpectWithinAsked(peak, std::string("the STEM page's ") + c.name);
}

INSTANTIATE_TEST_SUITE_P(Pages, StemPagePeak, testing::ValuesIn(kPageCommands),
                         [](const testing::TestParamInfo<PageCommand>& info) { return std::string(info.param.name); });
