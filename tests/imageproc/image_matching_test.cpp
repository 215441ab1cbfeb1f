// Image matching: the best-three rule, disc mask and rotation, the 1-D and
// 2-D scores against correlations computed here in double precision, the
// library scans with generated BMP libraries, the totals and ranking, the
// viewing direction against hand-worked values, and the report text.

#include <gtest/gtest.h>

#include <functional>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <unistd.h>

#include "havrel/core/dib.h"
#include "havrel/core/file_util.h"
#include "havrel/core/text_format.h"
#include "havrel/gpu/fft_plans.h"
#include "havrel/imageproc/image_matching.h"
#include "havrel/imageproc/match_report.h"
#include "named_pipe.h"
#include "recording_message_sink.h"
#include "stop_after.h"
#include "tests/imageproc/blob_pictures.h"
#include "temp_dir.h"
#include "device_table.h"
#include "tests/gpu/runtime/emulated_devices.h"

using namespace orvane_test;
namespace fs = std::filesystem;

namespace {

constexpr int kN = 64;        // library images of the tests (the commands fix 512)
constexpr int kAngles = 180;  // 2-degree steps, as the commands

using Image = std::vector<uint8_t>;

// Small blobs (widths 1 to 2.5 pixels), 12 pairs.
Image Blobs(int n, unsigned seed, int pairs = 12) { return BlobPicture(n, seed, pairs, 1.0, 2.5); }

CDIB ToDib(const Image& img, int n)
{
    CDIB d;
    d.Create(n, n);
    for (int y = 0; y < n; ++y)
        std::copy_n(img.data() + static_cast<std::size_t>(y) * n, n, d.GetBits() + static_cast<std::size_t>(y) * d.Stride());
    return d;
}

void WriteBmp(const fs::path& p, const Image& img, int n) { ASSERT_TRUE(ToDib(img, n).Write(p)); }

Image Rotated(const Image& img, int n, double deg, double fill)
{
    Image out(img.size());
    Rotate_For_Match(img.data(), out.data(), deg, n, fill);
    return out;
}

Image Inverted(Image img)
{
    for (uint8_t& b : img)
        b = static_cast<uint8_t>(255 - b);
    return img;
}

// The largest |normalised correlation coefficient| over all circular shifts
// of two profiles, mean-free, in double precision.
double BestCoefficient(const float* a, const float* b, int n)
{
    double ma = 0, mb = 0;
    for (int i = 0; i < n; ++i) {
        ma += a[i];
        mb += b[i];
    }
    ma /= n;
    mb /= n;
    double ea = 0, eb = 0;
    for (int i = 0; i < n; ++i) {
        ea += (a[i] - ma) * (a[i] - ma);
        eb += (b[i] - mb) * (b[i] - mb);
    }
    double best = 0;
    for (int s = 0; s < n; ++s) {
        double c = 0;
        for (int i = 0; i < n; ++i)
            c += (a[i] - ma) * (b[(i + s) % n] - mb);
        best = std::max(best, std::fabs(c) / std::sqrt(ea * eb));
    }
    return best;
}

// The same for 2-D images.
double BestCoefficient2D(const Image& a, const Image& b, int n)
{
    const std::size_t nn = a.size();
    double ma = 0, mb = 0;
    for (std::size_t i = 0; i < nn; ++i) {
        ma += a[i];
        mb += b[i];
    }
    ma /= static_cast<double>(nn);
    mb /= static_cast<double>(nn);
    double ea = 0, eb = 0;
    for (std::size_t i = 0; i < nn; ++i) {
        ea += (a[i] - ma) * (a[i] - ma);
        eb += (b[i] - mb) * (b[i] - mb);
    }
    double best = 0;
    for (int sy = 0; sy < n; ++sy)
        for (int sx = 0; sx < n; ++sx) {
            double c = 0;
            for (int y = 0; y < n; ++y)
                for (int x = 0; x < n; ++x)
                    c += (a[static_cast<std::size_t>(y) * n + x] - ma) *
                         (b[static_cast<std::size_t>((y + sy) % n) * n + (x + sx) % n] - mb);
            best = std::max(best, std::fabs(c) / std::sqrt(ea * eb));
        }
    return best;
}

class Matching : public ::testing::Test {
protected:
    EmulatedDevices devices{1};
    ScopedDeviceTable table{1};
    TempDir dir;
    MatchSettings small{kN, kAngles, kMatch2DStep};

    void SetUp() override { ASSERT_TRUE(Init_Gpu_Fft_Plans(kN, kN, table.t)); }
    std::string Folder(const std::string& name)
    {
        fs::create_directories(dir / name);
        return (dir / name).string() + "/";
    }
};

MatchCandidate Cand(double s, const std::string& name) { return {s, 0.0f, 0.0f, 0.0f, name}; }

} // namespace

TEST(MatchBestThree, StrictRuleKeepsFirstOfEqualsAndRefusesNaN)
{
    struct Case {
        std::vector<std::pair<double, std::string>> in;
        std::string names[3];
    };
    const double nan = std::nan("");
    const Case cases[] = {
        {{{0.5, "a"}, {0.7, "b"}, {0.6, "c"}, {0.1, "d"}}, {"b", "c", "a"}},
        {{{0.5, "a"}, {0.5, "b"}, {0.5, "c"}, {0.5, "d"}}, {"a", "b", "c"}},  // ties: first found stays ahead
        {{{nan, "a"}, {0.2, "b"}}, {"b", "None", "None"}},                      // NaN never enters
        {{{0.0, "a"}, {0.0, "b"}}, {"a", "b", "None"}},                         // 0 beats the empty -1e10
        {{{0.9, "a"}, {0.8, "b"}, {0.85, "c"}}, {"a", "c", "b"}},
    };
    for (const Case& c : cases) {
        MatchRecord r;
        for (const auto& [s, n] : c.in)
            Keep_Best_Three(r, Cand(s, n));
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(r.name[i], c.names[i]) << "entry " << i;
    }
    // The whole tuple moves.
    MatchRecord r;
    Keep_Best_Three(r, {0.4, 10.0f, 20.0f, 3.0f, "x"});
    Keep_Best_Three(r, {0.6, 30.0f, 40.0f, 5.0f, "y"});
    EXPECT_EQ(r.name[1], "x");
    EXPECT_FLOAT_EQ(r.rotAngle[1], 10.0f);
    EXPECT_FLOAT_EQ(r.expAngle[1], 20.0f);
    EXPECT_FLOAT_EQ(r.rowSum[1], 3.0f);
    EXPECT_FLOAT_EQ(r.score[0], 0.6f);
    EXPECT_FLOAT_EQ(r.rotAngle[2], kMatchEmptyScore);
}

