// The image window's exports through its commands: Shift held selects the
// thickness series (one file per stored slice, each the image the window
// shows at that thickness, the slice shown before back afterwards), and
// "Save  Exit Wave TIFF (16 bit)" writes the amplitude and phase of the
// diffraction window's exit wave, checked against a direct transform of the
// wave in double precision.

#include <QApplication>
#include <QMdiSubWindow>
#include <QMenu>
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <unistd.h>

#include "tests/support/disk_full.h"
#include "havrel/core/dib.h"
#include "havrel/core/file_util.h"
#include "havrel/core/ui/key_state.h"
#include "havrel/imaging/exit_wave_export.h"
#include "havrel/imaging/image_export.h"
#include "havrel/imaging/thickness_series.h"
#include "havrel/imaging/ui/bmpexport.h"
#include "havrel/imaging/ui/crystal_diffraction_commands.h"
#include "havrel/imaging/ui/dialogcnt.h"
#include "havrel/imaging/ui/diffview.h"
#include "havrel/imaging/ui/imagingservice.h"
#include "havrel/imaging/ui/imgview.h"
#include "havrel/res/command_ids.h"
#include "python_reader.h"
#include "recording_message_sink.h"
#include "temp_dir.h"
#include "tests/core/ui/menu_items.h"
#include "tests/core/ui/save_question.h"
#include "tests/imaging/ui/crystal_road_program.h"

using orvane_test::Messages;

namespace {

struct Program : CrystalRoadProgram {
    Program() : CrystalRoadProgram(1400, 900, 96)
    {
        app.thickness = 20.0;
        app.tem.defocus = -400.0;
    }
    ~Program()
    {
        SetSaveFileChooser({});
        SetShiftKeySource({});
    }
    // The save dialog answered with `path`; its filter is kept.
    void ChooseFile(const std::filesystem::path& path)
    {
        SetSaveFileChooser([this, path](QWidget*, const std::string&, const SaveFileSpec& spec) {
            filter = spec.filter;
            extension = spec.defaultExtension;
            return path.string();
        });
    }

    std::string filter, extension;
    orvane_test::TempDir dir;
};

// Brings the window to slice k with the panel's "<" / ">".
void ShowSlice(CImgView* img, int k)
{
    CDiffView* diff = img->DiffView();
    while (diff->record.sliceIndex > k && img->StepThickness(img->Panel()->m_fields, false)) {
    }
    while (diff->record.sliceIndex < k && img->StepThickness(img->Panel()->m_fields, true)) {
    }
}

} // namespace

