#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "havrel/core/dib.h"
#include "havrel/imageproc/image_import.h"
#include "havrel/core/file_util.h"
#include "named_pipe.h"
#include "tests/imageproc/tiff_bytes.h"
#include "recording_message_sink.h"

using namespace orvane_test;

namespace {

namespace fs = std::filesystem;

struct TempDir {
    fs::path path = fs::temp_directory_path() / ("orvane_import_" + std::to_string(::getpid()));
    TempDir() { fs::create_directories(path); }
    ~TempDir() { fs::remove_all(path); }
};

void WriteBytes(const fs::path& p, const std::vector<uint8_t>& b)
{
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// A sentinel image that a refused import must leave alone.
CDIB Sentinel()
{
    CDIB d;
    d.Create(3, 2);
    d.GetBits()[0] = 77;
    return d;
}

void ExpectSentinel(const CDIB& d)
{
    EXPECT_EQ(d.Width(), 3);
    EXPECT_EQ(d.Height(), 2);
    EXPECT_EQ(d.GetBits()[0], 77);
}

// The file `name` in `dir` holding `bytes` is refused with `message` alone
// and the image it was read into is left as it was.
void ExpectRefused(const fs::path& dir, const std::string& name, const std::vector<uint8_t>& bytes,
                   const std::string& message)
{
    Messages().Clear();
    const fs::path p = dir / name;
    WriteBytes(p, bytes);
    CDIB d = Sentinel();
    EXPECT_FALSE(ReadImportImage(p.string(), d)) << name;
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{message}) << name;
    ExpectSentinel(d);
}

// Pixel (x, y) of the picture counted from the top row.
int TopDown(const CDIB& d, int x, int y)
{
    return d.GetBits()[static_cast<std::size_t>(d.Height() - 1 - y) * d.Stride() + x];
}

// A 6 x 4 8-bit BMP whose pixel (x, y) of the stored rows is 10 y + x,
// written to `path`; `src` keeps it.
void WriteRampBmp(CDIB& src, const fs::path& path)
{
    ASSERT_TRUE(src.Create(6, 4));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            src.GetBits()[y * src.Stride() + x] = static_cast<uint8_t>(10 * y + x);
    ASSERT_TRUE(src.Write(path));
}

} // namespace

TEST(ImageImport, ExtensionsAreComparedExactly)
{
    EXPECT_EQ(ImportReaderFor("TIF"), ImportReader::Tiff);
    EXPECT_EQ(ImportReaderFor("Tif"), ImportReader::Tiff);
    EXPECT_EQ(ImportReaderFor("tif"), ImportReader::Tiff);
    EXPECT_EQ(ImportReaderFor("BMP"), ImportReader::Bmp);
    EXPECT_EQ(ImportReaderFor("bmp"), ImportReader::Bmp);
    for (const char* e : {"tiff", "Bmp", "tIf", "png", ""})
        EXPECT_EQ(ImportReaderFor(e), ImportReader::None) << e;
}

// 16-bit samples stretched by 255/largest in single precision, truncated;
// the first file row becomes the top of the picture.
TEST(ImageImport, SixteenBitTiffIsStretchedToItsLargestSample)
{
    TempDir dir;
    const fs::path p = dir.path / "a.tif";
    WriteBytes(p, Tiff(5, 3, 16, 1, {1000, 500, 0, 1, 2, 3, 4, 5, 6, 7, 999, 998, 997, 996, 10}));
    CDIB d;
    ASSERT_TRUE(ReadImportImage(p.string(), d));
    ASSERT_EQ(d.Width(), 5);
    ASSERT_EQ(d.Height(), 3);
    EXPECT_EQ(TopDown(d, 0, 0), 255);
    EXPECT_EQ(TopDown(d, 1, 0), 127);
    EXPECT_EQ(TopDown(d, 2, 0), 0);
    EXPECT_EQ(TopDown(d, 0, 2), 254);  // 997 * 0.255
    EXPECT_EQ(TopDown(d, 4, 2), 2);
    // Width 5: each bitmap row has 3 padding bytes, left 0.
    ASSERT_EQ(d.Stride(), 8);
    for (int y = 0; y < 3; ++y)
        for (int x = 5; x < 8; ++x)
            EXPECT_EQ(d.GetBits()[y * 8 + x], 0);
    EXPECT_TRUE(Messages().Texts().empty());
}