TEST(MatchImage, DiscMaskKeepsTheCircleAndRotationByZeroIsIdentity)
{
    const int n = 16;
    Image img(n * n, 200);
    Mask_Outside_Disc(img.data(), n, 77.9);
    // Radius 8 about (8, 8): (8, 0) and (0, 8) lie on the circle, (0, 0) and (15, 15) outside.
    EXPECT_EQ(img[0 * n + 8], 200);
    EXPECT_EQ(img[8 * n + 0], 200);
    EXPECT_EQ(img[0], 77);
    EXPECT_EQ(img[15 * n + 15], 77);
    EXPECT_EQ(img[1 * n + 3], 77);  // 25 + 49 = 74 > 64
    EXPECT_EQ(img[2 * n + 3], 200); // 25 + 36 = 61

    const Image pic = Blobs(kN, 3);
    EXPECT_EQ(Rotated(pic, kN, 0.0, 0.0), pic);
    // 45 degrees brings the fill into the corners.
    const Image r45 = Rotated(pic, kN, 45.0, 9.0);
    EXPECT_EQ(r45[0], 9);
    EXPECT_EQ(r45[kN * kN - 1], 9);
}

TEST_F(Matching, ProjectionsAreColumnSumsAndTheScoreIsTheBestCorrelationCoefficient)
{
    Image a = Blobs(kN, 11), b = Blobs(kN, 12);
    Mask_Outside_Disc(a.data(), kN, 100.0);
    Mask_Outside_Disc(b.data(), kN, 100.0);
    const int nA = 12;  // 30-degree steps keep the direct check short
    std::vector<float> pa, pb;
    ASSERT_TRUE(Projection_Set(a.data(), kN, nA, 100.0f, table.t, pa));
    ASSERT_TRUE(Projection_Set(b.data(), kN, nA, 100.0f, table.t, pb));
    for (int x = 0; x < kN; ++x) {
        double sum = 0;
        for (int y = 0; y < kN; ++y)
            sum += a[static_cast<std::size_t>(y) * kN + x];
        ASSERT_EQ(pa[static_cast<std::size_t>(x)], static_cast<float>(sum)) << x;
    }
    double best = 0;
    int bestA = -1, bestR = -1;
    for (int r = 0; r < nA; ++r)
        for (int q = 0; q < nA; ++q) {
            const double c = BestCoefficient(pb.data() + q * kN, pa.data() + r * kN, kN);
            if (c > best) {
                best = c;
                bestA = q;
                bestR = r;
            }
        }
    std::vector<float> ere, eim, lre, lim;
    ASSERT_TRUE(Row_Spectra(pa, kN, nA, table.t, ere, eim));
    ASSERT_TRUE(Row_Spectra(pb, kN, nA, table.t, lre, lim));
    MatchCandidate c;
    ASSERT_TRUE(Score_1D(ere, eim, lre, lim, kN, nA, table.t, c));
    EXPECT_NEAR(c.score, best, 2e-4);
    EXPECT_FLOAT_EQ(c.rotAngle, 30.0f * bestA);
    EXPECT_FLOAT_EQ(c.expAngle, 30.0f * bestR);
    EXPECT_GT(c.rowSum, c.score);

    // A uniform library image has no energy: score 0, rotations 0.
    std::vector<float> flat(static_cast<std::size_t>(nA) * kN, 100.0f), fre, fim;
    ASSERT_TRUE(Row_Spectra(flat, kN, nA, table.t, fre, fim));
    ASSERT_TRUE(Score_1D(ere, eim, fre, fim, kN, nA, table.t, c));
    EXPECT_EQ(c.score, 0.0);
    EXPECT_EQ(c.rotAngle, 0.0f);
}

TEST_F(Matching, TwoDimensionalScoreIsTheBestCorrelationCoefficient)
{
    const int n = 16;  // the direct double sum is n^4
    ASSERT_TRUE(Init_Gpu_Fft_Plans(n, n, table.t));
    const Image a = Blobs(n, 21), b = Blobs(n, 22);
    std::vector<float> E;
    ASSERT_TRUE(Spectrum_2D(a.data(), n, table.t, E));
    double s = 0;
    ASSERT_TRUE(Score_2D(b.data(), n, E, table.t, s));
    EXPECT_NEAR(s, BestCoefficient2D(b, a, n), 1e-4);
    // A shifted copy and the contrast-inverted image both score 1.
    Image shifted(a.size());
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            shifted[static_cast<std::size_t>((y + 3) % n) * n + (x + 5) % n] = a[static_cast<std::size_t>(y) * n + x];
    ASSERT_TRUE(Score_2D(shifted.data(), n, E, table.t, s));
    EXPECT_NEAR(s, 1.0, 1e-4);
    ASSERT_TRUE(Score_2D(Inverted(a).data(), n, E, table.t, s));
    EXPECT_NEAR(s, 1.0, 1e-4);
    // A uniform image gives no number.
    const Image flat(a.size(), 90);
    ASSERT_TRUE(Score_2D(flat.data(), n, E, table.t, s));
    EXPECT_TRUE(std::isnan(s));
}

