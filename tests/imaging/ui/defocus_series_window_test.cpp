// The image window's loose ends through the windows: the dwell-time defocus
// series ("n-Images") plays on a timer and saves its frames, a failed TIFF
// stops it; the TIFF, 16-bit TIFF and raw exports with their side texts;
// "take effect" adds the dose noise; an apply stores the CTF copies in the
// application and redraws the CTF display; a new panel shows the
// application's phase plate.

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMdiSubWindow>
#include <QPointer>
#include <QScreen>
#include <QThread>
#include <gtest/gtest.h>

#include <cstdlib>

#include "havrel/gpu/noise_wrappers.h"
#include "havrel/imaging/defocus_series.h"
#include "havrel/imaging/dose_noise.h"
#include "havrel/imaging/image_export.h"
#include "havrel/imaging/ui/bmpexport.h"
#include "havrel/imaging/ui/crystal_diffraction_commands.h"
#include "havrel/imaging/ui/ctfcontdlg.h"
#include "havrel/imaging/ui/ctfdisplay.h"
#include "havrel/imaging/ui/defocusseriesplayer.h"
#include "havrel/imaging/ui/dialogcnt.h"
#include "havrel/core/ui/runguard.h"
#include "havrel/core/ui/save_file_dialog.h"
#include "havrel/imaging/ui/diffview.h"
#include "havrel/imaging/ui/dlgnimg.h"
#include "havrel/imaging/ui/imagingservice.h"
#include "havrel/imaging/ui/imgview.h"
#include "havrel/multislice/ui/prptview.h"
#include "havrel/res/command_ids.h"
#include "recording_message_sink.h"
#include "temp_dir.h"
#include "tests/imaging/ui/crystal_road_program.h"
#include "tests/core/ui/save_question.h"

using orvane_test::Messages;

namespace {

struct Program : CrystalRoadProgram {
    Program() : CrystalRoadProgram(1400, 900, 128) { app.tem.defocus = -400.0; }
    ~Program()
    {
        ReplaceNImgDialogForTests({});
        SetSaveFileChooser({});
    }
    // The series dialog answered with these values.
    void AnswerSeries(double begin, double end, double inc, int dwell, int saveMode)
    {
        ReplaceNImgDialogForTests([=, this](CDlgNImg& d) {
            seenDwellMode = d.m_dwellMode;
            d.m_begin = begin;
            d.m_end = end;
            d.m_inc = inc;
            d.m_imageSize = dwell;
            d.m_saveMode = saveMode;
            return IDOK;
        });
    }
    void ChooseFile(const std::filesystem::path& path)
    {
        SetSaveFileChooser([path](QWidget*, const std::string&, const SaveFileSpec&) { return path.string(); });
    }
    CDefocusSeriesPlayer* Player(CImgView* img)
    {
        return img->DiffView() ? img->DiffView()->findChild<CDefocusSeriesPlayer*>() : nullptr;
    }
    // Runs the event loop until the series has ended (a few seconds; the
    // two-minute bound only keeps a broken build from hanging).
    bool WaitForSeries(CImgView* img)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 120000) {
            QApplication::processEvents(QEventLoop::AllEvents, 20);
            QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            CDefocusSeriesPlayer* p = Player(img);
            if (!p || !p->Running())
                return true;
        }
        return false;
    }

    int seenDwellMode = -1;
    orvane_test::TempDir dir;
};

} // namespace