TEST(ImageImport, EightBitTiffIsStretchedTooAndSingleRoundingCanGive254)
{
    TempDir dir;
    const fs::path p = dir.path / "b.TIF";
    WriteBytes(p, Tiff(4, 1, 8, 1, {100, 50, 0, 99}));
    CDIB d;
    ASSERT_TRUE(ReadImportImage(p.string(), d));
    EXPECT_EQ(TopDown(d, 0, 0), 255);
    EXPECT_EQ(TopDown(d, 1, 0), 127);
    EXPECT_EQ(TopDown(d, 3, 0), 252);
    // An independent single-precision product: k = 255/7 in float, k*7.
    const float k = 255.0f / 7.0f;
    const int expect7 = static_cast<int>(k * 7.0f);
    WriteBytes(p, Tiff(2, 1, 8, 1, {7, 3}));
    ASSERT_TRUE(ReadImportImage(p.string(), d));
    EXPECT_EQ(TopDown(d, 0, 0), expect7);
    EXPECT_EQ(TopDown(d, 1, 0), static_cast<int>(k * 3.0f));
    // All samples 0: black.
    WriteBytes(p, Tiff(2, 2, 8, 1, {0, 0, 0, 0}));
    ASSERT_TRUE(ReadImportImage(p.string(), d));
    EXPECT_EQ(d.Width(), 2);
    EXPECT_EQ(TopDown(d, 1, 1), 0);
}

TEST(ImageImport, EightBitBmpIsReadAsItIs)
{
    TempDir dir;
    CDIB src;
    const fs::path p = dir.path / "c.bmp";
    ASSERT_NO_FATAL_FAILURE(WriteRampBmp(src, p));
    CDIB d;
    ASSERT_TRUE(ReadImportImage(p.string(), d));
    ASSERT_EQ(d.Width(), 6);
    ASSERT_EQ(d.Height(), 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(d.GetBits()[y * d.Stride() + x], 10 * y + x);
}

// Every refusal shows its message and leaves the image as it was.
TEST(ImageImport, MalformedFilesAreRefusedWithTheirMessage)
{
    TempDir dir;
    CDIB good;
    good.Create(4, 4);
    const std::vector<uint8_t> goodBmp = good.ToBmpBytes();
    std::vector<uint8_t> bmp24 = goodBmp;
    bmp24[28] = 24;  // bit count
    std::vector<uint8_t> notBm = goodBmp;
    notBm[0] = 'X';
    std::vector<uint8_t> shortInfo(goodBmp.begin(), goodBmp.begin() + 30);
    std::vector<uint8_t> shortFile(goodBmp.begin(), goodBmp.begin() + 10);
    std::vector<uint8_t> truncatedPixels(goodBmp.begin(), goodBmp.begin() + 1078 + 5);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* message;
    };
    const Case cases[] = {
        {"x.tiff", Tiff(2, 2, 8, 1, {1, 2, 3, 4}), kImportFormatMessage},
        {"x.Bmp", goodBmp, kImportFormatMessage},
        {"colour.tif", Tiff(2, 1, 8, 3, {1, 2, 3, 4, 5, 6}), kImportTiffChannelsMessage},
        {"garbage.tif", {'n', 'o', 't', ' ', 'a', ' ', 't', 'i', 'f', 'f'}, kImportOpenMessage},
        {"deep.bmp", bmp24, kImportBmpDepthMessage},
        {"type.bmp", notBm, kImportFileTypeMessage},
        {"short.bmp", shortFile, kImportHeaderMessage},
        {"info.bmp", shortInfo, kImportHeaderMessage},
        {"pixels.bmp", truncatedPixels, kImportLoadMessage},
    };
    for (const Case& c : cases)
        ExpectRefused(dir.path, c.name, c.bytes, c.message);
    Messages().Clear();
    CDIB d = Sentinel();
    EXPECT_FALSE(ReadImportImage((dir.path / "missing.bmp").string(), d));
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{kImportOpenMessage});
    ExpectSentinel(d);
}