TEST_F(Matching, TwoDimensionalScoreOfAnImageAgainstItselfIsOneAtTheMatchSize)
{
    // At the size the matches run at, an image and its shifted copy score
    // 1 (Cauchy-Schwarz: never above), however the spectrum sums round.
    const int n = 256;
    ASSERT_TRUE(Init_Gpu_Fft_Plans(n, n, table.t));
    for (int seed : {31, 32}) {
        const Image a = Blobs(n, seed);
        std::vector<float> E;
        ASSERT_TRUE(Spectrum_2D(a.data(), n, table.t, E));
        Image shifted(a.size());
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
                shifted[static_cast<std::size_t>((y + 17) % n) * n + (x + 40) % n] =
                    a[static_cast<std::size_t>(y) * n + x];
        for (const Image* img : {&a, static_cast<const Image*>(&shifted)}) {
            double s = 0;
            ASSERT_TRUE(Score_2D(img->data(), n, E, table.t, s));
            EXPECT_LE(s, 1.0) << seed;
            EXPECT_GT(s, 1.0 - 1e-5) << seed;
        }
    }
}

TEST_F(Matching, LibraryFilesAndFoldersInSearchOrder)
{
    const std::string lib = Folder("lib");
    const Image img = Blobs(kN, 1);
    for (const char* name : {"b.BMP", "A.bmp", "c.Bmp", "note.txt", "bmp"})
        WriteBmp(dir / "lib" / name, img, kN);
    fs::create_directories(dir / "lib" / "sub.bmp");
    EXPECT_EQ(List_Library_Files(lib), (std::vector<std::string>{"A.bmp", "b.BMP", "c.Bmp"}));
    EXPECT_TRUE(List_Library_Files((dir / "missing").string()).empty());

    for (const char* name : {"zeta", "Alpha", "beta", ".hidden", "locked"})
        fs::create_directories(dir / "pick" / name);
    WriteBmp(dir / "pick" / "loose.bmp", img, kN);
    fs::permissions(dir / "pick" / "locked", fs::perms::owner_write, fs::perm_options::remove);
    // Links: to a folder outside (a library), to one listed already (once,
    // under the folder's own name), back to the picked folder or above it
    // (never: no loop).
    Folder("shared");
    fs::create_directory_symlink(dir / "shared", dir / "pick" / "linked");
    fs::create_directory_symlink(dir / "pick" / "zeta", dir / "pick" / "also_zeta");
    fs::create_directory_symlink(dir / "pick", dir / "pick" / "self");
    fs::create_directory_symlink(dir.path(), dir / "pick" / "up");
    fs::create_directory_symlink(dir / "nowhere", dir / "pick" / "dangling");
    int entries = 0;
    std::vector<std::string> unreadable;
    // Read-only folders are libraries too: a shared library is often read-only.
    EXPECT_EQ(List_Library_Folders((dir / "pick").string(), &entries, &unreadable),
              (std::vector<std::string>{"Alpha", "beta", "linked", "locked", "zeta"}));
    EXPECT_EQ(entries, 11);
    EXPECT_TRUE(unreadable.empty());
    fs::permissions(dir / "pick" / "locked", fs::perms::owner_write, fs::perm_options::add);

    // The chosen file's own folder, whatever the file's name also occurs in.
    EXPECT_EQ(Library_Folder_From_Choice("/d/lib/x.bmp"), "/d/lib/");
    EXPECT_EQ(Library_Folder_From_Choice("/d/x.bmp/lib/x.bmp"), "/d/x.bmp/lib/");
    EXPECT_EQ(Library_Folder_From_Choice("data/same.bmp.d/same.bmp"), "data/same.bmp.d/");
}

// A sub-folder that cannot be read is named, not passed over in silence
// (only without the rights of the super-user can a folder be unreadable).
TEST_F(Matching, AnUnreadableLibraryFolderIsNamedInOneMessage)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "the super-user reads every folder";
    const Image exp = Blobs(kN, 31);
    Folder("pick/good");
    Folder("pick/closed");
    WriteBmp(dir / "pick" / "good" / "g.bmp", exp, kN);
    fs::permissions(dir / "pick" / "closed", fs::perms::none);
    const std::string picked = (dir / "pick").string();
    Messages().Clear();
    const MatchRun run = Run_Img_Match_1D_Folders(ToDib(exp, kN), picked, table.t, nullptr, small);
    fs::permissions(dir / "pick" / "closed", fs::perms::owner_all);
    ASSERT_EQ(run.status, MatchStatus::Ok);
    ASSERT_EQ(run.libraries.size(), 1u);
    ASSERT_EQ(Messages().Texts().size(), 1u);
    EXPECT_NE(Messages().Texts()[0].find(picked + "/closed"), std::string::npos);
}