TEST(ImageExportWindow, ShiftHeldWritesTheThicknessSeriesOfEachFormat)
{
    Program p;
    CImgView* img = p.Road();
    ASSERT_NE(img, nullptr);
    ASSERT_NE(img->Panel(), nullptr);
    CDiffView* diff = img->DiffView();
    ImageWindowState* s = img->State();
    const int count = diff->record.sliceWaveCount;
    ASSERT_GE(count, 3);
    const double dz = diff->record.sliceThickness;
    const int before = diff->record.sliceIndex;
    const std::vector<uint8_t> shownBefore = s->display;
    const int N = s->dispSize;

    bool shift = true;
    SetShiftKeySource([&shift] { return shift; });
    const std::filesystem::path out = p.dir / "raw";
    std::filesystem::create_directory(out);
    p.ChooseFile(out / "x.Raw");
    ASSERT_TRUE(p.run.Frame().Dispatch(ID_EXPORT_RAW));
    EXPECT_EQ(p.filter, "float image series Files (*.Raw)");
    EXPECT_EQ(p.extension, std::string("Raw"));
    EXPECT_EQ(p.app.exportFolder, out.string());
    // One frame and one side text per stored slice; the chosen name is not written.
    std::vector<std::string> expected;
    for (int k = 1; k <= count; ++k) {
        const std::string frame = ThicknessFrameName("x", dz * k, SeriesFormat::Raw32);
        expected.push_back(frame);
        expected.push_back(SideTextPath(frame));
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(FilesIn(out), expected);
    // The slice shown before is shown again.
    EXPECT_EQ(diff->record.sliceIndex, before);
    EXPECT_EQ(s->display, shownBefore);
    EXPECT_TRUE(Messages().Texts().empty());

    // Frame k is the image the window shows at slice k, its side text says so.
    for (int k : {1, count}) {
        ShowSlice(img, k);
        ASSERT_EQ(diff->record.sliceIndex, k);
        const std::vector<float> shown = ReverseRows(Make_Image_Float(*s), N);
        const std::string frame = ThicknessFrameName((out / "x").string(), dz * k, SeriesFormat::Raw32);
        const std::vector<float> written = orvane_test::ReadLittleEndianFloats(frame);
        ASSERT_EQ(written.size(), shown.size());
        double worst = 0.0;
        for (std::size_t i = 0; i < shown.size(); ++i)
            worst = std::max(worst, std::fabs(static_cast<double>(written[i]) - shown[i]) / s->maxIntensity);
        EXPECT_LT(worst, 1e-5) << k;
        const std::string text = orvane_test::ReadFileBytes(SideTextPath(frame));
        EXPECT_NE(text.find("\r\nSpecimen thickness(A) = " + StrPrintf("%.2lf", dz * k) + "\r\n"), std::string::npos);
    }
    // The images of the first and last slice differ (the series stepped).
    EXPECT_NE(orvane_test::ReadLittleEndianFloats(ThicknessFrameName((out / "x").string(), dz, SeriesFormat::Raw32)),
              orvane_test::ReadLittleEndianFloats(ThicknessFrameName((out / "x").string(), dz * count, SeriesFormat::Raw32)));

    // The other three formats, from slice 2: BMP frame 2 is the picture at slice 2.
    ShowSlice(img, 2);
    const std::vector<uint8_t> atTwo = s->display;
    struct Format {
        int command;
        const char* filter;
        const char* chosen;
        SeriesFormat format;
    };
    const Format formats[] = {{ID_EXPORT_BMP, "BMP Files (*.BMP)", "b.BMP", SeriesFormat::Bmp},
                              {ID_EXPORT_TIFF_8, "8bit TIFF Files (*.TIF)", "t8.TIF", SeriesFormat::Tif8},
                              {ID_EXPORT_TIFF_16, "16bit TIFF Files (*.TIF)", "t16.TIF", SeriesFormat::Tif16}};
    for (const Format& f : formats) {
        p.ChooseFile(p.dir / f.chosen);
        ASSERT_TRUE(p.run.Frame().Dispatch(f.command));
        EXPECT_EQ(p.filter, f.filter);
        const std::string base = ChosenBase((p.dir / f.chosen).string());
        for (int k = 1; k <= count; ++k)
            EXPECT_TRUE(std::filesystem::exists(ThicknessFrameName(base, dz * k, f.format))) << f.chosen << k;
        EXPECT_EQ(diff->record.sliceIndex, 2);
    }
    CDIB frame2;
    ASSERT_TRUE(frame2.Read(ThicknessFrameName((p.dir / "b").string(), dz * 2, SeriesFormat::Bmp)));
    ASSERT_EQ(frame2.Width(), N);
    EXPECT_TRUE(std::equal(atTwo.begin(), atTwo.end(), frame2.GetBits()));
    EXPECT_EQ(s->display, atTwo);
    EXPECT_TRUE(Messages().Texts().empty());

    // Without Shift the same command writes one image.
    shift = false;
    p.ChooseFile(p.dir / "single.Raw");
    ASSERT_TRUE(p.run.Frame().Dispatch(ID_EXPORT_RAW));
    EXPECT_EQ(p.filter, "32 bit float image (*.Raw)");
    EXPECT_EQ(std::filesystem::file_size(p.dir / "single.Raw"), static_cast<std::uintmax_t>(4 * N * N));
}

TEST(ImageExportWindow, TheExitWaveIsTheDiffractionWindowsWaveInRealSpace)
{
    Program p;
    CImgView* img = p.Road();
    ASSERT_NE(img, nullptr);
    CDiffView* diff = img->DiffView();
    ImageWindowState* s = img->State();
    const DiffractionRecord& d = diff->record;
    const std::vector<float> waveBefore = d.waveRe;
    SetShiftKeySource([] { return true; });  // the exit wave has no series
    p.ChooseFile(p.dir / "ew.TIF");
    ASSERT_TRUE(p.run.Frame().Dispatch(ID_EXPORT_EXIT_WAVE_TIFF));
    EXPECT_EQ(p.filter, "16 bit TIF Files (*.TIF)");
    EXPECT_EQ(FilesIn(p.dir.path()),
              (std::vector<std::string>{"ew_EW.txt", "ew_amp_.TIF", "ew_cos_phase_.TIF", "ew_sin_phase_.TIF"}));
    EXPECT_EQ(d.waveRe, waveBefore);
    EXPECT_TRUE(Messages().Texts().empty());

    // The real-space wave by a direct inverse transform in double precision:
    // psi(x, y) = sum F(h, k) exp(-2 pi i (h x / nx + k y / ny)).
    const int nx = d.nx, ny = d.ny;
    std::vector<double> pr(static_cast<std::size_t>(nx * ny), 0.0), pi(pr.size(), 0.0);
    const double twoPi = 2.0 * 3.14159265358979323846;
    for (int k = 0; k < ny; ++k)
        for (int h = 0; h < nx; ++h) {
            const double fr = d.waveRe[static_cast<std::size_t>(k * nx + h)];
            const double fi = d.waveIm[static_cast<std::size_t>(k * nx + h)];
            if (fr == 0.0 && fi == 0.0)
                continue;
            for (int y = 0; y < ny; ++y)
                for (int x = 0; x < nx; ++x) {
                    const double a = -twoPi * (static_cast<double>(h) * x / nx + static_cast<double>(k) * y / ny);
                    pr[static_cast<std::size_t>(y * nx + x)] += fr * std::cos(a) - fi * std::sin(a);
                    pi[static_cast<std::size_t>(y * nx + x)] += fr * std::sin(a) + fi * std::cos(a);
                }
        }
    double m = 0.0;
    for (std::size_t i = 0; i < pr.size(); ++i)
        m = std::max(m, std::hypot(pr[i], pi[i]));
    // The largest amplitude is in the side text.
    const std::string text = orvane_test::ReadFileBytes(p.dir / "ew_EW.txt");
    EXPECT_EQ(text.substr(0, s->name.size() + 4), s->name + "\r\n\r\n");
    const std::size_t at = text.find("The max. of amplitude = ");
    ASSERT_NE(at, std::string::npos);
    EXPECT_NEAR(std::stod(text.substr(at + 24)), m, 2e-4);
    EXPECT_NE(text.find("Specimen thickness(A) = " + StrPrintf("%.2lf", d.sliceIndex * d.sliceThickness)),
              std::string::npos);

    const std::vector<long> amp = orvane_test::ReadPixelsWithPil(p.dir / "ew_amp_.TIF");
    const std::vector<long> sine = orvane_test::ReadPixelsWithPil(p.dir / "ew_sin_phase_.TIF");
    const std::vector<long> cosine = orvane_test::ReadPixelsWithPil(p.dir / "ew_cos_phase_.TIF");
    // (python3 with PIL reads the images; without it this check is left out)
    if (!amp.empty()) {
        const int N = s->dispSize;
        ASSERT_EQ(amp.size(), static_cast<std::size_t>(N * N));
        const std::vector<uint32_t> index = DisplayGridIndices(DisplayGeometryOf(*s, s->optics.aStar, s->optics.bStar));
        const double K = m > 2.0 ? 65535.0 / m : 32767.5;
        double worst = 0.0;
        for (int R = 0; R < N; ++R)
            for (int c = 0; c < N; ++c) {
                const std::size_t f = static_cast<std::size_t>(R * N + c);
                const uint32_t g = index[static_cast<std::size_t>((N - 1 - R) * N + c)];
                const double a = std::hypot(pr[g], pi[g]);
                worst = std::max(worst, std::fabs(amp[f] - K * a));
                worst = std::max(worst, std::fabs(sine[f] - 32767.5 * (pi[g] / a + 1.0)));
                worst = std::max(worst, std::fabs(cosine[f] - 32767.5 * (pr[g] / a + 1.0)));
            }
        EXPECT_LT(worst, 8.0);  // single-precision transform against double
    }

    // The context menu's Export popup offers the same command (enabled).
    QMenu menu;
    img->BuildContextMenu(menu);
    const std::vector<std::pair<std::string, int>> items = MenuItems(menu, MenuItemsKept::EnabledOnly);
    const std::vector<std::pair<std::string, int>> exports(items.end() - 5, items.end());
    EXPECT_EQ(exports, (std::vector<std::pair<std::string, int>>{{"Export/Export BMP (256 gray)", 4021},
                                                                  {"Export/Export TIFF (256 gray)", 4022},
                                                                  {"Export/Export TIFF (16 bit gray)", 4023},
                                                                  {"Export/Export Raw (32 bit float)", 4024},
                                                                  {"Export/Save  Exit Wave TIFF(16 bit)", 4025}}));
    const std::filesystem::path other = p.dir / "menu";
    std::filesystem::create_directory(other);
    p.ChooseFile(other / "m.TIF");
    img->RunContextCommand(4025);
    EXPECT_EQ(FilesIn(other),
              (std::vector<std::string>{"m_EW.txt", "m_amp_.TIF", "m_cos_phase_.TIF", "m_sin_phase_.TIF"}));
    EXPECT_EQ(orvane_test::ReadFileBytes(other / "m_amp_.TIF"), orvane_test::ReadFileBytes(p.dir / "ew_amp_.TIF"));
}

// A name of another format gets the format's extension: the picture is what
// its name says, and its side text never overwrites it.
TEST(ImageExportWindow, ANameOfAnotherFormatGetsTheFormatsExtension)
{
    Program p;
    CImgView* img = p.Road();
    ASSERT_NE(img, nullptr);
    SetShiftKeySource([] { return false; });
    const int N = img->State()->dispSize;
    struct Case {
        int command;
        const char* chosen;
        const char* written;
        const char* side;
        std::string head; // the first bytes of the written picture
    };
    const Case cases[] = {
        {ID_EXPORT_TIFF_16, "x.jpg", "x.jpg.TIF", "x.jpg.txt", "II*"},
        {ID_EXPORT_TIFF_8, "e.txt", "e.txt.TIF", "e.txt.txt", "II*"},
        {ID_EXPORT_RAW, "r.TXT", "r.TXT.Raw", "r.TXT.txt", ""},
        {ID_EXPORT_TIFF_16, "y.tif", "y.tif", "y.txt", "II*"}, // the format's own extension stays
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen);
        p.ChooseFile(p.dir / c.chosen);
        ASSERT_TRUE(p.run.Frame().Dispatch(c.command));
        EXPECT_FALSE(std::filesystem::exists(p.dir / c.chosen) && std::string(c.chosen) != c.written);
        ASSERT_TRUE(std::filesystem::exists(p.dir / c.written));
        EXPECT_TRUE(std::filesystem::exists(p.dir / c.side));
        const std::string bytes = orvane_test::ReadFileBytes(p.dir / c.written);
        EXPECT_EQ(bytes.substr(0, c.head.size()), c.head);
        if (c.command == ID_EXPORT_RAW) {
            EXPECT_EQ(bytes.size(), static_cast<std::size_t>(4 * N * N));
        }
    }
    // The BMP export: "pic.txt" becomes pic.txt.BMP with its side text pic.txt.txt.
    SetBmpExportChooser([&](QWidget*, const std::string&) { return (p.dir / "pic.txt").string(); });
    ASSERT_TRUE(p.run.Frame().Dispatch(ID_EXPORT_BMP));
    SetBmpExportChooser({});
    EXPECT_FALSE(std::filesystem::exists(p.dir / "pic.txt"));
    EXPECT_EQ(orvane_test::ReadFileBytes(p.dir / "pic.txt.BMP").substr(0, 2), "BM");
    EXPECT_NE(orvane_test::ReadFileBytes(p.dir / "pic.txt.txt").find("TEM image"), std::string::npos);
    EXPECT_TRUE(Messages().Texts().empty());
}