// Size and kind are judged from the header, before anything is decoded: a
// few bytes that claim a huge picture are refused at once with the reason.
TEST(ImageImport, HeadersClaimingTooMuchOrAnotherSampleKindAreRefusedBeforeDecoding)
{
    TempDir dir;
    CDIB good;
    good.Create(4, 4);
    std::vector<uint8_t> hugeBmp = good.ToBmpBytes();
    auto put32At = [](std::vector<uint8_t>& b, std::size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + static_cast<std::size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    };
    put32At(hugeBmp, 18, 40000); // width
    put32At(hugeBmp, 22, 40000); // height
    std::vector<uint8_t> tallBmp = good.ToBmpBytes();
    put32At(tallBmp, 22, static_cast<uint32_t>(-20000)); // top-down rows, 20000 of them
    const float one = 1.0f;
    unsigned oneBits = 0;
    std::memcpy(&oneBits, &one, 4);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string message;
    };
    const Case cases[] = {
        {"bomb.tif", Tiff(32768, 32768, 8, 1, {1, 2, 3, 4}), ImportTooLargeMessage(32768, 32768)},
        {"wide.tif", Tiff(16385, 1, 16, 1, {1}), ImportTooLargeMessage(16385, 1)},
        {"huge.bmp", hugeBmp, ImportTooLargeMessage(40000, 40000)},
        {"tall.bmp", tallBmp, ImportTooLargeMessage(4, 20000)},
        {"signed.tif", Tiff(2, 1, 16, 1, {0xFFFF, 5}, 2), ImportSampleFormatMessage(16, 2)},
        {"float.tif", Tiff(2, 1, 32, 1, {oneBits, 0}, 3), ImportSampleFormatMessage(32, 3)},
        {"int32.tif", Tiff(2, 1, 32, 1, {7, 0}, 1), ImportSampleFormatMessage(32, 1)},
    };
    for (const Case& c : cases)
        ExpectRefused(dir.path, c.name, c.bytes, c.message);
    // A tiled TIFF whose tile is beyond the side limit (a tile is decoded whole).
    {
        std::vector<uint8_t> tiled = Tiff(4, 4, 8, 1, std::vector<unsigned>(16, 1));
        // Turn the strip tags (RowsPerStrip, StripByteCounts) into TileWidth, TileLength.
        for (std::size_t at = 0; at + 12 <= tiled.size(); ++at) {
            const unsigned tag = tiled[at] | (tiled[at + 1] << 8);
            const unsigned type = tiled[at + 2] | (tiled[at + 3] << 8);
            if ((tag == 278 || tag == 279) && (type == 3 || type == 4) && tiled[at + 4] == 1) {
                tiled[at] = static_cast<uint8_t>(tag == 278 ? 322 & 0xFF : 323 & 0xFF);
                tiled[at + 1] = 1;
                tiled[at + 2] = 4;
                tiled[at + 3] = 0;
                for (int i = 0; i < 4; ++i)
                    tiled[at + 8 + static_cast<std::size_t>(i)] = static_cast<uint8_t>(65536u >> (8 * i));
            }
        }
        std::istringstream in(std::string(tiled.begin(), tiled.end()));
        TiffHeader th;
        ASSERT_TRUE(ReadTiffHeader(in, th));
        ASSERT_EQ(th.tileWidth, 65536u);
        ExpectRefused(dir.path, "tile.tif", tiled, ImportTooLargeMessage(65536, 65536));
    }
    // The messages say why.
    EXPECT_NE(ImportTooLargeMessage(32768, 32768).find("16384"), std::string::npos);
    EXPECT_NE(ImportSampleFormatMessage(32, 3).find("floating-point"), std::string::npos);
    EXPECT_NE(ImportSampleFormatMessage(16, 2).find("16-bit unsigned"), std::string::npos);
    // The largest side that is read.
    Messages().Clear();
    const fs::path edge = dir.path / "edge.tif";
    WriteBytes(edge, Tiff(16384, 1, 8, 1, std::vector<unsigned>(16384, 9)));
    CDIB d;
    EXPECT_TRUE(ReadImportImage(edge.string(), d));
    EXPECT_EQ(d.Width(), 16384);
    EXPECT_TRUE(Messages().Texts().empty());
}

TEST(ImageImport, TheTiffHeaderIsReadInEitherByteOrder)
{
    // A big-endian header: width 3 (LONG), height 2 (SHORT), 16 bits, signed.
    const std::vector<uint8_t> mm = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 4,
                                     1, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0, 3,
                                     1, 1, 0, 3, 0, 0, 0, 1, 0, 2, 0, 0,
                                     1, 2, 0, 3, 0, 0, 0, 1, 0, 16, 0, 0,
                                     1, 0x53, 0, 3, 0, 0, 0, 1, 0, 2, 0, 0};
    std::istringstream in(std::string(mm.begin(), mm.end()));
    TiffHeader h;
    ASSERT_TRUE(ReadTiffHeader(in, h));
    EXPECT_EQ(h.width, 3u);
    EXPECT_EQ(h.height, 2u);
    EXPECT_EQ(h.bitsPerSample, 16);
    EXPECT_EQ(h.sampleFormat, 2);
    EXPECT_EQ(h.samplesPerPixel, 1);
    // Cut short inside the directory: no header.
    std::istringstream cut(std::string(mm.begin(), mm.begin() + 30));
    EXPECT_FALSE(ReadTiffHeader(cut, h));
    std::istringstream none(std::string("II*\0\0\0\0\0"));
    EXPECT_FALSE(ReadTiffHeader(none, h));
}