TEST(DefocusSeriesWindow, TheDwellSeriesPlaysOnATimerAndSavesItsFrames)
{
    Program p;
    CImgView* img = p.Road();
    ASSERT_NE(img, nullptr);
    ASSERT_NE(img->Panel(), nullptr);
    const std::filesystem::path out = p.dir / "out";
    std::filesystem::create_directory(out);
    p.AnswerSeries(0.0, 250.0, 100.0, 150, kSeriesSaveTif16);
    p.ChooseFile(out / "series.v1.TIF");
    ASSERT_TRUE(p.run.Frame().Dispatch(ID_CALC_N_IMAGES));
    EXPECT_EQ(p.seenDwellMode, 1);
    // The command has returned after the first frame: the rest waits on the timer.
    CDefocusSeriesPlayer* player = p.Player(img);
    ASSERT_NE(player, nullptr);
    EXPECT_TRUE(player->Running());
    EXPECT_EQ(player->Frame(), 1);
    EXPECT_EQ(player->Plan().count, 3);
    EXPECT_EQ(img->State()->optics.tem.defocus, 0.0);
    EXPECT_NE(img->windowTitle().toStdString().find(" df=0 "), std::string::npos);
    EXPECT_EQ(p.app.defocusSeriesDwellMs, 150);
    ASSERT_TRUE(p.WaitForSeries(img));
    EXPECT_EQ(FilesIn(out), (std::vector<std::string>{"series.v1.txt", "series.v1_df 0.00 A_.TIF",
                                                       "series.v1_df 100.00 A_.TIF", "series.v1_df 200.00 A_.TIF"}));
    // The side text is that of frame 0; the window ends where it was.
    const std::string text = orvane_test::ReadFileBytes(out / "series.v1.txt");
    EXPECT_NE(text.find("df(A) = 0.00\r\n"), std::string::npos);
    EXPECT_EQ(img->State()->optics.tem.defocus, -400.0);
    EXPECT_EQ(img->Panel()->m_fields.m_df, -400.0f);
    EXPECT_EQ(p.run.Active(), img);
    EXPECT_TRUE(Messages().Texts().empty());
}

TEST(DefocusSeriesWindow, NImagesOfThePatternOpensOneWindowPerDefocus)
{
    Program p;
    CImgView* first = p.Road();
    ASSERT_NE(first, nullptr);
    QPointer<CImgView> firstWindow(first);
    CDiffView* diff = first->DiffView();
    ASSERT_NE(diff, nullptr);
    const double mag = p.app.imageMag;
    p.app.ActivateView(diff);
    ReplaceNImgDialogForTests([&](CDlgNImg& d) {
        p.seenDwellMode = d.m_dwellMode;
        d.m_begin = 0.0;
        d.m_end = 200.0;
        d.m_inc = 100.0;
        d.m_imageSize = 130;  // 128 at the series
        d.m_deletePrevious = 1;
        d.m_saveMode = kSeriesSaveBmp;
        return IDOK;
    });
    p.ChooseFile(p.dir / "n.images.BMP");
    ASSERT_TRUE(p.run.Frame().Dispatch(ID_CALC_N_IMAGES));
    EXPECT_EQ(p.seenDwellMode, 0);
    EXPECT_FALSE(firstWindow);  // "Delete previous images"
    std::vector<CImgView*> frames;
    for (int i = 0; i < ImageWindowSlots::kSlots; ++i)
        if (CImgView* w = diff->ImageView(i))
            frames.push_back(w);
    ASSERT_EQ(frames.size(), 3u);
    const QWidget* own = diff->parentWidget();
    // The frames line up 5 pixels apart: none cuts another's close box.
    const int framed = frames[0]->parentWidget()->width();
    EXPECT_GT(framed, 128);
    for (std::size_t f = 1; f < frames.size(); ++f)
        EXPECT_EQ(frames[f]->parentWidget()->x() - frames[f - 1]->parentWidget()->geometry().right() - 1, 5) << f;
    for (std::size_t f = 0; f < frames.size(); ++f) {
        const ImageWindowState* s = frames[f]->State();
        EXPECT_EQ(s->dispSize, 128);
        EXPECT_EQ(s->optics.tem.defocus, 100.0 * static_cast<double>(f));
        // The same field of view: the magnification scaled by 130 / 128 (the window size).
        EXPECT_DOUBLE_EQ(s->mag, mag * 130.0 / 128.0);
        // In a row from beside the pattern, below its caption.
        const SeriesSpot spot =
            SeriesWindowSpot(own->x() + 70, own->y() + own->contentsMargins().top(), static_cast<int>(f), framed,
                             frames[0]->parentWidget()->height(), p.run.View().viewport()->width());
        EXPECT_EQ(frames[f]->parentWidget()->pos(), QPoint(spot.x, spot.y));
    }
    EXPECT_EQ(p.app.imageMag, mag);
    EXPECT_EQ(p.run.Active(), frames.back());
    EXPECT_EQ(FilesIn(p.dir.path()), (std::vector<std::string>{"n.images.txt", "n.images_df 0.00 A_.BMP",
                                                              "n.images_df 100.00 A_.BMP", "n.images_df 200.00 A_.BMP"}));
    // Without deleting: three more.
    p.AnswerNImages(0.0, 200.0, 100.0, 128);
    p.app.ActivateView(diff);
    ASSERT_TRUE(p.run.Frame().Dispatch(ID_CALC_N_IMAGES));
    EXPECT_EQ(diff->imaging.imageSlots.OpenCount(), 6);
    EXPECT_TRUE(Messages().Texts().empty());
}

