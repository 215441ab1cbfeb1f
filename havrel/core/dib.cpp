/*
 * Holds an 8-bit bottom-up bitmap in CDIB and moves it to and from BMP bytes. Every header field
 * is read or written little-endian on its own through the Get and Put helpers. BmpHead builds the
 * file header, the info header and all 256 palette entries, and ToBmpBytes, ToBmpString, Write and
 * GreyBmpString each put that block before the rows. Create and the banded Read first build a new
 * buffer in a local vector. They replace info_, bits_, stride_ and unpadded_ only after every step
 * has worked, so any failure leaves the image as it was.
 */
#include "havrel/core/dib.h"

#include <algorithm>
#include <climits>
#include <fstream>
#include <istream>
#include <new>
#include <ostream>
#include <string>
#include <utility>

#include "havrel/core/file_util.h"
#include "havrel/core/palette.h"

namespace {

// Little-endian fields, one at a time.
void Put16(std::vector<uint8_t>& out, uint16_t v)
{
    // Low byte first: 0x4D42 goes out as 0x42 then 0x4D.
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// A short read is a failure even when some bytes arrived, because gcount is compared with the full
// count.
bool ReadBytes(std::istream& file, uint8_t* out, std::size_t n)
{
    file.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(n));
    return static_cast<std::size_t>(file.gcount()) == n;
}

// Rounds up to a multiple of 4 by adding 3 and clearing the low two bits: width 5 gives 8, 8 stays
// 8, 1 gives 4.
int64_t StrideOf(int64_t width) { return (width + 3) & ~int64_t{3}; }

// Writes the 40 bytes in on-disk order; the casts of the signed fields keep their two's-complement
// bits.
void PutInfoHeader(std::vector<uint8_t>& out, const BITMAPINFOHEADER& h)
{
    Put32(out, h.biSize);
    Put32(out, static_cast<uint32_t>(h.biWidth));
    Put32(out, static_cast<uint32_t>(h.biHeight));
    Put16(out, h.biPlanes);
    Put16(out, h.biBitCount);
    Put32(out, h.biCompression);
    Put32(out, h.biSizeImage);
    Put32(out, static_cast<uint32_t>(h.biXPelsPerMeter));
    Put32(out, static_cast<uint32_t>(h.biYPelsPerMeter));
    Put32(out, h.biClrUsed);
    Put32(out, h.biClrImportant);
}

} // namespace

void FillGreyPalette(RGBQUAD* palette)
{
    // The application's grey palette, in the order of a bitmap's colour table.
    const GreyPaletteTable& grey = GreyPalette();
    // Writes kGreyPaletteSize entries, so the caller's array must hold that many; the colour table
    // wants blue first, so the entry's fields are reordered.
    for (int i = 0; i < kGreyPaletteSize; ++i) {
        const PaletteEntry& e = grey[static_cast<std::size_t>(i)];
        palette[i] = RGBQUAD{e.peBlue, e.peGreen, e.peRed, 0};
    }
}

namespace {

// The header and palette of an 8-bit grey bitmap of width x height, bottom-up.
BITMAPINFO GreyBitmapInfo(int width, int height)
{
    // Zero-initialised, so compression, biSizeImage and biClrUsed are 0; Read takes a biClrUsed of
    // 0 as 256 entries. A positive height marks the rows as bottom-up.
    BITMAPINFO info{};
    info.bmiHeader.biSize = kBmpInfoHeaderSize;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 8;
    FillGreyPalette(info.bmiColors);
    return info;
}

} // namespace

// A null header is not a BMP.
bool Is_BMP_File(const BITMAPFILEHEADER* header) { return header && header->bfType == kBmpSignature; }

// The header is written only after all 14 bytes arrived; on a short read it is left untouched.
bool Read_BMP_File_Header(std::istream& file, BITMAPFILEHEADER* header)
{
    uint8_t b[kBmpFileHeaderSize];
    if (!ReadBytes(file, b, sizeof b))
        return false;
    header->bfType = Get16(b);
    header->bfSize = Get32(b + 2);
    header->bfReserved1 = Get16(b + 6);
    header->bfReserved2 = Get16(b + 8);
    header->bfOffBits = Get32(b + 10);
    return true;
}