// Unreadable library files (a link to nothing, a named pipe) are named once
// per run, skipped, and every other file is still scored; a file of another
// size is passed over from its header.
TEST_F(Matching, UnreadableAndWrongSizeLibraryFilesAreSkippedAndReportedOncePerRun)
{
    const Image exp = Blobs(kN, 5);
    const std::string lib = Folder("lib");
    // In search order the unreadable ones come first: the scan goes on after them.
    fs::create_symlink(dir / "lib" / "nothing", dir / "lib" / "a_gone.bmp");
    orvane_test::NamedPipe pipe(dir / "lib" / "b_pipe.bmp");
    ASSERT_TRUE(pipe.made());
    // A header that claims a huge picture of another size; the file is short.
    CDIB big;
    ASSERT_TRUE(big.Create(4, 4));
    std::vector<uint8_t> bigBytes = big.ToBmpBytes();
    for (int i = 0; i < 4; ++i) {
        bigBytes[18 + i] = static_cast<uint8_t>(30000 >> (8 * i));
        bigBytes[22 + i] = static_cast<uint8_t>(30000 >> (8 * i));
    }
    orvane_test::WriteFileBytes(dir / "lib" / "c_huge.bmp", std::string(bigBytes.begin(), bigBytes.end()));
    WriteBmp(dir / "lib" / "d_other.bmp", Blobs(kN, 6), kN);
    WriteBmp(dir / "lib" / "e_copy.bmp", Rotated(exp, kN, 20.0, 128.0), kN);
    const std::string gone = lib + "a_gone.bmp", fifo = lib + "b_pipe.bmp";
    auto expectOneMessageNaming = [&] {
        ASSERT_EQ(Messages().Texts().size(), 1u);
        const std::string text = Messages().Texts()[0];
        EXPECT_EQ(text.rfind(kMatchOpenFailMessage, 0), 0u);
        EXPECT_NE(text.find(gone), std::string::npos);
        EXPECT_NE(text.find(fifo), std::string::npos);
        EXPECT_EQ(text.find("c_huge"), std::string::npos);
    };
    for (bool rotate : {true, false}) {
        SCOPED_TRACE(rotate);
        Messages().Clear();
        const MatchRun run = Run_Img_Match_2D(ToDib(exp, kN), lib, rotate, table.t, nullptr, small);
        ASSERT_EQ(run.status, MatchStatus::Ok);
        expectOneMessageNaming();
        // Only the two readable pictures of the size are scored (with
        // rotation one picture may hold several places, at other angles).
        for (const std::string& name : run.record.name)
            EXPECT_TRUE(name == "d_other.bmp" || name == "e_copy.bmp" || name == "None") << name;
        if (rotate) {
            EXPECT_EQ(run.record.name[0], "e_copy.bmp");
            EXPECT_FLOAT_EQ(run.record.rotAngle[0], 20.0f);
        } else {
            std::vector<std::string> named(run.record.name, run.record.name + 2);
            std::sort(named.begin(), named.end());
            EXPECT_EQ(named, (std::vector<std::string>{"d_other.bmp", "e_copy.bmp"}));
            EXPECT_EQ(run.record.name[2], "None");
        }
    }
    Messages().Clear();
    const MatchRun one = Run_Img_Match_1D(ToDib(exp, kN), lib, table.t, nullptr, small);
    ASSERT_EQ(one.status, MatchStatus::Ok);
    expectOneMessageNaming();
    EXPECT_EQ(one.windows.back().path, lib + "e_copy.bmp");
    EXPECT_EQ(one.record.name[2], "None");
}

namespace {

// A bar that never goes back, ends full and stands at each of `marks` (the
// ends of the files) on the way; a 1-D run also moves it inside a file.
void ExpectBarRisesThrough(const std::vector<int>& positions, const std::vector<int>& marks)
{
    ASSERT_FALSE(positions.empty());
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    EXPECT_EQ(positions.back(), 200);
    auto at = positions.begin();
    for (int m : marks) {
        at = std::find(at, positions.end(), m);
        EXPECT_NE(at, positions.end()) << m;
    }
}

} // namespace

TEST_F(Matching, OneDimensionalRunFindsTheRotatedCopyAndListsItsWindows)
{
    const Image exp = Blobs(kN, 5);
    const std::string lib = Folder("lib1");
    WriteBmp(dir / "lib1" / "a_1.bmp", Blobs(kN, 6), kN);
    WriteBmp(dir / "lib1" / "b_2.bmp", Rotated(exp, kN, 30.0, 128.0), kN);
    WriteBmp(dir / "lib1" / "c_3.bmp", Inverted(Blobs(kN, 7)), kN);
    WriteBmp(dir / "lib1" / "d_small.bmp", Image(32 * 32, 50), 32);  // skipped: other size
    orvane_test::WriteFileBytes(dir / "lib1" / "e_broken.bmp", "not a bitmap");

    RecordingMessageSink& sink = Messages();
    struct Counting : MatchProgress {
        std::vector<int> positions;
        int opened = 0, closed = 0;
        void Open(const std::string& t) override { opened += t == kMatchProgressText; }
        void SetPosition(int p) override { positions.push_back(p); }
        void Close() override { ++closed; }
    } progress;
    const MatchRun run = Run_Img_Match_1D(ToDib(exp, kN), lib, table.t, &progress, small);
    ASSERT_EQ(run.status, MatchStatus::Ok);
    EXPECT_TRUE(sink.Texts().empty());
    EXPECT_EQ(progress.opened, 1);
    EXPECT_EQ(progress.closed, 1);
    ExpectBarRisesThrough(progress.positions, {40, 80, 120, 160, 200});  // the small one counts too

    const MatchRecord& r = run.record;
    EXPECT_EQ(r.name[0].rfind("b_2.bmp", 0), 0u);
    EXPECT_GT(r.score[0], 0.97f);
    EXPECT_GT(r.score[0], r.score[1]);
    EXPECT_GE(r.score[1], r.score[2]);
    // The library image turned by its rotation matches the experimental one
    // turned by its own: the difference is the 30 degrees of the copy.
    const float diff = std::fmod(r.rotAngle[0] - r.expAngle[0] + 720.0f, 360.0f);
    EXPECT_NEAR(std::min(std::fabs(diff - 30.0f), std::fabs(diff - 330.0f)), 0.0f, 2.01f) << diff;

    // Windows: third, second, best; the best titled with agreement and direction.
    ASSERT_EQ(run.windows.size(), 3u);
    const float agreement = std::sqrt((r.score[0] * r.score[0] + r.score[1] * r.score[1] + r.score[2] * r.score[2]) / 3.0f);
    EXPECT_EQ(run.windows[0].path, lib + r.name[2]);
    EXPECT_EQ(run.windows[0].title, r.name[2]);
    EXPECT_EQ(run.windows[1].title, r.name[1]);
    EXPECT_EQ(run.windows[2].path, lib + "b_2.bmp");
    EXPECT_EQ(run.windows[2].title,
              "b_2.bmp" + StrPrintf(" Agreement  = %.4lf ", static_cast<double>(agreement)) +
                  StrPrintf(" u.v.w = %.3lf %.3lf %.3lf ", static_cast<double>(run.direction.u),
                            static_cast<double>(run.direction.v), static_cast<double>(run.direction.w)));
    EXPECT_DOUBLE_EQ(run.windows[2].value, static_cast<double>(r.score[0]));
    EXPECT_EQ(r.name[0], run.windows[2].title);  // kept as titled
    EXPECT_FLOAT_EQ(r.total, agreement);
    EXPECT_TRUE(run.hasDirection);
    EXPECT_GE(r.axisIndex, 0);
}

