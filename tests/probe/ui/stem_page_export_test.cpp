// What a STEM or CBED page export holds: the page as shown, magnified by
// "Mag", with the pixel size of the exported raster in its side file. A real
// one-slice CBED run and a real STEM scan are exported as raw floats through
// the panel's "32bit Float Raw" button at the one-to-one magnification and
// magnified; the sums, the pixel sizes and the pixel-per-scan-point mapping
// are checked against values worked out here (the probe current from its
// closed form, the reciprocal pixel from the box, the real-space pixel from
// the period the scan repeats with in the raster).
#include <QLineEdit>
#include <QCoreApplication>
#include <QPushButton>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "havrel/core/dib.h"
#include "havrel/core/ui/dib_draw.h"
#include "havrel/core/ui/key_state.h"
#include "havrel/imaging/ui/diffview.h"
#include "havrel/probe/ui/beamdiaview.h"
#include "havrel/probe/ui/probeservice.h"
#include "havrel/probe/ui/stemdlg.h"
#include "recording_message_sink.h"
#include "run_check_points.h"
#include "tests/core/ui/program_fixture.h"
#include "tests/probe/ui/probe_ui_support.h"

using orvane_test::Messages;
namespace fs = std::filesystem;

namespace {

struct Export {
    std::vector<float> raster;
    std::string report;
};

std::string ReadAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The value after `label` in the side file; NaN when the line is missing.
double ReportValue(const std::string& report, const std::string& label)
{
    const std::size_t at = report.find(label);
    if (at == std::string::npos)
        return std::nan("");
    return std::stod(report.substr(at + label.size()));
}

double Sum(const std::vector<float>& v)
{
    double s = 0.0;
    for (float x : v)
        s += x;
    return s;
}

struct Panel {
    CProbeService service;
    StartedProgram run{WithProbe(service)};
    CBeamDiaView* view = nullptr;
    CSTEMdlg* dlg = nullptr;
    fs::path dir;
    explicit Panel(bool onSrTiO3)
    {
        if (onSrTiO3) {
            view = OpenSimulatorOnSrTiO3(run, 1);
        } else {
            run.View().OnProbeFormingStem();
            view = dynamic_cast<CBeamDiaView*>(run.View().beamView.data());
        }
        dlg = view ? view->StemDialog() : nullptr;
        dir = fs::temp_directory_path() / ("orvane_page_export_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        SetShiftKeySource([] { return false; });
    }
    ~Panel()
    {
        SetShiftKeySource({});
        SetStemSaveChooser({});
        fs::remove_all(dir);
    }
    // Mag typed into the panel, Redraw, then "32bit Float Raw" to `name`.
    Export SaveRawAtMag(const std::string& mag, const std::string& name)
    {
        dlg->Field(CSTEMdlg::IDC_MAG)->setText(QString::fromStdString(mag));
        dlg->Button(CSTEMdlg::IDC_REDRAW)->click();
        const fs::path path = dir / (name + ".Raw");
        SetStemSaveChooser([path](QWidget*, const std::string&, int) { return path.string(); });
        Messages().Clear();
        dlg->Button(CSTEMdlg::IDC_SAVE_RAW)->click();
        EXPECT_TRUE(Messages().Texts().empty()) << (Messages().Texts().empty() ? "" : Messages().Texts()[0]);
        Export e;
        const std::string bytes = ReadAll(path);
        e.raster.resize(bytes.size() / sizeof(float));
        std::memcpy(e.raster.data(), bytes.data(), e.raster.size() * sizeof(float));
        e.report = ReadAll(dir / (name + ".txt"));
        return e;
    }
};

// The smallest P for which every row (or every column) of an n x n raster
// repeats after P pixels from pixel `from` on, with at least one whole
// period compared; 0 when none does. The resamplers round half away from
// zero about the middle, so a run there is one pixel short: the STEM pages
// are compared from a little right of (or below) the middle.
int Period(const std::vector<float>& v, int n, bool alongRows, int from)
{
    auto at = [&](int along, int across) {
        return alongRows ? v[static_cast<std::size_t>(across) * n + along] : v[static_cast<std::size_t>(along) * n + across];
    };
    for (int P = 1; 2 * P <= n - from; ++P) {
        bool same = true;
        for (int across = 0; across < n && same; ++across)
            for (int a = from; a + P < n && same; ++a)
                same = at(a, across) == at(a + P, across);
        if (same)
            return P;
    }
    return 0;
}

int HalfPeriod(const std::vector<float>& v, int n, bool alongRows) { return Period(v, n, alongRows, n / 2 + 2); }

} // namespace

// A one-slice CBED pattern (pA per pixel) sums to the probe current. The
// page export holds the page as shown: at Mag = 10.24 x (cell length b / N)
// one raster pixel per pattern pixel, so the file is the pattern itself;
// at any other Mag the pattern resampled, each raster pixel the side file's
// "Pixel size(mrad)" wide, and the file's sum the current times the square
// of (pattern pixel / raster pixel) while the disc stays on the page.
TEST(StemPageExport, CbedExportIsThePatternAtTheOneToOneMagAndMagnifiedOtherwise)
{
    Panel p(false);
    ASSERT_NE(p.dlg, nullptr);
    CbedRunSettings s = Silicon110();
    s.box = {10.24, 10.24, 4.0};
    s.species[0].positions = {{0.25f, 0.25f, 0.3f}, {0.75f, 0.25f, 0.5f}, {0.5f, 0.5f, 0.45f},
                              {0.25f, 0.75f, 0.6f}, {0.75f, 0.75f, 0.4f}};
    s.sliceDz = 5.0f;
    s.probe.m_alpha = 20.0f;
    s.entranceX = 5.12;
    s.entranceY = 5.12;
    ASSERT_EQ(p.view->Run_Cbed(CBeamDiaView::CbedRunKind::Plain, s), 1);
    p.dlg->Show_New_Result();
    const int n = s.probe.m_n;
    const double alpha = s.probe.m_alpha, fwhm = s.probe.m_sourceFwhm;
    const double current = s.probe.m_brightness * M_PI * M_PI * alpha * alpha * 0.36 * fwhm * fwhm * 1e-13 * 1000.0;
    // The pattern's own pixel: lambda / b, in mrad.
    const double patternPixel = 1000.0 * s.probe.m_lambda / s.box.b;
    const double oneToOne = 10.24 * s.box.b / n;
    ASSERT_NEAR(oneToOne, 0.8192, 1e-12);

    const Export own = p.SaveRawAtMag("0.8192", "own");
    ASSERT_EQ(own.raster.size(), static_cast<std::size_t>(n * n));
    EXPECT_NEAR(Sum(own.raster), current, 0.03 * current);
    EXPECT_NEAR(ReportValue(own.report, "Pixel size(mrad) = "), patternPixel, 6e-5);
    // Pixel for pixel the centred pattern (rows flipped).
    const std::vector<float>& pattern = p.view->m_clusterWnd.CurrentRecord()->m_resultView->m_diff.accumB[0];
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
            ASSERT_EQ(own.raster[static_cast<std::size_t>((n - 1 - r) * n + c)], pattern[static_cast<std::size_t>(r * n + c)])
                << r << "," << c;

    for (const char* mag : {"1", "2", "4"}) {
        SCOPED_TRACE(mag);
        const double m = std::stod(mag);
        const Export e = p.SaveRawAtMag(mag, std::string("m") + mag);
        ASSERT_EQ(e.raster.size(), static_cast<std::size_t>(n * n));
        const double pixel = ReportValue(e.report, "Pixel size(mrad) = ");
        // The raster pixel: the pattern's, divided by Mag / (one-to-one Mag).
        EXPECT_NEAR(pixel, patternPixel * oneToOne / m, 6e-5);
        const double ratio = patternPixel / pixel;
        EXPECT_NEAR(Sum(e.raster), current * ratio * ratio, 0.05 * current * ratio * ratio);
        // The disc of alpha: its area in raster pixels times the side
        // file's pixel squared is pi alpha^2.
        const float centre = e.raster[static_cast<std::size_t>((n / 2) * n + n / 2)];
        int inside = 0;
        for (float v : e.raster)
            inside += v > 0.5f * centre ? 1 : 0;
        EXPECT_NEAR(inside * pixel * pixel, M_PI * alpha * alpha, 0.06 * M_PI * alpha * alpha);
    }
}

// A STEM image is in pA per scan point. Its page export is the scan repeated
// over the whole page (the probe grid's N x N) and magnified by "Mag": each
// scan step X is Mag N / 256 raster pixels, the pixels square, so at Mag =
// 256 / N one raster pixel per scan point when the X and Y steps are equal.
// The side file's "Pixel size(A)" is the raster pixel, the X step x 256 /
// (Mag N), measured here as the scan area over the period the scan repeats
// with in the raster; a Mag typed but not redrawn changes neither.
TEST(StemPageExport, StemExportRepeatsTheScanAndItsSideFileHoldsTheRasterPixel)
{
    constexpr double area = 3.905;
    const struct {
        int pointsX, pointsY;
    } cases[] = {{8, 8}, {8, 4}};
    for (const auto& k : cases) {
        SCOPED_TRACE(std::to_string(k.pointsX) + " x " + std::to_string(k.pointsY));
        Panel p(true);
        ASSERT_NE(p.view, nullptr);
        ASSERT_NE(p.dlg, nullptr);
        SetOneCellScan(*p.dlg, k.pointsX);
        p.dlg->Field(CSTEMdlg::IDC_PIXELS_Y)->setText(QString::number(k.pointsY));
        Messages().Clear();
        p.dlg->Button(CSTEMdlg::IDC_STEM)->click();
        ASSERT_TRUE(Messages().Texts().empty()) << Messages().Texts()[0];
        const int n = p.view->m_params.m_n;
        ASSERT_EQ(n, 256);
        const DiffractionRecord& d = p.view->m_clusterWnd.CurrentRecord()->m_resultView->m_diff;
        ASSERT_EQ(d.stemWidth, k.pointsX);
        ASSERT_EQ(d.stemHeight, k.pointsY);
        const double stepX = area / k.pointsX;

        if (k.pointsX == k.pointsY) {
            // The page of a STEM result after its run: "STEM(E+T)", elastic
            // plus TDS of the last slice.
            const int w = k.pointsX;
            ASSERT_EQ(p.dlg->m_pageKind, 5);
            const std::size_t last = static_cast<std::size_t>(d.sliceImageCount - 1);
            ASSERT_EQ(d.sliceImageIndex, static_cast<int>(last));
            std::vector<float> image(static_cast<std::size_t>(w * w));
            for (std::size_t i = 0; i < image.size(); ++i)
                image[i] = d.sliceImages1[last][i] + d.sliceImages2[last][i];
            // Mag 1 on the 256 grid: one raster pixel per scan point, the
            // scan centred and repeated, rows flipped.
            const Export one = p.SaveRawAtMag("1", "one");
            ASSERT_EQ(one.raster.size(), static_cast<std::size_t>(n * n));
            for (int r = 0; r < n; ++r)
                for (int c = 0; c < n; ++c) {
                    const int y = ((r - n / 2 + w / 2) % w + w) % w;
                    const int x = ((c - n / 2 + w / 2) % w + w) % w;
                    ASSERT_FLOAT_EQ(one.raster[static_cast<std::size_t>((n - 1 - r) * n + c)],
                                    image[static_cast<std::size_t>(y * w + x)])
                        << r << "," << c;
                }
            EXPECT_NEAR(ReportValue(one.report, "Pixel size(A) = "), stepX, 6e-6);
        }

        for (const char* mag : {"1", "2", "4"}) {
            SCOPED_TRACE(mag);
            const double m = std::stod(mag);
            const Export e = p.SaveRawAtMag(mag, std::string("stem") + mag);
            ASSERT_EQ(e.raster.size(), static_cast<std::size_t>(n * n));
            const int px = HalfPeriod(e.raster, n, true), py = HalfPeriod(e.raster, n, false);
            EXPECT_EQ(px, static_cast<int>(std::lround(k.pointsX * m * n / 256.0)));
            EXPECT_EQ(py, px);
            ASSERT_GT(px, 0);
            const double pixel = ReportValue(e.report, "Pixel size(A) = ");
            EXPECT_NEAR(pixel, area / px, 6e-6);
            EXPECT_NEAR(pixel, stepX * 256.0 / (m * n), 6e-6);
        }
        // Mag 3 typed, not redrawn: the export and its side file stay at 4.
        p.dlg->Field(CSTEMdlg::IDC_MAG)->setText("3");
        const fs::path path = p.dir / "typed.Raw";
        SetStemSaveChooser([path](QWidget*, const std::string&, int) { return path.string(); });
        p.dlg->Button(CSTEMdlg::IDC_SAVE_RAW)->click();
        std::vector<float> typed(static_cast<std::size_t>(n * n));
        const std::string bytes = ReadAll(path);
        ASSERT_EQ(bytes.size(), typed.size() * sizeof(float));
        std::memcpy(typed.data(), bytes.data(), bytes.size());
        EXPECT_EQ(HalfPeriod(typed, n, true), k.pointsX * 4);
        EXPECT_NEAR(ReportValue(ReadAll(p.dir / "typed.txt"), "Pixel size(A) = "), stepX / 4.0, 6e-6);
    }
}

// The potential pages ("rPt (v)", "i pt (v)") are drawn like a STEM page,
// the side file's "Pixel size(A)" wide (the X step x 256 / (Mag N)); their
// raw and TIFF rasters are resampled at 4 Mag / (X step) pixels per A, so
// their pixel is that of the page x N / 1024. Measured on the 2 x 2 cell
// box (7.81 A), which the potential repeats with.
TEST(StemPageExport, PotentialRastersAreSampledAtFourMagPerScanStep)
{
    Panel p(true);
    ASSERT_NE(p.view, nullptr);
    ASSERT_NE(p.dlg, nullptr);
    SetOneCellScan(*p.dlg, 8);
    Messages().Clear();
    p.dlg->Button(CSTEMdlg::IDC_STEM)->click();
    ASSERT_TRUE(Messages().Texts().empty()) << Messages().Texts()[0];
    const int n = p.view->m_params.m_n;
    const double box = 2 * 3.905, stepX = 3.905 / 8;
    p.dlg->Control(CSTEMdlg::IDC_PAGE_RPT)->click();
    ASSERT_EQ(p.dlg->m_pageKind, 2);
    const Export e = p.SaveRawAtMag("1", "rpt");
    ASSERT_EQ(e.raster.size(), static_cast<std::size_t>(n * n));
    const double pagePixel = ReportValue(e.report, "Pixel size(A) = ");
    EXPECT_NEAR(pagePixel, stepX * 256.0 / n, 6e-6);
    // The shown page repeats the box every box / page pixel pixels.
    const CDIB* page = p.dlg->PageDib();
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->Width(), n);
    std::vector<float> shown(static_cast<std::size_t>(n * n));
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
            shown[static_cast<std::size_t>(r * n + c)] = page->GetBits()[static_cast<std::size_t>(r) * page->Stride() + c];
    EXPECT_EQ(HalfPeriod(shown, n, true), static_cast<int>(std::lround(box / pagePixel)));
    // The raw raster every 4 box / step X pixels.
    EXPECT_EQ(Period(e.raster, n, true, 0), static_cast<int>(std::lround(4.0 * box / stepX)));
}