// A named pipe is refused by its kind, never opened (which would wait for a
// writer forever).
TEST(ImageImport, ANamedPipeIsRefusedWithoutWaiting)
{
    TempDir dir;
    for (const char* name : {"pipe.bmp", "pipe.tif"}) {
        NamedPipe pipe(dir.path / name);
        ASSERT_TRUE(pipe.made());
        Messages().Clear();
        CDIB d = Sentinel();
        EXPECT_FALSE(ReadImportImage(pipe.path().string(), d)) << name;
        EXPECT_EQ(Messages().Texts(), std::vector<std::string>{kNotRegularFileMessage}) << name;
        ExpectSentinel(d);
    }
    // A folder is no image either.
    fs::create_directories(dir.path / "folder.bmp");
    Messages().Clear();
    CDIB d = Sentinel();
    EXPECT_FALSE(ReadImportImage((dir.path / "folder.bmp").string(), d));
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{kNotRegularFileMessage});
}

namespace {

// A run's control that stops at its check point number `stopAt` (0: never),
// counting them and keeping the last bar position.
struct StopAt : RunControl {
    explicit StopAt(int at) : stopAt(at) {}
    bool KeepRunning() override { return ++checks != stopAt; }
    void SetPos(int p) override { pos = p; }
    int stopAt = 0, checks = 0, pos = -1;
};

} // namespace

// Read in a run, the picture is the one read without; stopped at its first
// check point, nothing is said and the picture read into stays as it was.
TEST(ImageImport, ARunReadsTheSamePictureAndAStopLeavesItAsItWas)
{
    TempDir dir;
    CDIB src;
    const fs::path bmp = dir.path / "c.bmp";
    ASSERT_NO_FATAL_FAILURE(WriteRampBmp(src, bmp));
    const fs::path tif = dir.path / "a.tif";
    WriteBytes(tif, Tiff(5, 3, 16, 1, {1000, 500, 0, 1, 2, 3, 4, 5, 6, 7, 999, 998, 997, 996, 10}));
    for (const fs::path& p : {bmp, tif}) {
        SCOPED_TRACE(p.filename().string());
        Messages().Clear();
        CDIB plain, watched;
        ASSERT_TRUE(ReadImportImage(p.string(), plain));
        StopAt never(0);
        ASSERT_TRUE(ReadImportImage(p.string(), watched, &never));
        EXPECT_GE(never.checks, 1);
        EXPECT_EQ(watched.ToBmpBytes(), plain.ToBmpBytes());
        StopAt first(1);
        CDIB d = Sentinel();
        EXPECT_FALSE(ReadImportImage(p.string(), d, &first));
        ExpectSentinel(d);
        EXPECT_TRUE(Messages().Texts().empty());
    }
}

// The size the memory rule asks with is read from the header alone, only for
// a picture the readers take.
TEST(ImageImport, TheSizeIsPeekedFromTheHeaderOfAPictureTheReadersTake)
{
    TempDir dir;
    CDIB src;
    ASSERT_TRUE(src.Create(6, 4));
    ASSERT_TRUE(src.Write(dir.path / "c.bmp"));
    WriteBytes(dir.path / "a.tif", Tiff(5, 3, 16, 1, std::vector<unsigned>(15, 1)));
    WriteBytes(dir.path / "b.tif", Tiff(7, 2, 8, 1, std::vector<unsigned>(14, 1)));
    WriteBytes(dir.path / "rgb.tif", Tiff(2, 2, 8, 3, std::vector<unsigned>(12, 1)));
    ASSERT_TRUE(src.Write(dir.path / "c.tiff"));
    struct Case {
        const char* name;
        bool known;
        long long w, h;
        int sampleBytes;
    };
    for (const Case& c : {Case{"c.bmp", true, 6, 4, 0}, Case{"a.tif", true, 5, 3, 2}, Case{"b.tif", true, 7, 2, 1},
                          Case{"rgb.tif", false, 0, 0, 0}, Case{"c.tiff", false, 0, 0, 0},
                          Case{"missing.bmp", false, 0, 0, 0}}) {
        ImportSize s;
        EXPECT_EQ(PeekImportSize((dir.path / c.name).string(), s), c.known) << c.name;
        if (c.known) {
            EXPECT_EQ(s.width, c.w) << c.name;
            EXPECT_EQ(s.height, c.h) << c.name;
            EXPECT_EQ(s.sampleBytes, c.sampleBytes) << c.name;
        }
    }
    EXPECT_TRUE(Messages().Texts().empty());
}