TEST_F(Matching, OneDimensionalAgreementCountsOnlyNamedEntries)
{
    const Image exp = Blobs(kN, 8);
    const std::string one = Folder("one"), two = Folder("two"), none = Folder("none");
    WriteBmp(dir / "one" / "only.bmp", Blobs(kN, 9), kN);
    WriteBmp(dir / "two" / "p.bmp", Blobs(kN, 9), kN);
    WriteBmp(dir / "two" / "q.bmp", Blobs(kN, 10), kN);
    MatchRun run = Run_Img_Match_1D(ToDib(exp, kN), one, table.t, nullptr, small);
    ASSERT_EQ(run.windows.size(), 1u);
    EXPECT_FLOAT_EQ(run.record.total, run.record.score[0]);  // c = 1
    run = Run_Img_Match_1D(ToDib(exp, kN), two, table.t, nullptr, small);
    ASSERT_EQ(run.windows.size(), 2u);
    const MatchRecord& r = run.record;
    EXPECT_FLOAT_EQ(r.total, std::sqrt((r.score[0] * r.score[0] + r.score[1] * r.score[1]) / 2.0f));
    // No BMP at all: no window, the record empty.
    run = Run_Img_Match_1D(ToDib(exp, kN), none, table.t, nullptr, small);
    EXPECT_EQ(run.status, MatchStatus::Ok);
    EXPECT_TRUE(run.windows.empty());
    EXPECT_EQ(run.record.name[0], "None");
    EXPECT_FALSE(run.hasDirection);  // the 3-D view is left as it is
}

TEST_F(Matching, TwoDimensionalRunFindsTheRotationAndTheUnrotatedRunOpensBestFirst)
{
    const Image exp = Blobs(kN, 15);
    const std::string lib = Folder("lib2");
    // The experimental image turned by 20 degrees is the library copy.
    WriteBmp(dir / "lib2" / "copy.bmp", Rotated(exp, kN, 20.0, 128.0), kN);
    WriteBmp(dir / "lib2" / "other.bmp", Blobs(kN, 16), kN);
    WriteBmp(dir / "lib2" / "flat.bmp", Image(kN * kN, 77), kN);  // no number: never enters
    MatchRun run = Run_Img_Match_2D(ToDib(exp, kN), lib, true, table.t, nullptr, small);
    ASSERT_EQ(run.status, MatchStatus::Ok);
    const MatchRecord& r = run.record;
    EXPECT_EQ(r.name[0], "copy.bmp");
    EXPECT_FLOAT_EQ(r.rotAngle[0], 20.0f);
    EXPECT_GT(r.score[0], 0.9f);
    // The copy also takes the second place at a neighbouring rotation.
    EXPECT_EQ(r.name[1], "copy.bmp");
    EXPECT_NEAR(r.rotAngle[1], 20.0f, 4.01f);
    ASSERT_EQ(run.windows.size(), 3u);
    EXPECT_EQ(run.windows[2].title, StrPrintf("copy.bmp  Rot = %.2lf ", 20.0));
    EXPECT_EQ(run.windows[1].title, StrPrintf("copy.bmp  Rot = %.2lf  ", static_cast<double>(r.rotAngle[1])));
    EXPECT_EQ(run.windows[0].path, lib + r.name[2]);

    // Without rotation the image itself scores 1 and opens first.
    WriteBmp(dir / "lib2" / "self.bmp", exp, kN);
    run = Run_Img_Match_2D(ToDib(exp, kN), lib, false, table.t, nullptr, small);
    ASSERT_EQ(run.windows.size(), 3u);
    EXPECT_EQ(run.windows[0].title, "self.bmp");
    EXPECT_NEAR(run.windows[0].value, 1.0, 1e-3);
    EXPECT_FLOAT_EQ(run.record.rotAngle[0], 0.0f);

    // A folder without BMP files: no window.
    run = Run_Img_Match_2D(ToDib(exp, kN), Folder("empty"), true, table.t, nullptr, small);
    EXPECT_EQ(run.status, MatchStatus::NoLibrary);
    EXPECT_TRUE(run.windows.empty());
}

TEST_F(Matching, AStoppedRunShowsAndKeepsNothing)
{
    const Image exp = Blobs(kN, 41);
    const std::string lib = Folder("stop/lib");
    WriteBmp(dir / "stop" / "lib" / "a.bmp", Rotated(exp, kN, 10.0, 128.0), kN);
    WriteBmp(dir / "stop" / "lib" / "b.bmp", Blobs(kN, 42), kN);
    WriteBmp(dir / "stop" / "lib" / "c.bmp", Blobs(kN, 43), kN);
    Folder("stop/lib2");
    WriteBmp(dir / "stop" / "lib2" / "d.bmp", Blobs(kN, 44), kN);
    const std::string picked = (dir / "stop").string();
    // The user stops the run once its bar shows `units` of `total` units of
    // its work (see StopAtWork), whatever its check points on the way.
    struct Stopping : MatchProgress {
        Stopping(long long units, long long total) : work(units, total) {}
        bool KeepRunning() override { return work.KeepRunning(); }
        void SetPosition(int p) override { work.SetPos(p); }
        void Open(const std::string&) override { ++opened; }
        void Close() override { ++closed; }
        orvane_test::StopAtWork work;
        int opened = 0, closed = 0;
    };
    struct Case {
        const char* what;
        long long units, total;
        int barAbove, barBelow;  // where the bar stood at the stop: (above, below)
        std::function<MatchRun(MatchProgress*)> run;
    };
    const CDIB image = ToDib(exp, kN);
    const int angles = static_cast<int>(360.0f / kMatch2DStep);
    const Case cases[] = {
        // Three files; the second library of the folders run is its second half.
        {"1-D, after one file", 1, 3, 65, 133,
         [&](MatchProgress* p) { return Run_Img_Match_1D(image, lib, table.t, p, small); }},
        {"1-D folders, in the second library", 5, 8, 100, 200,
         [&](MatchProgress* p) { return Run_Img_Match_1D_Folders(image, picked, table.t, p, small); }},
        {"2-D turned, in the second angle", 3 + 2, 3 * angles, RunPosition(1, angles), RunPosition(2, angles),
         [&](MatchProgress* p) { return Run_Img_Match_2D(image, lib, true, table.t, p, small); }},
        {"2-D, after two files", 2, 3, 132, 200,
         [&](MatchProgress* p) { return Run_Img_Match_2D(image, lib, false, table.t, p, small); }},
    };
    for (const Case& c : cases) {
        Messages().Clear();
        Stopping user(c.units, c.total);
        const MatchRun run = c.run(&user);
        EXPECT_EQ(run.status, MatchStatus::Stopped) << c.what;
        EXPECT_TRUE(user.work.stopped) << c.what;
        EXPECT_EQ(user.work.askedAfterStop, 0) << c.what;
        EXPECT_GT(user.work.positionAtStop, c.barAbove) << c.what;
        EXPECT_LT(user.work.positionAtStop, c.barBelow) << c.what;
        EXPECT_TRUE(run.windows.empty()) << c.what;
        EXPECT_TRUE(run.libraries.empty()) << c.what;
        EXPECT_FALSE(run.hasDirection) << c.what;
        EXPECT_EQ(user.opened, user.closed) << c.what;
        EXPECT_TRUE(Messages().Texts().empty()) << c.what;
    }
}