// Every export asks one question about the files it would replace, before
// it writes anything: here the side text alone exists (the user's notes
// under the picture's base name). No keeps it byte for byte and writes no
// picture; Yes writes both.
TEST(ImageExportWindow, AnExistingSideTextIsAskedAboutBeforeAnythingIsWritten)
{
    Program p;
    CImgView* img = p.Road();
    ASSERT_NE(img, nullptr);
    bool shift = false;
    SetShiftKeySource([&shift] { return shift; });
    const std::filesystem::path& d = p.dir.path();
    struct Case {
        int command;
        const char* picture;
        const char* side;
    };
    for (const Case& c : {Case{ID_EXPORT_BMP, "b.BMP", "b.txt"}, Case{ID_EXPORT_TIFF_8, "t8.TIF", "t8.txt"},
                          Case{ID_EXPORT_TIFF_16, "t16.TIF", "t16.txt"}, Case{ID_EXPORT_RAW, "r.Raw", "r.txt"}})
        orvane_test::ExpectOneQuestionAboutTheFilesReplaced(d / c.picture, {d / c.side}, {d / c.picture},
                                                            [&] { ASSERT_TRUE(p.run.Frame().Dispatch(c.command)); });

    // The exit wave: its amplitude image and its side text exist, named in
    // the one question; the two phase images are new.
    orvane_test::ExpectOneQuestionAboutTheFilesReplaced(
        d / "ew.TIF", {d / "ew_amp_.TIF", d / "ew_EW.txt"}, {d / "ew_sin_phase_.TIF", d / "ew_cos_phase_.TIF"},
        [&] { ASSERT_TRUE(p.run.Frame().Dispatch(ID_EXPORT_EXIT_WAVE_TIFF)); });

    // A thickness series with the side text of a middle frame: asked once,
    // before the first frame is written.
    shift = true;
    const DiffractionRecord& record = img->DiffView()->record;
    const std::filesystem::path chosen = d / "s.Raw";
    const std::vector<std::string> files = ThicknessSeriesFiles(SeriesFormat::Raw32, record, chosen.string());
    ASSERT_GE(files.size(), 6u);
    const std::size_t middle = (files.size() / 2) | 1;  // a side text (frames and side texts alternate)
    ASSERT_EQ(files[middle].substr(files[middle].size() - 4), ".txt");
    std::vector<std::filesystem::path> created;
    for (std::size_t i = 0; i < files.size(); ++i)
        if (i != middle)
            created.emplace_back(files[i]);
    orvane_test::ExpectOneQuestionAboutTheFilesReplaced(chosen, {files[middle]}, created,
                                                        [&] { ASSERT_TRUE(p.run.Frame().Dispatch(ID_EXPORT_RAW)); });
    EXPECT_FALSE(std::filesystem::exists(chosen));

    // Every side text of the series exists: still one question, naming the
    // first of them and how many.
    std::vector<std::filesystem::path> sides, frames;
    for (std::size_t i = 0; i < files.size(); ++i)
        (i % 2 ? sides : frames).emplace_back(files[i]);
    orvane_test::ExpectOneQuestionAboutTheFilesReplaced(chosen, sides, frames,
                                                        [&] { ASSERT_TRUE(p.run.Frame().Dispatch(ID_EXPORT_RAW)); });
}