// Always consumes 40 bytes, even when the file holds a 12-byte core header; Read seeks back in
// that case.
bool Read_DIB_Header(std::istream& file, BITMAPINFOHEADER* header)
{
    uint8_t b[kBmpInfoHeaderSize];
    if (!ReadBytes(file, b, sizeof b))
        return false;
    header->biSize = Get32(b);
    header->biWidth = static_cast<int32_t>(Get32(b + 4));
    header->biHeight = static_cast<int32_t>(Get32(b + 8));
    header->biPlanes = Get16(b + 12);
    header->biBitCount = Get16(b + 14);
    header->biCompression = Get32(b + 16);
    header->biSizeImage = Get32(b + 20);
    header->biXPelsPerMeter = static_cast<int32_t>(Get32(b + 24));
    header->biYPelsPerMeter = static_cast<int32_t>(Get32(b + 28));
    header->biClrUsed = Get32(b + 32);
    header->biClrImportant = Get32(b + 36);
    return true;
}

CDIB::CDIB()
{
    // info_ is zeroed first so it is defined even if Create refuses.
    info_ = BITMAPINFO{};
    Create(16, 16);
}

// One band covering the whole height, with a callback that never stops it.
bool CDIB::Create(int width, int height) { return Create(width, height, height, [](int) { return true; }); }