TEST_F(Matching, TheBarOfEveryRunRisesWithItsFilesAndEndsFull)
{
    const Image exp = Blobs(kN, 51);
    const std::string lib = Folder("bar/lib");
    WriteBmp(dir / "bar" / "lib" / "a.bmp", Blobs(kN, 52), kN);
    WriteBmp(dir / "bar" / "lib" / "b.bmp", Blobs(kN, 53), kN);
    WriteBmp(dir / "bar" / "lib" / "c.bmp", Blobs(kN, 54), kN);
    Folder("bar/lib2");
    WriteBmp(dir / "bar" / "lib2" / "d.bmp", Blobs(kN, 55), kN);
    const std::string picked = (dir / "bar").string();
    struct Recording : MatchProgress {
        void SetPosition(int p) override { positions.push_back(p); }
        std::vector<int> positions;
    };
    const CDIB image = ToDib(exp, kN);
    {
        // Two libraries, each half of the bar, which moves with the files
        // of the first one (3) and of the second (1).
        Recording bar;
        ASSERT_EQ(Run_Img_Match_1D_Folders(image, picked, table.t, &bar, small).status, MatchStatus::Ok);
        ExpectBarRisesThrough(bar.positions, {33, 66, 100, 200});
    }
    {
        // Without rotation: each of the 3 files a third.
        Recording bar;
        ASSERT_EQ(Run_Img_Match_2D(image, lib, false, table.t, &bar, small).status, MatchStatus::Ok);
        ExpectBarRisesThrough(bar.positions, {66, 133, 200});
    }
    {
        // Turned in 4-degree steps: 90 angles of 3 files each; the bar
        // stands at the end of every file of every angle, (3 k + f) / 270.
        Recording bar;
        ASSERT_EQ(Run_Img_Match_2D(image, lib, true, table.t, &bar, small).status, MatchStatus::Ok);
        const int angles = static_cast<int>(360.0f / kMatch2DStep);
        std::vector<int> files;
        for (int k = 0; k < angles; ++k)
            for (int f = 1; f <= 3; ++f)
                files.push_back(RunPosition(3 * k + f, 3 * angles));
        ExpectBarRisesThrough(bar.positions, files);
    }
}

TEST_F(Matching, FolderRunRanksLibrariesAndScoresReadOnlyOnes)
{
    const Image exp = Blobs(kN, 31);
    Folder("pick/good");
    Folder("pick/poor");
    Folder("pick/empty");
    WriteBmp(dir / "pick" / "good" / "g.bmp", Rotated(exp, kN, 10.0, 128.0), kN);
    WriteBmp(dir / "pick" / "poor" / "p.bmp", Blobs(kN, 32), kN);
    // A read-only shared library, reached through a link.
    Folder("shared");
    WriteBmp(dir / "shared" / "l.bmp", Blobs(kN, 33), kN);
    fs::permissions(dir / "shared", fs::perms::owner_write, fs::perm_options::remove);
    fs::create_directory_symlink(dir / "shared", dir / "pick" / "locked");
    const std::string picked = (dir / "pick").string();
    const MatchRun run = Run_Img_Match_1D_Folders(ToDib(exp, kN), picked, table.t, nullptr, small);
    fs::permissions(dir / "shared", fs::perms::owner_write, fs::perm_options::add);
    ASSERT_EQ(run.status, MatchStatus::Ok);
    ASSERT_EQ(run.libraries.size(), 4u);
    EXPECT_EQ(run.libraries[0].folder, picked + "/good/");
    EXPECT_EQ(run.libraries[3].folder, picked + "/empty/");
    EXPECT_EQ(run.libraries[3].total, 0.0f);
    EXPECT_EQ(run.libraries[3].name[0], "None");
    EXPECT_EQ(run.libraries[3].score[0], 0.0f);  // clamped from -1e10
    const auto locked = std::find_if(run.libraries.begin(), run.libraries.end(),
                                     [&](const MatchRecord& r) { return r.folder == picked + "/locked/"; });
    ASSERT_NE(locked, run.libraries.end());
    EXPECT_EQ(locked->name[0], "l.bmp");
    const auto poorIt = std::find_if(run.libraries.begin(), run.libraries.end(),
                                     [&](const MatchRecord& r) { return r.folder == picked + "/poor/"; });
    ASSERT_NE(poorIt, run.libraries.end());
    // The first record keeps the plain name; its total is the agreement (c = 1).
    EXPECT_EQ(run.record.name[0], "g.bmp");
    EXPECT_FLOAT_EQ(run.libraries[0].total, run.libraries[0].score[0]);
    const MatchRecord& poor = *poorIt;
    EXPECT_FLOAT_EQ(poor.total, static_cast<float>(std::sqrt(static_cast<double>(poor.score[0] * poor.score[0]) * 0.3333333)));
    ASSERT_EQ(run.windows.size(), 1u);
    EXPECT_EQ(run.windows[0].path, picked + "/good/g.bmp");
}