// A picture and its side text are replaced together: on a full disk, with
// room for the picture only, or with a side text that cannot be opened,
// each export keeps the old picture and the old side text byte for byte,
// and its one message names the file that could not be written and why.
TEST(ImageExportWindow, APictureAndItsSideTextAreReplacedTogetherOrNotAtAll)
{
    Program p;
    CImgView* img = p.Road();
    ASSERT_NE(img, nullptr);
    SetShiftKeySource([] { return false; });
    const std::filesystem::path side = p.dir / "keep.txt";
    const std::string kept = std::string("\n") + kSetKeptMessage;
    const std::string full = "\nNo space left on device";
    struct Case {
        int command;
        const char* picture;
        const char* failed; // the message's first line
    };
    const Case cases[] = {
        {ID_EXPORT_BMP, "keep.BMP", "Falied to save DIB"},
        {ID_EXPORT_TIFF_8, "keep.TIF", kTifFailedMessage},
        {ID_EXPORT_TIFF_16, "keep.TIF", kTif16FailedMessage},
        {ID_EXPORT_RAW, "keep.Raw", kCantWriteFileMessage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.picture);
        const std::filesystem::path picture = p.dir / c.picture;
        auto oldFiles = [&] {
            std::filesystem::remove_all(side);
            orvane_test::WriteFileBytes(picture, "the old picture");
            orvane_test::WriteFileBytes(side, "the old side text");
        };
        auto export_ = [&] { ASSERT_TRUE(p.run.Frame().Dispatch(c.command)); };
        p.ChooseFile(picture);
        SetBmpExportChooser([&](QWidget*, const std::string&) { return picture.string(); });

        // No room at all: the picture is named.
        oldFiles();
        Messages().Clear();
        orvane_test::WithDiskFull(export_);
        EXPECT_EQ(orvane_test::ReadFileBytes(picture), "the old picture");
        EXPECT_EQ(orvane_test::ReadFileBytes(side), "the old side text");
        EXPECT_EQ(Messages().Texts(),
                  std::vector<std::string>{std::string(c.failed) + "\n" + picture.string() + full + kept});

        // Room for the picture only: still nothing replaced, the text named.
        for (const auto disk : {+[](const std::function<void()>& a) { orvane_test::WithRoomFor(1, a); },
                                +[](const std::function<void()>& a) {
                                    orvane_test::WithDiskFull(a, orvane_test::FullFor::SideTexts);
                                }}) {
            oldFiles();
            Messages().Clear();
            disk(export_);
            EXPECT_EQ(orvane_test::ReadFileBytes(picture), "the old picture");
            EXPECT_EQ(orvane_test::ReadFileBytes(side), "the old side text");
            EXPECT_EQ(Messages().Texts(),
                      std::vector<std::string>{std::string(kCantWriteFileMessage) + "\n" + side.string() + full + kept});
        }

        // A side text that cannot be opened (a folder of its name) says so
        // with its path; the picture stays as it was.
        oldFiles();
        std::filesystem::remove(side);
        std::filesystem::create_directory(side);
        Messages().Clear();
        export_();
        EXPECT_EQ(orvane_test::ReadFileBytes(picture), "the old picture");
        EXPECT_EQ(Messages().Texts(), std::vector<std::string>{std::string(kSideFileFailedMessage) + "\n" +
                                                               side.string() + "\nIs a directory" + kept});

        // With room, both are new.
        oldFiles();
        Messages().Clear();
        export_();
        EXPECT_NE(orvane_test::ReadFileBytes(picture), "the old picture");
        EXPECT_NE(orvane_test::ReadFileBytes(side), "the old side text");
        EXPECT_TRUE(Messages().Texts().empty());
        SetBmpExportChooser({});
    }
    std::filesystem::remove_all(side);

    // The exit wave with room for one TIFF: the amplitude, sine and cosine
    // pictures and the side text of the three all stay as they were; the
    // sine picture, the first that could not be written, is named.
    p.ChooseFile(p.dir / "ew.TIF");
    const ExitWaveNames ew = ExitWaveFileNames((p.dir / "ew.TIF").string());
    const std::vector<std::string> exitWaveFiles{ew.amplitude, ew.sine, ew.cosine, ew.text};
    for (const std::string& f : exitWaveFiles)
        orvane_test::WriteFileBytes(f, "old " + f);
    Messages().Clear();
    orvane_test::WithRoomFor(1, [&] { ASSERT_TRUE(p.run.Frame().Dispatch(ID_EXPORT_EXIT_WAVE_TIFF)); });
    for (const std::string& f : exitWaveFiles)
        EXPECT_EQ(orvane_test::ReadFileBytes(f), "old " + f);
    EXPECT_EQ(Messages().Texts(),
              std::vector<std::string>{std::string(kTif16FailedMessage) + "\n" + ew.sine + full + kept});
    // Room for the three pictures only: the side text is named.
    Messages().Clear();
    orvane_test::WithRoomFor(3, [&] { ASSERT_TRUE(p.run.Frame().Dispatch(ID_EXPORT_EXIT_WAVE_TIFF)); });
    for (const std::string& f : exitWaveFiles)
        EXPECT_EQ(orvane_test::ReadFileBytes(f), "old " + f);
    EXPECT_EQ(Messages().Texts(),
              std::vector<std::string>{std::string(kCantWriteFileMessage) + "\n" + ew.text + full + kept});

    // A thickness series with room for the frames' pictures but not for
    // their side texts: every old frame and side text stays, each frame's
    // message names its side text.
    SetShiftKeySource([] { return true; });
    const std::filesystem::path series = p.dir / "series";
    std::filesystem::create_directory(series);
    p.ChooseFile(series / "s.TIF");
    const std::vector<std::string> frames =
        ThicknessSeriesFiles(SeriesFormat::Tif16, img->DiffView()->record, (series / "s.TIF").string());
    ASSERT_FALSE(frames.empty());
    for (const std::string& f : frames)
        orvane_test::WriteFileBytes(f, "old " + f);
    Messages().Clear();
    orvane_test::WithDiskFull([&] { ASSERT_TRUE(p.run.Frame().Dispatch(ID_EXPORT_TIFF_16)); },
                              orvane_test::FullFor::SideTexts);
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < frames.size(); i += 2)
        expected.push_back(std::string(kCantWriteFileMessage) + "\n" + frames[i + 1] + full + kept);
    EXPECT_EQ(Messages().Texts(), expected);
    for (const std::string& f : frames)
        EXPECT_EQ(orvane_test::ReadFileBytes(f), "old " + f);
    EXPECT_EQ(FilesIn(series).size(), frames.size());
}