TEST(DefocusSeriesWindow, AFailedTiffStopsTheSeriesWithItsMessage)
{
    Program p;
    CImgView* img = p.Road();
    ASSERT_NE(img, nullptr);
    p.AnswerSeries(0.0, 1000.0, 100.0, 10, kSeriesSaveTif16);
    p.ChooseFile(p.dir / "no such folder" / "s.TIF");
    ASSERT_TRUE(p.run.Frame().Dispatch(ID_CALC_N_IMAGES));
    ASSERT_TRUE(p.WaitForSeries(img));
    const std::string first =
        SeriesFrameName(SeriesBaseName((p.dir / "no such folder" / "s.TIF").string()), 0.0, kSeriesSaveTif16);
    // The first frame goes with the series' side text: neither is there.
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{std::string(kTif16FailedMessage) + "\n" + first +
                                                           "\nNo such file or directory\n" + kSetKeptMessage});
    EXPECT_FALSE(std::filesystem::exists(p.dir / "no such folder"));
    Messages().Clear();
    // Cancelled dialog: nothing happens; the file dialog cancelled: nothing
    // plays either, and the window keeps its defocus.
    ReplaceNImgDialogForTests([](CDlgNImg&) { return IDCANCEL; });
    ASSERT_TRUE(p.run.Frame().Dispatch(ID_CALC_N_IMAGES));
    EXPECT_EQ(p.Player(img), nullptr);
    const double defocus = img->State()->optics.tem.defocus;
    p.AnswerSeries(100.0, 300.0, 100.0, 10, kSeriesSaveBmp);
    SetSaveFileChooser([](QWidget*, const std::string&, const SaveFileSpec&) { return std::string(); });
    ASSERT_TRUE(p.run.Frame().Dispatch(ID_CALC_N_IMAGES));
    EXPECT_EQ(p.Player(img), nullptr);
    EXPECT_EQ(img->State()->optics.tem.defocus, defocus);
    EXPECT_FALSE(CRunGuard::Instance().Busy());
    EXPECT_TRUE(Messages().Texts().empty());

    // The window closed while its series plays: the series ends quietly.
    p.app.ActivateView(img);
    p.AnswerSeries(0.0, 400.0, 100.0, 200, kSeriesSaveNone);
    ASSERT_TRUE(p.run.Frame().Dispatch(ID_CALC_N_IMAGES));
    QPointer<CDefocusSeriesPlayer> player = p.Player(img);
    ASSERT_TRUE(player);
    CDiffView* diff = img->DiffView();
    delete img->parentWidget();
    QElapsedTimer t;
    t.start();
    while (player && t.elapsed() < 120000) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    EXPECT_FALSE(player);
    EXPECT_EQ(diff->imaging.imageSlots.OpenCount(), 0);
    EXPECT_TRUE(Messages().Texts().empty());
}

TEST(DefocusSeriesWindow, ExportsWriteTheirFilesAndSideTexts)
{
    Program p;
    CImgView* img = p.Road();
    ASSERT_NE(img, nullptr);
    ImageWindowState* s = img->State();
    const int N = s->dispSize;
    SetBmpExportChooser([&](QWidget*, const std::string&) { return (p.dir / "shot.BMP").string(); });
    ASSERT_TRUE(p.run.Frame().Dispatch(ID_EXPORT_BMP));
    SetBmpExportChooser({});
    EXPECT_EQ(orvane_test::ReadFileBytes(p.dir / "shot.txt").substr(0, s->name.size()), s->name);
    p.ChooseFile(p.dir / "shot.TIF");
    ASSERT_TRUE(p.run.Frame().Dispatch(ID_EXPORT_TIFF_8));
    EXPECT_TRUE(std::filesystem::exists(p.dir / "shot.TIF"));
    EXPECT_EQ(p.app.exportFolder, p.dir.path().string());
    p.ChooseFile(p.dir / "shot16.TIF");
    ASSERT_TRUE(p.run.Frame().Dispatch(ID_EXPORT_TIFF_16));
    p.ChooseFile(p.dir / "shot.Raw");
    ASSERT_TRUE(p.run.Frame().Dispatch(ID_EXPORT_RAW));
    EXPECT_EQ(std::filesystem::file_size(p.dir / "shot.Raw"), static_cast<std::uintmax_t>(4 * N * N));
    // One side text per base name: shot.txt (rewritten by each export of that name) and shot16.txt.
    EXPECT_EQ(FilesIn(p.dir.path()),
              (std::vector<std::string>{"shot.BMP", "shot.Raw", "shot.TIF", "shot.txt", "shot16.TIF", "shot16.txt"}));
    const std::string text = orvane_test::ReadFileBytes(p.dir / "shot.txt");
    EXPECT_EQ(text.substr(0, text.find("\r\n")), s->name);
    EXPECT_NE(text.find("\r\nTEM image\r\n"), std::string::npos);
    EXPECT_NE(text.find("df(A) = -400.00\r\n"), std::string::npos);
    EXPECT_TRUE(Messages().Texts().empty());
}