TEST_F(Matching, RefusalsWithTheirTexts)
{
    RecordingMessageSink& sink = Messages();
    CDIB wrong;
    wrong.Create(512, 500);
    EXPECT_EQ(Run_Img_Match_1D(wrong, Folder("x"), table.t, nullptr).status, MatchStatus::WrongSize);
    EXPECT_EQ(Run_Img_Match_2D(wrong, Folder("x"), true, table.t, nullptr).status, MatchStatus::WrongSize);
    EXPECT_EQ(Run_Img_Match_2D(wrong, Folder("x"), false, table.t, nullptr).status, MatchStatus::WrongSize);
    EXPECT_EQ(Run_Img_Match_1D_Folders(wrong, Folder("x"), table.t, nullptr).status, MatchStatus::WrongSize);
    EXPECT_EQ(sink.Texts(), std::vector<std::string>(4, "This works on the Image size  512 x 512 only."));
    sink.Clear();

    const CDIB img = ToDib(Blobs(kN, 40), kN);
    EXPECT_EQ(Run_Img_Match_1D_Folders(img, Folder("vacant"), table.t, nullptr, small).status, MatchStatus::NoLibrary);
    EXPECT_EQ(sink.Texts(), std::vector<std::string>{"No file exists"});
    sink.Clear();
    // Only files, no library sub-folder: silent.
    Folder("flat");
    WriteBmp(dir / "flat" / "a.bmp", Blobs(kN, 41), kN);
    EXPECT_EQ(Run_Img_Match_1D_Folders(img, (dir / "flat").string(), table.t, nullptr, small).status,
              MatchStatus::NoLibrary);
    EXPECT_TRUE(sink.Texts().empty());
}

TEST(MatchTotals, RootMeanSquareWithTheFixedFactorAndDescendingOrder)
{
    MatchRecord a, b, c;
    a.score[0] = 0.9f;
    a.score[1] = 0.6f;  // third stays -1e10 and counts 0
    b.score[0] = b.score[1] = b.score[2] = 0.5f;
    Compute_Match_Total(a);
    Compute_Match_Total(b);
    Compute_Match_Total(c);
    EXPECT_EQ(a.score[2], 0.0f);
    EXPECT_EQ(a.total, static_cast<float>(std::sqrt(static_cast<double>(0.9f * 0.9f + 0.6f * 0.6f) * 0.3333333)));
    EXPECT_NEAR(a.total, 0.6245, 1e-4);
    EXPECT_NEAR(b.total, 0.5 * std::sqrt(3 * 0.3333333), 1e-7);
    EXPECT_EQ(c.total, 0.0f);
    a.folder = "a";
    b.folder = "b";
    c.folder = "c";
    MatchRecord b2 = b;
    b2.folder = "b2";
    std::vector<MatchRecord> v{c, b, a, b2};
    Sort_Match_Records(v);
    EXPECT_EQ(v[0].folder, "a");
    EXPECT_EQ(v[1].folder, "b");
    EXPECT_EQ(v[2].folder, "b2");
    EXPECT_EQ(v[3].folder, "c");
}

TEST(MatchDirection, TaggedEntriesGiveTheHandWorkedDirection)
{
    MatchRecord r;
    const char* names[3] = {"x_1.bmp", "y_2.bmp", "z_3.bmp"};
    const float rot[3] = {30.0f, 60.0f, 90.0f}, phi[3] = {10.0f, 200.0f, 50.0f};
    for (int i = 0; i < 3; ++i) {
        r.name[i] = names[i];
        r.rotAngle[i] = rot[i];
        r.expAngle[i] = phi[i];
    }
    // sigma(1,2) = +1 (190 >= 180 the other way), sigma(1,3) = -1, sigma(2,3) = +1;
    // A = (1/4, -sqrt3/4, 3/4), B = (0, 0, -1/2), C = (0, -1/2, sqrt3/2): C is longest.
    const MatchDirection d = Derive_View_Direction(r);
    const double h3 = std::sqrt(3.0) / 2;
    EXPECT_EQ(r.axisIndex, 2);
    EXPECT_NEAR(d.u, 0.0, 1e-6);
    EXPECT_NEAR(d.v, 0.5, 1e-6);
    EXPECT_NEAR(d.w, -h3, 1e-6);
    const double A[3] = {0.25, -h3 / 2, 0.75}, B[3] = {0.0, 0.0, -0.5};
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(r.axes[k][0], A[k], 1e-6);
        EXPECT_NEAR(r.axes[k][1], B[k], 1e-6);
    }
    // Double-clicks: A, B, then back to C.
    MatchDirection n;
    ASSERT_TRUE(Next_View_Direction(r, n));
    EXPECT_NEAR(n.u, -0.25, 1e-6);
    EXPECT_NEAR(n.w, -0.75, 1e-6);
    ASSERT_TRUE(Next_View_Direction(r, n));
    EXPECT_NEAR(n.w, 0.5, 1e-6);
    ASSERT_TRUE(Next_View_Direction(r, n));
    EXPECT_EQ(r.axisIndex, 2);
    EXPECT_NEAR(n.v, d.v, 1e-7);
    EXPECT_NEAR(n.w, d.w, 1e-7);
    // Nothing before a run or after one without a match.
    MatchRecord empty;
    EXPECT_FALSE(Next_View_Direction(empty, n));
    empty.axisIndex = 0;
    EXPECT_FALSE(Next_View_Direction(empty, n));
}