bool CDIB::Create(int width, int height, int bandRows, const std::function<bool(int)>& before)
{
    if (width < 1 || height < 1)
        return false;
    // Computed in 64 bits so the INT_MAX check cannot overflow: width 5, height 3 gives stride 8
    // and 24 bytes.
    const int64_t stride = StrideOf(width);
    if (stride * height > INT_MAX)
        return false;
    std::vector<uint8_t> bits;
    try {
        // The full size is reserved once, so the resizes below stay within it and do not
        // reallocate; a bad_alloc here is the refusal.
        bits.reserve(static_cast<std::size_t>(stride * height));
        // A bandRows below 1 counts as 1.
        const int band = std::max(1, bandRows);
        // Height 10, band 4: before(0), before(4), before(8), and the buffer grows to 4, 8, then
        // min(10, 12) = 10 rows of zeros.
        for (int made = 0; made < height; made += band) {
            if (before && !before(made))
                return false;
            bits.resize(static_cast<std::size_t>(stride * std::min(height, made + band)), 0);
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    info_ = GreyBitmapInfo(width, height);
    bits_ = std::move(bits);
    stride_ = static_cast<int>(stride);
    // 1 only when the width is already a multiple of 4.
    unpadded_ = (stride_ == width) ? 1 : 0;
    return true;
}

// Recomputed from the header width; equals stride_ after Create or Read.
int CDIB::StorageWidth() const { return static_cast<int>(StrideOf(info_.bmiHeader.biWidth)); }

bool CDIB::Read(std::istream& file, bool* outOfMemory)
{
    // A band of INT_MAX with no callback reads all rows in one go.
    return Read(file, outOfMemory, INT_MAX, {});
}

bool CDIB::Read(std::istream& file, bool* outOfMemory, int bandRows,
                const std::function<bool(int rowsRead, int height)>& before, bool* stopped)
{
    if (outOfMemory)
        *outOfMemory = false;
    if (stopped)
        *stopped = false;
    // The stream's length from the current position is measured before any header is trusted. A
    // stream that cannot report its position fails here.
    const std::streamoff p = file.tellg();
    if (p < 0)
        return false;
    file.seekg(0, std::ios::end);
    const std::streamoff end = file.tellg();
    file.seekg(p);
    if (!file || end < p)
        return false;

    BITMAPFILEHEADER fileHeader;
    if (!Read_BMP_File_Header(file, &fileHeader) || !Is_BMP_File(&fileHeader))
        return false;
    BITMAPINFOHEADER header;
    if (!Read_DIB_Header(file, &header))
        return false;

    // A 12-byte core header: 16-bit sizes and 3-byte palette entries.
    bool tripleEntries = false;
    // A core header: the 40-byte read went past it, so the stream goes back to just after the file
    // header. The sizes are taken as unsigned 16-bit, and the header is rebuilt in the 40-byte
    // form, with compression 0 and 256 colours, so writing it back gives a 40-byte header.
    if (header.biSize == kBmpCoreHeaderSize) {
        file.seekg(p + kBmpFileHeaderSize);
        uint8_t b[kBmpCoreHeaderSize];
        if (!ReadBytes(file, b, sizeof b))
            return false;
        header = BITMAPINFOHEADER{};
        header.biSize = kBmpInfoHeaderSize;
        header.biWidth = Get16(b + 4);
        header.biHeight = Get16(b + 6);
        header.biPlanes = Get16(b + 8);
        header.biBitCount = Get16(b + 10);
        tripleEntries = true;
    } else if (header.biSize != kBmpInfoHeaderSize) {
        return false;
    }

    // One byte per pixel and plain rows only: any other layout would leave a
    // header that does not describe the rows.
    if (header.biBitCount != 8 || header.biCompression != 0)
        return false;
    // A negative height, which marks top-down rows, is refused here.
    if (header.biWidth < 1 || header.biHeight < 1)
        return false;
    // A biClrUsed of 0 means 256 entries. With 16, only 16 are read and the rest stay zero
    // (black).
    uint32_t colours = 256;
    if (header.biClrUsed != 0)
        colours = header.biClrUsed;
    if (colours > 256)
        return false;

    BITMAPINFO info{};
    info.bmiHeader = header;
    // The palette is read straight after the header, not from bfOffBits.
    for (uint32_t i = 0; i < colours; ++i) {
        uint8_t e[4] = {0, 0, 0, 0};
        if (!ReadBytes(file, e, tripleEntries ? 3 : 4))
            return false;
        info.bmiColors[i] = RGBQUAD{e[0], e[1], e[2], tripleEntries ? uint8_t{0} : e[3]};
    }

    const int64_t stride = StrideOf(header.biWidth);
    // Width 10, height 3 gives stride 12 and size 36; bfOffBits plus 36 bytes must fit before the
    // end. bfOffBits is widened to 64 bits so the sum cannot wrap.
    const int64_t size = stride * header.biHeight;
    // Refuse a header that promises more rows than the file holds before
    // anything is allocated for them.
    if (size > INT_MAX || p + static_cast<int64_t>(fileHeader.bfOffBits) + size > end)
        return false;
    std::vector<uint8_t> bits;
    try {
        // Only this allocation can report outOfMemory; the resizes below stay within the reserved
        // capacity.
        bits.reserve(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        if (outOfMemory)
            *outOfMemory = true;
        return false;
    }
    // The rows are taken from bfOffBits counted from the bitmap's start, whatever lies between the
    // palette and that offset.
    file.seekg(p + static_cast<std::streamoff>(fileHeader.bfOffBits));
    if (!file)
        return false;
    // The rows band by band, the buffer growing with them (its memory was
    // had above: growing within it allocates nothing).
    const int height = static_cast<int>(header.biHeight);
    const int band = std::max(1, bandRows);
    for (int rows = 0; rows < height; rows += band) {
        // before receives the rows read so far and the height; a refusal sets stopped and leaves
        // the image unchanged.
        if (before && !before(rows, height)) {
            if (stopped)
                *stopped = true;
            return false;
        }
        const std::size_t from = bits.size();
        // The sum is done in 64 bits because band may be INT_MAX. Each pass reads only the newly
        // added bytes.
        bits.resize(static_cast<std::size_t>(stride * std::min<int64_t>(height, static_cast<int64_t>(rows) + band)));
        if (!ReadBytes(file, bits.data() + from, bits.size() - from))
            return false;
    }

    // Committed only after every row was read.
    info_ = info;
    bits_ = std::move(bits);
    stride_ = static_cast<int>(stride);
    unpadded_ = (stride_ == header.biWidth) ? 1 : 0;
    return true;
}

bool CDIB::Read(const std::filesystem::path& path)
{
    // A pipe or a device is never opened: it could block or never end.
    if (!IsRegularFile(path))
        return false;
    // Uses the stream overload's default: no outOfMemory report.
    std::ifstream in(path, std::ios::binary);
    return in && Read(in);
}

namespace {

// The file header, the info header and the palette of a BMP file whose
// pixels (`pixelBytes` of them) follow at kBmpPixelOffset.
std::vector<uint8_t> BmpHead(const BITMAPINFO& info, uint32_t pixelBytes, std::size_t reserve)
{
    // The reserve size lets ToBmpBytes get room for the pixels in the same allocation.
    std::vector<uint8_t> out;
    out.reserve(reserve);
    Put16(out, kBmpSignature);
    // bfSize is the whole file: 24 pixel bytes give 1102.
    Put32(out, pixelBytes + kBmpPixelOffset);
    Put16(out, 0);
    Put16(out, 0);
    Put32(out, kBmpPixelOffset);
    PutInfoHeader(out, info.bmiHeader);
    // All 256 entries are written whatever biClrUsed says, so the pixels always start at
    // kBmpPixelOffset.
    for (const RGBQUAD& q : info.bmiColors) {
        out.push_back(q.rgbBlue);
        out.push_back(q.rgbGreen);
        out.push_back(q.rgbRed);
        out.push_back(q.rgbReserved);
    }
    return out;
}

} // namespace

std::vector<uint8_t> CDIB::ToBmpBytes() const
{
    // A 5 x 3 image gives 8 x 3 = 24 bytes. bits_ holds exactly stride x height after Create or
    // Read, so the copy below stays inside it.
    const uint32_t pixelBytes = static_cast<uint32_t>(StorageWidth()) * static_cast<uint32_t>(Height());
    std::vector<uint8_t> out = BmpHead(info_, pixelBytes, kBmpPixelOffset + pixelBytes);
    out.insert(out.end(), bits_.begin(), bits_.begin() + pixelBytes);
    return out;
}

std::string CDIB::ToBmpString() const
{
    // The file's header and palette as ToBmpBytes makes them, then the rows.
    const uint32_t pixelBytes = static_cast<uint32_t>(StorageWidth()) * static_cast<uint32_t>(Height());
    const std::vector<uint8_t> header = BmpHead(info_, pixelBytes, kBmpPixelOffset);
    std::string out;
    out.reserve(header.size() + pixelBytes);
    out.append(reinterpret_cast<const char*>(header.data()), header.size());
    out.append(reinterpret_cast<const char*>(bits_.data()), pixelBytes);
    return out;
}

// The size check mirrors the one in Create. A rowLength below the width is refused because each
// row must supply width pixels.
std::string GreyBmpString(int width, int height, const uint8_t* rows, std::size_t rowLength)
{
    if (width < 1 || height < 1 || !rows || rowLength < static_cast<std::size_t>(width) ||
        StrideOf(width) * height > INT_MAX)
        return {};
    const BITMAPINFO info = GreyBitmapInfo(width, height);
    const std::size_t stride = static_cast<std::size_t>(StrideOf(width));
    const uint32_t pixelBytes = static_cast<uint32_t>(stride * static_cast<std::size_t>(height));
    const std::vector<uint8_t> header = BmpHead(info, pixelBytes, kBmpPixelOffset);
    std::string out;
    out.reserve(header.size() + pixelBytes);
    out.append(reinterpret_cast<const char*>(header.data()), header.size());
    // When the caller's rows already have the padded length, they are copied in one append,
    // padding bytes and all.
    if (rowLength == stride) {
        out.append(reinterpret_cast<const char*>(rows), pixelBytes);
        return out;
    }
    // Otherwise each row gives its width bytes followed by zeros: width 5 with rowLength 5 gives 5
    // bytes and 3 zeros per row.
    for (int r = 0; r < height; ++r) {
        out.append(reinterpret_cast<const char*>(rows) + static_cast<std::size_t>(r) * rowLength,
                   static_cast<std::size_t>(width));
        out.append(stride - static_cast<std::size_t>(width), '\0');
    }
    return out;
}

unsigned long long CDIB::Bytes(long long width, long long height)
{
    if (width < 1 || height < 1)
        return 0;
    // Not limited to INT_MAX, unlike Create: 5 x 3 gives 24.
    return static_cast<unsigned long long>(StrideOf(width)) * static_cast<unsigned long long>(height);
}

unsigned long long CDIB::BmpFileBytes(long long width, long long height)
{
    // A size below 1 gives 0 from Bytes, so this returns just the 1078-byte head.
    return Bytes(width, height) + kBmpPixelOffset;
}

bool CDIB::Write(std::ostream& file) const
{
    const uint32_t pixelBytes = static_cast<uint32_t>(StorageWidth()) * static_cast<uint32_t>(Height());
    const std::vector<uint8_t> head = BmpHead(info_, pixelBytes, kBmpPixelOffset);
    // File header, info block, pixels (straight from the rows): each part is
    // checked as it goes out.
    const std::pair<const uint8_t*, std::size_t> parts[] = {{head.data(), kBmpFileHeaderSize},
                                                            {head.data() + kBmpFileHeaderSize,
                                                             kBmpInfoHeaderSize + 256 * 4},
                                                            {bits_.data(), pixelBytes}};
    for (const auto& [at, n] : parts) {
        file.write(reinterpret_cast<const char*>(at), static_cast<std::streamsize>(n));
        if (!file)
            return false;
    }
    // A failing flush is reported through the stream state returned below.
    file.flush();
    return static_cast<bool>(file);
}

bool CDIB::Write(const std::filesystem::path& path, AtomicWriteFailure* failure, int* error) const
{
    // The whole file is built as one string first, and WriteFileAtomically's failure kind and
    // error code are passed through.
    return WriteFileAtomically(path, ToBmpString(), failure, error);
}