// Every export of the image window, the name typed with another extension:
// the file written gets the format's extension, and when a file of that
// name exists the question is about it; No leaves it byte for byte, Yes
// replaces it.
TEST(DefocusSeriesWindow, ExportsAskAboutTheFileTheyWrite)
{
    Program p;
    CImgView* img = p.Road();
    ASSERT_NE(img, nullptr);
    struct Case {
        int command;
        const char* written;
    };
    for (const Case& c : {Case{ID_EXPORT_BMP, "x.jpg.BMP"}, Case{ID_EXPORT_TIFF_8, "x.jpg.TIF"},
                          Case{ID_EXPORT_TIFF_16, "x.jpg.TIF"}, Case{ID_EXPORT_RAW, "x.jpg.Raw"}})
        orvane_test::ExpectAskedAboutTheFileWritten(p.dir / "x.jpg", p.dir / c.written,
                                                    [&] { ASSERT_TRUE(p.run.Frame().Dispatch(c.command)); },
                                                    {p.dir / "x.jpg.txt"});
}

// A saved defocus series asks once, in its save dialog and so before its
// first frame, about the files of the series that exist: a middle frame of
// the played series, the side text of the n-images series. No plays the
// series without writing anything.
TEST(DefocusSeriesWindow, ASavedSeriesAsksOnceAboutTheFilesItWouldReplace)
{
    Program p;
    CImgView* img = p.Road();
    ASSERT_NE(img, nullptr);
    CDiffView* diff = img->DiffView();
    ASSERT_NE(diff, nullptr);
    const std::filesystem::path& d = p.dir.path();
    p.AnswerSeries(0.0, 250.0, 100.0, 10, kSeriesSaveTif16);
    orvane_test::ExpectOneQuestionAboutTheFilesReplaced(
        d / "p.TIF", {d / "p_df 100.00 A_.TIF"}, {d / "p_df 0.00 A_.TIF", d / "p_df 200.00 A_.TIF", d / "p.txt"}, [&] {
            p.app.ActivateView(img);
            ASSERT_TRUE(p.run.Frame().Dispatch(ID_CALC_N_IMAGES));
            ASSERT_TRUE(p.WaitForSeries(img));
        });
    ReplaceNImgDialogForTests([](CDlgNImg& dialog) {
        dialog.m_begin = 0.0;
        dialog.m_end = 100.0;
        dialog.m_inc = 100.0;
        dialog.m_imageSize = 128;
        dialog.m_deletePrevious = 1;
        dialog.m_saveMode = kSeriesSaveBmp;
        return IDOK;
    });
    orvane_test::ExpectOneQuestionAboutTheFilesReplaced(d / "n.BMP", {d / "n.txt"},
                                                        {d / "n_df 0.00 A_.BMP", d / "n_df 100.00 A_.BMP"}, [&] {
                                                            p.app.ActivateView(diff);
                                                            ASSERT_TRUE(p.run.Frame().Dispatch(ID_CALC_N_IMAGES));
                                                        });
}