TEST(MatchDirection, EdgeCasesOfTagsSignsAndLengths)
{
    // No tags: every rotation 0, so |A|^2 = |B|^2 > |C|^2 = 0 and B is chosen;
    // equal experimental angles give sigma = -1.
    MatchRecord r;
    r.name[0] = "plain.bmp";
    MatchDirection d = Derive_View_Direction(r);
    EXPECT_EQ(r.axisIndex, 1);
    EXPECT_FLOAT_EQ(d.v, -1.0f);  // B = -(0, -1, 0)

    // A difference of exactly 180 counts as 180 or more: sigma(1,2) = +1 when
    // phi_1 = 0, phi_2 = 180, and -1 when the two are swapped.
    auto sign12 = [](float phi1, float phi2) {
        MatchRecord m;
        m.name[0] = "a_1_2.bmp";  // one name serves two tags...
        m.name[1] = "b_2.bmp";    // ...and the later one in order wins for "_2"
        m.rotAngle[0] = 90.0f;
        m.rotAngle[1] = 0.0f;
        m.expAngle[0] = phi1;
        m.expAngle[1] = phi2;
        Derive_View_Direction(m);
        return m.axes[0][0];  // A_x = sigma * s1 * c2 = sigma
    };
    EXPECT_FLOAT_EQ(sign12(0.0f, 180.0f), 1.0f);
    EXPECT_FLOAT_EQ(sign12(180.0f, 0.0f), -1.0f);
    EXPECT_FLOAT_EQ(sign12(10.0f, 20.0f), -1.0f);
    EXPECT_FLOAT_EQ(sign12(20.0f, 10.0f), 1.0f);
}

TEST(MatchReport, TextLineByLineAndTheFile)
{
    MatchRecord a, b;
    a.folder = "/lib/good/";
    a.total = 0.93456f;
    a.name[0] = "g_1.bmp";
    a.score[0] = 0.93456f;
    b.folder = "/lib/empty/";
    Compute_Match_Total(b);
    const MatchReportTime t{2026, 3, 7, 9, 5, 12};
    EXPECT_EQ(Match_Report_Stamp(t), "2026_3_7_9_5_12");
    Compute_Match_Total(a);
    a.total = 0.93456f;
    const std::string text = Match_Report_Text({a, b}, "exp", Match_Report_Stamp(t));
    EXPECT_EQ(text,
              "Year_Month_Date_Hour_Minute_Second -> 2026_3_7_9_5_12\r\n"
              "\r\n"
              "Experimental BMP ->  exp.BMP\r\n"
              "\r\n"
              "/lib/good/\r\n"
              "Total_Match ->  0.9346\r\n"
              "NO1 Match -> g_1.bmp  0.9346\r\n"
              "NO2 Match -> None  0.0000\r\n"
              "NO3 Match -> None  0.0000\r\n"
              "\r\n"
              "/lib/empty/\r\n"
              "Total_Match ->  0.0000\r\n"
              "NO1 Match -> None  0.0000\r\n"
              "NO2 Match -> None  0.0000\r\n"
              "NO3 Match -> None  0.0000\r\n"
              "\r\n");
    TempDir dir;
    const std::string path = Write_Match_Report({a, b}, "exp", dir.path().string(), t);
    EXPECT_EQ(path, (dir / "Result_2026_3_7_9_5_12.txt").string());
    EXPECT_EQ(ReadFileBytes(path), text);
    // Nowhere to write it: the message names the path tried.
    RecordingMessageSink& sink = Messages();
    EXPECT_TRUE(Write_Match_Report({a}, "exp", (dir / "missing").string(), t).empty());
    EXPECT_EQ(sink.Texts(), std::vector<std::string>{"Can't open the File.\n" +
                                                     (dir / "missing" / "Result_2026_3_7_9_5_12.txt").string() +
                                                     "\nNo such file or directory"});
}

namespace {
// The folder whose new files are refused, as a read-only folder refuses
// them (also for the super-user, whom permissions do not stop).
std::string g_refusingFolder;
int RefuseInFolder(char* pattern)
{
    if (std::string(pattern).rfind(g_refusingFolder + "/", 0) == 0) {
        errno = EACCES;
        return -1;
    }
    return ::mkstemp(pattern);
}
} // namespace

// A read-only library folder: the report goes to the other folder and the
// user is told where; when that fails too, both paths are named.
TEST(MatchReport, TheReportOfAReadOnlyLibraryIsWrittenElsewhereAndNamed)
{
    MatchRecord a;
    a.folder = "/lib/good/";
    a.total = 0.5f;
    const MatchReportTime t{2026, 3, 7, 9, 5, 12};
    TempDir dir;
    const fs::path library = dir / "shared";
    const fs::path mine = dir / "mine";
    fs::create_directories(library);
    fs::create_directories(mine);
    g_refusingFolder = library.string();
    AtomicWriteCalls calls;
    calls.makeTemporary = &RefuseInFolder;
    SetAtomicWriteCallsForTest(calls);
    RecordingMessageSink& sink = Messages();
    sink.Clear();
    const std::string path = Write_Match_Report({a}, "exp", library.string(), t, mine.string());
    const fs::path expected = mine / "Result_2026_3_7_9_5_12.txt";
    EXPECT_EQ(path, expected.string());
    EXPECT_EQ(ReadFileBytes(expected), Match_Report_Text({a}, "exp", "2026_3_7_9_5_12"));
    EXPECT_TRUE(fs::is_empty(library));
    EXPECT_EQ(sink.Texts(), std::vector<std::string>{MatchReportElsewhereMessage(library.string(), path)});
    EXPECT_NE(sink.Texts()[0].find(expected.string()), std::string::npos);

    // The other folder refuses as well: both are named with their reasons.
    g_refusingFolder = mine.string();
    fs::remove(expected);
    sink.Clear();
    EXPECT_TRUE(Write_Match_Report({a}, "exp", (dir / "missing").string(), t, mine.string()).empty());
    SetAtomicWriteCallsForTest({});
    EXPECT_EQ(sink.Texts(), std::vector<std::string>{"Can't open the File.\n" +
                                                     (dir / "missing" / "Result_2026_3_7_9_5_12.txt").string() +
                                                     "\nNo such file or directory\n" + expected.string() +
                                                     "\nPermission denied"});
    EXPECT_TRUE(fs::is_empty(mine));
}