namespace {

int RoundHalfAway(double x) { return static_cast<int>(x < 0.0 ? -std::floor(-x + 0.5) : std::floor(x + 0.5)); }

// The scan line that row r (storage order, bottom first) of an n x n page
// at magnification `mag` shows of a w-line scan of equal steps, centred:
// -1 or w and beyond outside the one copy of the scan. Likewise the point
// of a line that column r shows.
int LineOfRow(int r, int n, int w, double mag) { return RoundHalfAway((r - n / 2) / (mag * n / 256.0)) + w / 2; }

bool AllZero(const float* row, int n)
{
    for (int c = 0; c < n; ++c)
        if (row[c] != 0.0f)
            return false;
    return true;
}

} // namespace

// A plain 16 x 16 scan stopped by a Shift press part-way: its whole lines sit
// on the page, in its export and in its result window where the complete
// scan's picture has them, and nothing else shows: no line it did not
// finish, no repeat of the part it made (the complete scan repeats). At Mag
// 1 one raster pixel per scan point about the middle; at Mag 16 the scan
// fills the 256 x 256 page, 16 rows a line.
TEST(StemPageExport, AStoppedScanShowsItsWholeLinesWhereTheCompleteScanHasThem)
{
    Panel p(true);
    ASSERT_NE(p.dlg, nullptr);
    p.run.View().App().abortMode = 1;  // Shift stops a run
    constexpr int w = 16;
    SetOneCellScan(*p.dlg, w);
    orvane_test::PumpAtEveryCheckPoint pump;

    // The complete scan, its key reads counted.
    int reads = 0;
    SetShiftKeySource([&] {
        ++reads;
        return false;
    });
    Messages().Clear();
    p.dlg->Button(CSTEMdlg::IDC_STEM)->click();
    ASSERT_TRUE(Messages().Texts().empty()) << Messages().Texts()[0];
    const int n = p.view->m_params.m_n;
    ASSERT_EQ(n, 256);
    ASSERT_GT(reads, 4);
    const Export full1 = p.SaveRawAtMag("1", "full1");
    const Export full16 = p.SaveRawAtMag("16", "full16");
    ASSERT_EQ(full1.raster.size(), static_cast<std::size_t>(n * n));
    ASSERT_EQ(full16.raster.size(), static_cast<std::size_t>(n * n));

    // The same scan with Shift down from about 45 % of its key reads on.
    const int stopAt = reads * 45 / 100;
    int again = 0;
    SetShiftKeySource([&] { return ++again > stopAt; });
    p.dlg->Field(CSTEMdlg::IDC_MAG)->setText("1");
    p.dlg->Button(CSTEMdlg::IDC_STEM)->click();
    SetShiftKeySource([] { return false; });
    QCoreApplication::processEvents();
    const DiffractionRecord& d = p.view->m_clusterWnd.CurrentRecord()->m_resultView->m_diff;
    const std::vector<uint8_t> whole = d.stemRun.wholeRows;
    ASSERT_EQ(whole.size(), static_cast<std::size_t>(w)) << "a stopped scan";
    int made = 0;
    for (uint8_t b : whole)
        made += b ? 1 : 0;
    ASSERT_GE(made, 1);
    ASSERT_LT(made, w);

    // The export at Mag 1: pixel (r, c) shows scan point (c - n/2 + w/2,
    // r - n/2 + w/2) of a whole line, as the complete scan does; 0 elsewhere.
    const Export stop1 = p.SaveRawAtMag("1", "stop1");
    ASSERT_EQ(stop1.raster.size(), static_cast<std::size_t>(n * n));
    for (int r = 0; r < n; ++r) {
        const int line = r - n / 2 + w / 2;
        const bool shownLine = line >= 0 && line < w && whole[static_cast<std::size_t>(line)];
        for (int c = 0; c < n; ++c) {
            const int point = c - n / 2 + w / 2;
            const std::size_t i = static_cast<std::size_t>((n - 1 - r) * n + c);
            if (shownLine && point >= 0 && point < w) {
                ASSERT_GT(stop1.raster[i], 0.0f) << r << "," << c;
                ASSERT_NEAR(stop1.raster[i], full1.raster[i], 1e-5 * full1.raster[i]) << r << "," << c;
            } else {
                ASSERT_EQ(stop1.raster[i], 0.0f) << r << "," << c << " line " << line;
            }
        }
    }

    // At Mag 16 the export, the page and the result window: the rows of the
    // whole lines as the complete scan's, every other row blank.
    const Export stop16 = p.SaveRawAtMag("16", "stop16");
    ASSERT_EQ(stop16.raster.size(), static_cast<std::size_t>(n * n));
    const CDIB* page = p.dlg->PageDib();
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->Width(), n);
    // The result window of the stopped run: the newest STEM result shown.
    const CDiffView* window = nullptr;
    for (QWidget* child : p.run.View().findChildren<QWidget*>())
        if (auto* v = dynamic_cast<CDiffView*>(child); v && v->record.resultKind == 3)
            window = v;
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(window->record.stemRun.wholeRows, whole);
    const CDIB& shown = window->Picture();
    ASSERT_EQ(shown.Width(), n);
    // Pictures for looking at: set ORVANE_SHOT_DIR to a folder.
    if (const char* shots = std::getenv("ORVANE_SHOT_DIR")) {
        DibToQImage(*page).save(QString(shots) + "/stopped_scan_page.png");
        DibToQImage(shown).save(QString(shots) + "/stopped_scan_window.png");
    }
    std::vector<int> rowsOfLine(w, 0);
    for (int r = 0; r < n; ++r) {
        const int line = LineOfRow(r, n, w, 16.0);
        const bool shownLine = line >= 0 && line < w && whole[static_cast<std::size_t>(line)];
        const float* row = stop16.raster.data() + static_cast<std::size_t>(n - 1 - r) * n;
        const float* fullRow = full16.raster.data() + static_cast<std::size_t>(n - 1 - r) * n;
        const uint8_t* pageRow = page->GetBits() + static_cast<std::size_t>(r) * page->Stride();
        const uint8_t* windowRow = shown.GetBits() + static_cast<std::size_t>(r) * shown.Stride();
        const bool pageBlank = std::all_of(pageRow, pageRow + n, [](uint8_t v) { return v == 0; });
        const bool windowBlank = std::all_of(windowRow, windowRow + n, [](uint8_t v) { return v == 0; });
        if (shownLine) {
            ++rowsOfLine[static_cast<std::size_t>(line)];
            for (int c = 0; c < n; ++c) {
                // Columns in the same way (square steps, no shear).
                const int point = LineOfRow(c, n, w, 16.0);
                if (point >= 0 && point < w)
                    ASSERT_NEAR(row[c], fullRow[c], 1e-5 * fullRow[c]) << r << "," << c;
                else
                    ASSERT_EQ(row[c], 0.0f) << r << "," << c << " point " << point;
            }
            EXPECT_FALSE(AllZero(row, n)) << r;
            EXPECT_FALSE(pageBlank) << "page row " << r;
            EXPECT_FALSE(windowBlank) << "window row " << r;
        } else {
            EXPECT_TRUE(AllZero(row, n)) << "export row " << r << " line " << line;
            EXPECT_TRUE(pageBlank) << "page row " << r << " line " << line;
            EXPECT_TRUE(windowBlank) << "window row " << r << " line " << line;
        }
    }
    // Every whole line shows, 16 rows each but the first, which the centring
    // cuts at the page's edge (9 rows), and the one at the page's centre,
    // which rounding half away from zero leaves 15 (its rows run from -0.5
    // to 0.5 steps, both ends given to its neighbours).
    for (int line = 0; line < w; ++line) {
        if (!whole[static_cast<std::size_t>(line)])
            continue;
        const int rows = line == 0 ? 9 : line == w / 2 ? 15 : 16;
        EXPECT_EQ(rowsOfLine[static_cast<std::size_t>(line)], rows) << "line " << line;
    }
}