TEST(DefocusSeriesWindow, TakeEffectAddsTheDoseNoise)
{
    // The noise of a fixed seed, not of the clock: the same run every time.
    struct FixedSeed {
        FixedSeed() { SetDoseNoiseSeed(2025u); }
        ~FixedSeed() { SetDoseNoiseSeed(std::nullopt); }
    } seed;
    Program p;
    CImgView* img = p.Road();
    ASSERT_NE(img, nullptr);
    CDialogCnt* panel = img->Panel();
    ASSERT_NE(panel, nullptr);
    ImageWindowState* s = img->State();
    const std::vector<uint8_t> clean = s->display;
    panel->m_fields.m_dose = 1e12f;  // far beyond the cap
    panel->UpdateData(false);
    panel->Control(1652)->click();
    EXPECT_EQ(panel->m_fields.m_takeEffect, 1);
    // The dose is capped to a whole number and shown; the picture carries the noise.
    const double W = s->dispSize;
    EXPECT_EQ(panel->m_fields.m_dose, static_cast<float>(std::trunc(s->mag * s->mag * 5.24288e8 / (W * W))));
    EXPECT_EQ(panel->Field(1651)->text().toFloat(), panel->m_fields.m_dose);
    EXPECT_NE(s->display, clean);
    EXPECT_EQ(DoseApplied(s->optics.tem), static_cast<double>(panel->m_fields.m_dose));
    const CDIB& pic = img->Picture();
    EXPECT_EQ(pic.GetBits()[0], s->display[0]);
    // The 16-bit export of a noisy window is noisy too: its largest count is 65535.
    p.ChooseFile(p.dir / "noisy.TIF");
    ASSERT_TRUE(p.run.Frame().Dispatch(ID_EXPORT_TIFF_16));
    EXPECT_TRUE(std::filesystem::exists(p.dir / "noisy.TIF"));
    const std::string text = orvane_test::ReadFileBytes(p.dir / "noisy.txt");
    EXPECT_NE(text.find("Total electron does (counts/A2)  = "), std::string::npos);
    // Switched off: the next apply is noise-free again (the image is formed
    // anew: its float sums may round apart by one grey level).
    panel->Control(1652)->click();
    ASSERT_EQ(s->display.size(), clean.size());
    for (std::size_t i = 0; i < clean.size(); ++i)
        ASSERT_LE(std::abs(int(s->display[i]) - int(clean[i])), 1) << i;
    EXPECT_EQ(DoseApplied(s->optics.tem), -1.0);
    EXPECT_TRUE(Messages().Texts().empty());
}

TEST(DefocusSeriesWindow, AnApplyStoresTheCtfCopiesAndRedrawsTheDisplay)
{
    Program p;
    CImgView* img = p.Road();
    ASSERT_NE(img, nullptr);
    CDialogCnt* panel = img->Panel();
    ASSERT_NE(panel, nullptr);
    // A new panel shows the application's phase plate (its defaults to start).
    EXPECT_EQ(panel->m_fields.m_ppPhase, 0.5f);
    EXPECT_EQ(panel->m_fields.m_ppRadius, 0.1f);
    EXPECT_EQ(panel->m_fields.m_ppFringeFactor, 1.0f);
    EXPECT_EQ(panel->m_fields.m_ppOn, 0);

    ASSERT_TRUE(p.run.Frame().Dispatch(ID_CALC_SHOW_CTF));  // from the image window
    auto* ctf = dynamic_cast<CCtfDisplay*>(p.run.View().GetCtfDisplay());
    ASSERT_NE(ctf, nullptr);
    ASSERT_TRUE(ctf->IsShown());
    const QImage before = ctf->Picture();
    panel->m_fields.m_df = -900.0f;
    panel->m_fields.m_Cs = 1.0f;
    panel->Apply_Image_Control();
    EXPECT_EQ(p.app.ctfAberrations.df, -900.0);
    EXPECT_EQ(p.app.ctfAberrations.Cs, 1e7);
    EXPECT_EQ(p.app.ctfImaging.chiCoef[kChiDf], img->State()->optics.constants.chiCoef[kChiDf]);
    EXPECT_EQ(p.app.ctfImaging.phasePlatePhase, 1.570795);
    EXPECT_EQ(ctf->Aperture(), img->State()->optics.tem.objAperture);
    EXPECT_NE(ctf->Picture(), before);
    // The plate switched on: the copies say so, and the application keeps the switch.
    panel->Control(1474)->click();
    EXPECT_EQ(p.app.ctfPhasePlateOn, 1);
    EXPECT_EQ(p.app.phasePlateOn, 1);
    EXPECT_NEAR(p.app.ctfImaging.phasePlatePhase, 0.5 * 3.1415926535, 1e-6);
}

