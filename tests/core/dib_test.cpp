/*
 * Tests the image class by building BMP files byte by byte with MakeBmp, feeding them to Read, and
 * checking Write's output at fixed file offsets. ReadBytes and WriteBytes move byte vectors
 * through string streams. State snapshots the whole image, so refusal tests can show that a failed
 * Read or Create changed nothing. The file-path overloads are run inside a temporary directory,
 * and a banded Read with a progress callback is compared against a plain Read.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "havrel/core/dib.h"
#include "temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Appends the low two bytes of v, least significant first; any higher bits are dropped, so 0x12345
// gives 0x45, 0x23.
void Put16(Bytes& b, uint32_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
// Appends all four bytes of v in little-endian order, the layout every BMP header field uses here.
void Put32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
uint32_t Get32(const Bytes& b, std::size_t at)
{
    // The top byte is widened to uint32_t before the shift by 24, because a promoted int holding
    // 0x80 or more would overflow on that shift; the three lower shifts fit in int.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
// Reads a 16-bit little-endian field, as written by Put16.
uint16_t Get16(const Bytes& b, std::size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

// A BMP file built by hand, field by field, independent of the class.
struct BmpLayout {
    char magic[2] = {'B', 'M'};
    // 40 writes the long info header; 12 switches MakeBmp to the short core header; values above
    // 40 are padded with zero bytes.
    uint32_t infoSize = 40;
    int32_t width = 3;
    int32_t height = 2;
    uint16_t bitCount = 8;
    uint32_t compression = 0;
    // Written into the header as is, independent of how many palette entries are actually stored.
    uint32_t clrUsed = 0;
    uint32_t xPels = 2835;
    uint32_t paletteEntries = 256;  // entries actually stored
    // When zero or more, it replaces stride times height, to cut the pixel area short or make it
    // disagree with the header.
    int64_t pixelBytesOverride = -1;  // stored pixel bytes (default: stride * height)
};

// Rounds a width up to a multiple of four: 1 gives 4, 5 and 6 give 8, and 512 stays 512.
int Stride(int w) { return (w + 3) & ~3; }

// Palette entry i = (b, g, r) = (i, 255 - i, i / 2); pixel byte k = 7 * k + 1.
Bytes MakeBmp(const BmpLayout& s)
{
    const bool core = s.infoSize == 12;
    const uint32_t entryBytes = core ? 3 : 4;
    // Pixel data follows the 14-byte file header, the info header and the palette: by default 14 +
    // 40 + 256 * 4 = 1078.
    const uint32_t offBits = 14 + s.infoSize + s.paletteEntries * entryBytes;
    const int64_t pixels =
        s.pixelBytesOverride >= 0 ? s.pixelBytesOverride : int64_t{Stride(s.width)} * std::max(0, s.height);
    Bytes b;
    b.push_back(static_cast<uint8_t>(s.magic[0]));
    b.push_back(static_cast<uint8_t>(s.magic[1]));
    // The file size field is the pixel offset plus pixel bytes; for the default 3 by 2 layout that
    // is 1078 + 4 * 2 = 1086.
    Put32(b, offBits + static_cast<uint32_t>(pixels));
    Put16(b, 0);
    Put16(b, 0);
    Put32(b, offBits);
    if (core) {
        Put32(b, 12);
        // The core header stores width and height as 16-bit fields, so larger values are truncated
        // by Put16.
        Put16(b, static_cast<uint32_t>(s.width));
        Put16(b, static_cast<uint32_t>(s.height));
        Put16(b, 1);
        Put16(b, s.bitCount);
    } else {
        Put32(b, s.infoSize);
        Put32(b, static_cast<uint32_t>(s.width));
        Put32(b, static_cast<uint32_t>(s.height));
        Put16(b, 1);
        Put16(b, s.bitCount);
        Put32(b, s.compression);
        Put32(b, 0);
        Put32(b, s.xPels);
        Put32(b, s.xPels);
        Put32(b, s.clrUsed);
        Put32(b, 0);
        // Zero-fills the bytes after the 40 written ones, so a 108-byte info size really occupies
        // 108 bytes.
        for (uint32_t i = 40; i < s.infoSize; ++i)
            b.push_back(0);
    }
    for (uint32_t i = 0; i < s.paletteEntries; ++i) {
        // The uint8_t casts wrap for entries past 255, as in the 300-entry case below.
        b.push_back(static_cast<uint8_t>(i));
        b.push_back(static_cast<uint8_t>(255 - i));
        b.push_back(static_cast<uint8_t>(i / 2));
        if (!core)
            b.push_back(0);
    }
    for (int64_t k = 0; k < pixels; ++k)
        b.push_back(static_cast<uint8_t>(7 * k + 1));
    return b;
}

bool ReadBytes(CDIB& dib, const Bytes& bytes)
{
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    // The stream is positioned at its start, so Read sees the BMP from its first byte.
    return dib.Read(in);
}

Bytes WriteBytes(const CDIB& dib)
{
    std::ostringstream out;
    // A failed write records a test failure but still returns whatever bytes were produced.
    EXPECT_TRUE(dib.Write(out));
    const std::string s = out.str();
    return Bytes(s.begin(), s.end());
}

// Everything the image holds, to tell that a refused file changed nothing.
Bytes State(const CDIB& dib)
{
    Bytes s = dib.ToBmpBytes();
    // Stride and the padding flag are appended because they are not visible in the file bytes
    // alone.
    Put32(s, static_cast<uint32_t>(dib.Stride()));
    s.push_back(dib.IsUnpadded() ? 1 : 0);
    return s;
}

} // namespace

TEST(CDIB, ConstructionGivesA16By16BlackGreyImage)
{
    // A default-constructed image is 16 by 16 with no row padding and every pixel zero.
    CDIB dib;
    EXPECT_EQ(dib.Width(), 16);
    EXPECT_EQ(dib.Height(), 16);
    EXPECT_EQ(dib.Stride(), 16);
    for (int i = 0; i < 16 * 16; ++i)
        ASSERT_EQ(dib.GetBits()[i], 0);
}

TEST(CDIB, CreateSetsStridePaddingHeaderAndGreyPalette)
{
    struct Case {
        int w, h, stride;
        bool unpadded;
    };
    // Each case pairs a size with its expected stride; only 512, already a multiple of four, has
    // stride equal to width and counts as unpadded.
    for (const Case c : {Case{5, 3, 8, false}, Case{512, 512, 512, true}, Case{1, 1, 4, false}, Case{6, 2, 8, false}}) {
        CDIB dib;
        ASSERT_TRUE(dib.Create(c.w, c.h));
        EXPECT_EQ(dib.Stride(), c.stride) << c.w;
        EXPECT_EQ(dib.StorageWidth(), c.stride) << c.w;
        EXPECT_EQ(dib.IsUnpadded(), c.unpadded) << c.w;
        const BITMAPINFOHEADER& h = dib.GetBitmapInfo()->bmiHeader;
        EXPECT_EQ(h.biSize, 40u);
        EXPECT_EQ(h.biWidth, c.w);
        EXPECT_EQ(h.biHeight, c.h);
        EXPECT_EQ(h.biPlanes, 1);
        EXPECT_EQ(h.biBitCount, 8);
        // OR-ing the four fields checks in one expectation that all of them are zero.
        EXPECT_EQ(h.biCompression | h.biSizeImage | h.biClrUsed | h.biClrImportant, 0u);
        for (int i = 0; i < 256; ++i) {
            const RGBQUAD q = dib.GetPalette()[i];
            ASSERT_TRUE(q.rgbRed == i && q.rgbGreen == i && q.rgbBlue == i && q.rgbReserved == 0) << i;
        }
    }
}

TEST(CDIB, CreateRefusesAnEmptySizeAndKeepsTheImage)
{
    CDIB dib;
    ASSERT_TRUE(dib.Create(5, 3));
    const Bytes before = State(dib);
    // Zero width and negative height are both refused, and State shows the 5 by 3 image survives
    // both attempts.
    EXPECT_FALSE(dib.Create(0, 3));
    EXPECT_FALSE(dib.Create(4, -1));
    EXPECT_EQ(State(dib), before);
}

TEST(CDIB, Write5By3GivesTheFileLayoutWithPixelsAt1078)
{
    CDIB dib;
    ASSERT_TRUE(dib.Create(5, 3));
    for (int row = 0; row < 3; ++row)
        for (int x = 0; x < 5; ++x)
            dib.GetBits()[row * dib.Stride() + x] = static_cast<uint8_t>(10 * row + x + 1);
    const Bytes f = WriteBytes(dib);
    // 1078 header and palette bytes plus three rows of stride 8 give 1102.
    ASSERT_EQ(f.size(), 1102u);
    EXPECT_EQ(f[0], 'B');
    EXPECT_EQ(f[1], 'M');
    EXPECT_EQ(Get32(f, 2), 1102u);
    EXPECT_EQ(Get16(f, 6), 0);
    EXPECT_EQ(Get16(f, 8), 0);
    EXPECT_EQ(Get32(f, 10), 1078u);
    EXPECT_EQ(Get32(f, 14), 40u);
    EXPECT_EQ(Get32(f, 18), 5u);
    EXPECT_EQ(Get32(f, 22), 3u);
    EXPECT_EQ(Get16(f, 26), 1);
    EXPECT_EQ(Get16(f, 28), 8);
    // Bytes 30 to 53 cover compression, image size, both resolutions and both colour counts, all
    // zero for a created image.
    for (std::size_t at = 30; at < 54; ++at)
        ASSERT_EQ(f[at], 0) << at;
    // Palette entry 200: blue, green, red, reserved.
    EXPECT_EQ(f[54 + 4 * 200 + 0], 200);
    // The grey palette has equal blue and red at entry 200; green at offset +1 is not checked.
    EXPECT_EQ(f[54 + 4 * 200 + 2], 200);
    EXPECT_EQ(f[54 + 4 * 200 + 3], 0);
    // Bottom row first, each padded to 8 bytes.
    const Bytes pixels(f.begin() + 1078, f.end());
    // Each row is written in memory order, followed by its three padding bytes written as zero.
    const Bytes expected = {1, 2, 3, 4, 5, 0, 0, 0, 11, 12, 13, 14, 15, 0, 0, 0, 21, 22, 23, 24, 25, 0, 0, 0};
    EXPECT_EQ(pixels, expected);
}

TEST(CDIB, WriteReadWriteIsByteIdentical)
{
    CDIB dib;
    ASSERT_TRUE(dib.Create(7, 5));
    // Fills padding bytes as well, so byte identity after the round trip covers them.
    for (int i = 0; i < dib.Stride() * 5; ++i)
        dib.GetBits()[i] = static_cast<uint8_t>(i * 37 + 3);
    // Changing one entry shows the palette is read back from the file rather than regenerated as
    // grey.
    dib.GetPalette()[17] = RGBQUAD{255, 0, 0, 0};  // a coloured mark
    const Bytes first = WriteBytes(dib);
    CDIB back;
    ASSERT_TRUE(ReadBytes(back, first));
    EXPECT_EQ(WriteBytes(back), first);
    EXPECT_EQ(back.Width(), 7);
    // Width 7 rounds up to stride 8 after reading, as in Create.
    EXPECT_EQ(back.Stride(), 8);
}

TEST(CDIB, ReadKeepsHeaderValuesAndWritesThemBack)
{
    BmpLayout s;
    s.width = 6;
    s.height = 4;
    // Differs from the default 2835, so seeing it afterwards proves the field was taken from the
    // file.
    s.xPels = 3780;
    CDIB dib;
    ASSERT_TRUE(ReadBytes(dib, MakeBmp(s)));
    EXPECT_EQ(dib.Width(), 6);
    EXPECT_EQ(dib.Height(), 4);
    EXPECT_EQ(dib.Stride(), 8);
    EXPECT_FALSE(dib.IsUnpadded());
    EXPECT_EQ(dib.GetBitmapInfo()->bmiHeader.biXPelsPerMeter, 3780);
    // With stride 8, index 9 is row 1, column 1 and matches file pixel byte 9, so memory rows are
    // laid out exactly as stored.
    EXPECT_EQ(dib.GetBits()[9], 7 * 9 + 1);
    const RGBQUAD q = dib.GetPalette()[10];
    // MakeBmp's palette formula for entry 10 gives blue 10, green 245, red 5.
    EXPECT_TRUE(q.rgbBlue == 10 && q.rgbGreen == 245 && q.rgbRed == 5);
    // Offset 38 is 14 + 24, where biXPelsPerMeter sits in the written info header.
    EXPECT_EQ(Get32(WriteBytes(dib), 38), 3780u);
}

TEST(CDIB, ReadsACoreHeaderFileWithThreeBytePalette)
{
    BmpLayout s;
    s.infoSize = 12;
    s.width = 4;
    s.height = 3;
    CDIB dib;
    ASSERT_TRUE(ReadBytes(dib, MakeBmp(s)));
    EXPECT_EQ(dib.Width(), 4);
    EXPECT_EQ(dib.Height(), 3);
    // A core-header file is held in memory with a 40-byte info header.
    EXPECT_EQ(dib.GetBitmapInfo()->bmiHeader.biSize, 40u);
    EXPECT_EQ(dib.GetBitmapInfo()->bmiHeader.biBitCount, 8);
    for (int i : {0, 1, 128, 255}) {
        const RGBQUAD q = dib.GetPalette()[i];
        EXPECT_TRUE(q.rgbBlue == i && q.rgbGreen == 255 - i && q.rgbRed == i / 2 && q.rgbReserved == 0) << i;
    }
    // With width 4 and stride 4, index 11 is the last pixel of the third row.
    EXPECT_EQ(dib.GetBits()[11], 7 * 11 + 1);
    // Written back in the program's own layout.
    const Bytes out = WriteBytes(dib);
    // Three rows of four bytes follow the full 1078-byte header and palette.
    EXPECT_EQ(out.size(), 1078u + 12u);
    EXPECT_EQ(Get32(out, 14), 40u);
}

TEST(CDIB, ShortPaletteLeavesTheOtherEntriesZeroAndKeepsItsCount)
{
    BmpLayout s;
    // Sixteen stored entries, so the pixel data starts at 54 + 16 * 4 = 118 rather than 1078.
    s.clrUsed = 16;
    s.paletteEntries = 16;
    CDIB dib;
    ASSERT_TRUE(ReadBytes(dib, MakeBmp(s)));
    EXPECT_EQ(dib.GetPalette()[15].rgbBlue, 15);
    for (int i = 16; i < 256; ++i) {
        const RGBQUAD q = dib.GetPalette()[i];
        ASSERT_TRUE(q.rgbBlue == 0 && q.rgbGreen == 0 && q.rgbRed == 0) << i;
    }
    const Bytes out = WriteBytes(dib);
    // Written back with a full 256-entry palette, so the offset returns to 1078 while biClrUsed
    // still holds 16.
    EXPECT_EQ(Get32(out, 10), 1078u);
    EXPECT_EQ(Get32(out, 46), 16u);  // biClrUsed
    // The default 3 by 2 image adds two rows of stride 4.
    EXPECT_EQ(out.size(), 1078u + 8u);
}

TEST(CDIB, ReadsAtTheStreamPositionGiven)
{
    BmpLayout s;
    const Bytes bmp = MakeBmp(s);
    // Five filler bytes precede the file; seeking past them checks that offsets are taken from
    // where reading starts, not from the stream's beginning.
    Bytes withPrefix(5, 0xAA);
    withPrefix.insert(withPrefix.end(), bmp.begin(), bmp.end());
    std::istringstream in(std::string(withPrefix.begin(), withPrefix.end()));
    in.seekg(5);
    CDIB dib;
    ASSERT_TRUE(dib.Read(in));
    EXPECT_EQ(dib.GetBits()[0], 1);
}

TEST(CDIB, RefusedFilesLeaveTheImageUnchanged)
{
    struct Case {
        const char* what;
        BmpLayout layout;
        int64_t truncateTo;  // -1: whole file
    };
    std::vector<Case> cases;
    // Each case starts from the default layout, applies its edit and records an optional
    // truncation length.
    auto add = [&](const char* what, auto edit, int64_t truncateTo = -1) {
        BmpLayout s;
        edit(s);
        cases.push_back({what, s, truncateTo});
    };
    add("BA magic", [](BmpLayout& s) { s.magic[1] = 'A'; });
    add("info header of 108 bytes", [](BmpLayout& s) { s.infoSize = 108; });
    add("24 bits per pixel", [](BmpLayout& s) { s.bitCount = 24; });
    add("4 bits per pixel", [](BmpLayout& s) { s.bitCount = 4; });
    add("run-length compressed", [](BmpLayout& s) { s.compression = 1; });
    add("300 palette entries", [](BmpLayout& s) {
        s.clrUsed = 300;
        s.paletteEntries = 300;
    });
    add("negative height", [](BmpLayout& s) { s.height = -2; });
    add("zero width", [](BmpLayout& s) { s.width = 0; });
    // The header claims rows of 60000 bytes times 30000 rows while the file holds only 16 pixel
    // bytes.
    add("header promises a huge image", [](BmpLayout& s) {
        s.width = 60000;
        s.height = 30000;
        s.pixelBytesOverride = 16;
    });
    // The default 3 by 2 image needs 8 pixel bytes; 7 leaves it one short.
    add("pixel area one byte short", [](BmpLayout& s) { s.pixelBytesOverride = 7; });
    // Truncation at 14 keeps only the file header, 154 cuts inside the palette, and 0 leaves
    // nothing.
    add("file header only", [](BmpLayout&) {}, 14);
    add("palette cut", [](BmpLayout&) {}, 54 + 100);
    add("empty file", [](BmpLayout&) {}, 0);

    for (const Case& c : cases) {
        CDIB dib;
        ASSERT_TRUE(dib.Create(5, 3));
        // Marks one pixel so a Read that replaced the image with a fresh one would be noticed.
        dib.GetBits()[2] = 99;
        const Bytes before = State(dib);
        Bytes file = MakeBmp(c.layout);
        if (c.truncateTo >= 0)
            file.resize(static_cast<std::size_t>(c.truncateTo));
        EXPECT_FALSE(ReadBytes(dib, file)) << c.what;
        EXPECT_EQ(State(dib), before) << c.what;
    }
}

TEST(CDIB, WriteReportsAFailingStream)
{
    CDIB dib;
    std::ostringstream out;
    // The stream is already failed before Write begins.
    out.setstate(std::ios::badbit);
    EXPECT_FALSE(dib.Write(out));
}

TEST(CDIB, WritesAndReadsFiles)
{
    orvane_test::TempDir dir;
    CDIB dib;
    ASSERT_TRUE(dib.Create(9, 2));
    dib.GetBits()[3] = 42;
    ASSERT_TRUE(dib.Write(dir / "a.bmp"));
    const std::string bytes = orvane_test::ReadFileBytes(dir / "a.bmp");
    // Width 9 rounds up to stride 12, with two rows.
    EXPECT_EQ(bytes.size(), 1078u + 12u * 2u);
    CDIB back;
    ASSERT_TRUE(back.Read(dir / "a.bmp"));
    EXPECT_EQ(back.GetBits()[3], 42);
    EXPECT_FALSE(back.Read(dir / "missing.bmp"));
    // Writing into a folder that does not exist is reported as a failure.
    EXPECT_FALSE(dib.Write(dir / "no-such-folder" / "a.bmp"));
}

TEST(CDIB, WritingOverALongerFileLeavesNoStaleTail)
{
    orvane_test::TempDir dir;
    const std::filesystem::path file = dir / "b.bmp";
    // Filling the target with 5000 bytes first shows Write truncates the file instead of
    // overwriting only its start.
    orvane_test::WriteFileBytes(file, std::string(5000, '\x7f'));
    CDIB dib;
    ASSERT_TRUE(dib.Create(5, 3));
    ASSERT_TRUE(dib.Write(file));
    const std::string bytes = orvane_test::ReadFileBytes(file);
    const std::vector<uint8_t> expected = dib.ToBmpBytes();
    EXPECT_EQ(bytes, std::string(expected.begin(), expected.end()));
    EXPECT_EQ(bytes.size(), 1078u + 8u * 3u);
}

TEST(BmpHeaders, ReadFieldsAndTestTheSignature)
{
    BmpLayout s;
    s.width = 300;
    const Bytes b = MakeBmp(s);
    std::istringstream in(std::string(b.begin(), b.end()));
    BITMAPFILEHEADER fh;
    // The file header helper consumes the first 14 bytes, and the info helper continues from
    // there.
    ASSERT_TRUE(Read_BMP_File_Header(in, &fh));
    EXPECT_TRUE(Is_BMP_File(&fh));
    EXPECT_EQ(fh.bfOffBits, 1078u);
    BITMAPINFOHEADER ih;
    ASSERT_TRUE(Read_DIB_Header(in, &ih));
    EXPECT_EQ(ih.biWidth, 300);
    EXPECT_EQ(ih.biBitCount, 8);
    EXPECT_EQ(ih.biXPelsPerMeter, 2835);
    fh.bfType = 0x4142;  // "BA"
    EXPECT_FALSE(Is_BMP_File(&fh));
    std::istringstream shortIn(std::string(10, 'x'));
    // Ten bytes are fewer than the 14 of a file header.
    EXPECT_FALSE(Read_BMP_File_Header(shortIn, &fh));
    std::istringstream shortInfo(std::string(39, 'x'));
    // 39 bytes are one short of a 40-byte info header.
    EXPECT_FALSE(Read_DIB_Header(shortInfo, &ih));
}

// The BMP file as a string is the file's bytes, padded rows and all, and
// the memory of a picture is its padded rows.
TEST(DibBytes, TheFileAsAStringAndThePicturesMemory)
{
    // Strides for these widths are 4, 8, 16 and 304, covering padded and unpadded rows.
    for (const int w : {1, 5, 16, 301}) {
        CDIB d;
        ASSERT_TRUE(d.Create(w, 3));
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < w; ++x)
                d.GetBits()[y * d.Stride() + x] = static_cast<uint8_t>(x * 7 + y);
        const std::vector<uint8_t> bytes = d.ToBmpBytes();
        EXPECT_EQ(d.ToBmpString(), std::string(bytes.begin(), bytes.end())) << w;
        // BmpFileBytes predicts the file size and Bytes predicts stride times height, without
        // creating an image.
        EXPECT_EQ(CDIB::BmpFileBytes(w, 3), bytes.size()) << w;
        EXPECT_EQ(CDIB::Bytes(w, 3), static_cast<unsigned long long>(d.Stride()) * 3) << w;
    }
    // 16384 squared is 268435456, computed as unsigned long long.
    EXPECT_EQ(CDIB::Bytes(16384, 16384), 16384ULL * 16384ULL);
    EXPECT_EQ(CDIB::Bytes(0, 5), 0u);
}

// Rows read in bands give the picture read at once; a stop before a band
// leaves the picture as it was and says it was a stop.
TEST(DibBytes, ABandedReadIsTheWholeReadAndAStopChangesNothing)
{
    CDIB src;
    ASSERT_TRUE(src.Create(5, 7));
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 5; ++x)
            src.GetBits()[y * src.Stride() + x] = static_cast<uint8_t>(9 * y + x);
    std::ostringstream file;
    ASSERT_TRUE(src.Write(file));
    std::vector<int> asked;
    CDIB banded;
    {
        std::istringstream in(file.str());
        // Starts true so the check below shows Read clears it on a finished read.
        bool stopped = true;
        // Bands of two rows: for 7 rows the callback is asked with 0, 2, 4 and 6 rows done, and
        // height 7 each time.
        ASSERT_TRUE(banded.Read(in, nullptr, 2, [&](int rows, int height) {
            asked.push_back(rows);
            EXPECT_EQ(height, 7);
            return true;
        }, &stopped));
        EXPECT_FALSE(stopped);
    }
    EXPECT_EQ(asked, (std::vector<int>{0, 2, 4, 6}));
    EXPECT_EQ(banded.ToBmpBytes(), src.ToBmpBytes());
    CDIB kept;
    ASSERT_TRUE(kept.Create(3, 3));
    const std::vector<uint8_t> before = kept.ToBmpBytes();
    std::istringstream in(file.str());
    bool stopped = false;
    // The callback refuses once four rows are done, so Read stops before the third band, returns
    // false, sets stopped and keeps the 3 by 3 image.
    EXPECT_FALSE(kept.Read(in, nullptr, 2, [](int rows, int) { return rows < 4; }, &stopped));
    EXPECT_TRUE(stopped);
    EXPECT_EQ(kept.ToBmpBytes(), before);
}