TEST(DefocusSeriesWindow, ANewImageTakesTheApplicationsPhasePlate)
{
    Program p;
    p.app.phasePlatePhase = 0.25 * 3.141592;
    p.app.phasePlateRadius = 0.3;
    p.app.phasePlateFringe = 0.2;
    p.app.phasePlateFringeFactor = 0.5;
    p.app.phasePlateOn = 1;
    CImgView* img = p.Road();
    ASSERT_NE(img, nullptr);
    CDialogCnt* panel = img->Panel();
    ASSERT_NE(panel, nullptr);
    EXPECT_FLOAT_EQ(panel->m_fields.m_ppPhase, 0.25f);
    EXPECT_FLOAT_EQ(panel->m_fields.m_ppRadius, 0.3f);
    EXPECT_FLOAT_EQ(panel->m_fields.m_ppFringe, 0.2f);
    EXPECT_FLOAT_EQ(panel->m_fields.m_ppFringeFactor, 0.5f);
    EXPECT_EQ(panel->m_fields.m_ppOn, 1);
}

// The CTF display in 1-D and 2-D after an image window's apply, and a frame
// of a defocus series, on the screen; taken only when ORVANE_SHOT_DIR names
// a folder.
TEST(DefocusSeriesWindow, Screenshots)
{
    const char* dir = std::getenv("ORVANE_SHOT_DIR");
    if (!dir)
        GTEST_SKIP() << "ORVANE_SHOT_DIR not set";
    Program p;
    p.app.imageWindowSize = 256;
    p.app.tem.cs = 1e7;
    CImgView* img = p.Road();
    ASSERT_NE(img, nullptr);
    CDialogCnt* panel = img->Panel();
    ASSERT_NE(panel, nullptr);
    auto pump = [] {
        for (int i = 0; i < 20; ++i) {
            QApplication::processEvents();
            QThread::msleep(20);
        }
    };
    ASSERT_TRUE(p.run.Frame().Dispatch(ID_CALC_SHOW_CTF));
    auto* ctf = dynamic_cast<CCtfDisplay*>(p.run.View().GetCtfDisplay());
    ASSERT_NE(ctf, nullptr);
    // The image window beside the CTF window, its panel following it.
    img->parentWidget()->move(640, 10);
    img->parentWidget()->raise();
    img->ImgViewRepositionImageControl();
    panel->m_fields.m_df = -610.0f;
    panel->m_fields.m_Cs = 1.0f;
    panel->m_fields.m_alpha = 0.3f;
    panel->m_fields.m_dE = 0.8f;
    panel->m_fields.m_Cc = 1.2f;
    panel->m_fields.m_aperture = 0.8f;
    panel->UpdateData(false);
    panel->Apply_Image_Control();
    pump();
    QGuiApplication::primaryScreen()->grabWindow(0).save(QString("%1/ctf_after_apply_1d.png").arg(dir));
    ctf->Panel()->Control(CCtfContDlg::IDC_MODE_POWER)->click();
    pump();
    QGuiApplication::primaryScreen()->grabWindow(0).save(QString("%1/ctf_after_apply_2d_power.png").arg(dir));
    ctf->Panel()->Control(CCtfContDlg::IDC_MODE_REAL)->click();
    pump();
    QGuiApplication::primaryScreen()->grabWindow(0).save(QString("%1/ctf_after_apply_2d_real.png").arg(dir));
    ASSERT_TRUE(p.run.Frame().Dispatch(ID_CALC_SHOW_CTF));  // closed again

    p.app.ActivateView(img);
    p.AnswerSeries(-200.0, 200.0, 200.0, 400, kSeriesSaveNone);
    ASSERT_TRUE(p.run.Frame().Dispatch(ID_CALC_N_IMAGES));
    pump();
    QGuiApplication::primaryScreen()->grabWindow(0).save(QString("%1/series_frame_1.png").arg(dir));
    ASSERT_TRUE(p.WaitForSeries(img));
    pump();
    QGuiApplication::primaryScreen()->grabWindow(0).save(QString("%1/series_end.png").arg(dir));

    // The dialog in both modes.
    for (int dwell : {0, 1}) {
        CDlgNImg dialog(&p.run.Frame());
        dialog.m_begin = -200.0;
        dialog.m_end = 200.0;
        dialog.m_inc = 50.0;
        dialog.m_imageSize = dwell ? 100 : 256;
        dialog.m_dwellMode = dwell;
        dialog.m_saveMode = 2;
        dialog.show();
        pump();
        dialog.grab().save(QString("%1/nimages_dialog_%2.png").arg(dir).arg(dwell));
        dialog.hide();
    }
}
