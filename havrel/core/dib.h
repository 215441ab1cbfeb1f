#pragma once
// CDIB: the program's one image class, an 8-bit device-independent bitmap
// with a 256-entry palette set up grey. Windows render their data into the
// pixel rows (bottom row first, each row padded to the stride) and paint them
// with one of the draw operations; the exports write it as an 8-bit BMP file
// and the loaders read BMP files into it.
//
// The pixel buffer and the BMP reading and writing are plain C++; the draw
// operations paint with Qt and are defined in the window layer
// (havrel/core/ui/dib_draw.cpp), so only code that links havrel_core_ui may
// call them.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "havrel/core/file_util.h"

class QPainter;

// The headers of a BMP file, held field by field (never read or written as
// memory images: every field is serialised little-endian on its own).
struct BITMAPFILEHEADER {
    uint16_t bfType = 0;
    uint32_t bfSize = 0;
    uint16_t bfReserved1 = 0;
    uint16_t bfReserved2 = 0;
    uint32_t bfOffBits = 0;
};

struct BITMAPINFOHEADER {
    uint32_t biSize = 0;
    int32_t biWidth = 0;
    int32_t biHeight = 0;
    uint16_t biPlanes = 0;
    uint16_t biBitCount = 0;
    uint32_t biCompression = 0;
    uint32_t biSizeImage = 0;
    int32_t biXPelsPerMeter = 0;
    int32_t biYPelsPerMeter = 0;
    uint32_t biClrUsed = 0;
    uint32_t biClrImportant = 0;
};

struct RGBQUAD {
    uint8_t rgbBlue = 0;
    uint8_t rgbGreen = 0;
    uint8_t rgbRed = 0;
    uint8_t rgbReserved = 0;
};

// The info block of every image: the header and always 256 palette entries.
struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[256];
};

constexpr uint16_t kBmpSignature = 0x4D42;  // "BM"
constexpr uint32_t kBmpFileHeaderSize = 14;
constexpr uint32_t kBmpInfoHeaderSize = 40;
constexpr uint32_t kBmpCoreHeaderSize = 12;
// Where an 8-bit BMP written by the program keeps its pixels: the two headers
// and 256 palette entries come first.
constexpr uint32_t kBmpPixelOffset = kBmpFileHeaderSize + kBmpInfoHeaderSize + 256 * 4;

class CDIB {
public:
    // A 16 x 16 black image.
    CDIB();

    // A black width x height image with the grey palette (entry i = i, i, i).
    // A size below 1 or an image whose buffer cannot be had is refused
    // (false) and the image stays as it was.
    bool Create(int width, int height);
    // The same, the rows' buffer made (zeroed) `bandRows` rows at a time:
    // before each band `before(rowsMade)` is asked and a false stops it (the
    // image then stays as it was, false returned). For pictures large enough
    // that making their buffer is felt.
    bool Create(int width, int height, int bandRows, const std::function<bool(int rowsMade)>& before);

    // Reads an 8-bit BMP from `file`, positioned at the start of the bitmap.
    // On any fault (not "BM", a header other than 40 or 12 bytes, a bit count
    // other than 8, compressed rows, more than 256 palette entries, a size
    // below 1, a short file) returns false and leaves the image as it was;
    // `outOfMemory` (when given) tells whether the rows' buffer could not be had.
    bool Read(std::istream& file, bool* outOfMemory = nullptr);
    bool Read(const std::filesystem::path& path);
    // The same, the rows read `bandRows` at a time: before each band
    // `before(rowsRead, height)` is asked and a false stops the read (the
    // image stays as it was, false returned; `stopped`, when given, says so).
    // For pictures large enough that reading them is felt.
    bool Read(std::istream& file, bool* outOfMemory, int bandRows,
              const std::function<bool(int rowsRead, int height)>& before, bool* stopped = nullptr);

    // Writes the image as an 8-bit BMP: file header, the 1064-byte info block
    // (256 palette entries), then the rows at offset 1078. False when the
    // stream fails; what was written stays.
    bool Write(std::ostream& file) const;
    // The file is replaced as a whole or not at all (WriteFileAtomically,
    // which says why it failed).
    bool Write(const std::filesystem::path& path, AtomicWriteFailure* failure = nullptr, int* error = nullptr) const;

    // Draw family (window layer). Each returns the number of source rows
    // drawn, 0 when nothing could be drawn. Rows are shown top row first.
    // Copy at (x, y), natural size.
    int Draw(QPainter* dc, int x, int y) const;
    // Stretched into (x, y, w, h), nearest-pixel sampling; copy, OR and AND.
    int DrawStretched(QPainter* dc, int x, int y, int w, int h) const;
    int DrawStretchedPaint(QPainter* dc, int x, int y, int w, int h) const;
    int DrawStretchedAnd(QPainter* dc, int x, int y, int w, int h) const;
    // A source rectangle stretched into a destination rectangle. The source
    // rectangle is measured, as in the stored rows, from the picture's
    // lower-left corner: ySrc = 0 is the bottom row.
    int DrawRegion(QPainter* dc, int xDest, int yDest, int wDest, int hDest, int xSrc, int ySrc, int wSrc,
                   int hSrc) const;

    BITMAPINFO* GetBitmapInfo() { return &info_; }
    const BITMAPINFO* GetBitmapInfo() const { return &info_; }
    // The pixel rows, bottom row first, Stride() bytes each.
    uint8_t* GetBits() { return bits_.data(); }
    const uint8_t* GetBits() const { return bits_.data(); }
    // The 256 palette entries; windows may rewrite them to show marks.
    RGBQUAD* GetPalette() { return info_.bmiColors; }
    const RGBQUAD* GetPalette() const { return info_.bmiColors; }

    // (biWidth + 3) AND NOT 3: the row length in the file.
    int StorageWidth() const;
    int Width() const { return info_.bmiHeader.biWidth; }
    int Height() const { return info_.bmiHeader.biHeight; }
    // The row stride in bytes and whether it equals the width.
    int Stride() const { return stride_; }
    bool IsUnpadded() const { return unpadded_ != 0; }

    // The image as the bytes of an 8-bit BMP file.
    std::vector<uint8_t> ToBmpBytes() const;
    // The same bytes as a string, made at once (no second copy on the way to
    // a file writer).
    std::string ToBmpString() const;
    // The memory a picture of width x height takes (its padded rows) and a
    // BMP file of it.
    static unsigned long long Bytes(long long width, long long height);
    static unsigned long long BmpFileBytes(long long width, long long height);

private:
    BITMAPINFO info_;
    std::vector<uint8_t> bits_;
    int stride_ = 0;
    int unpadded_ = 0;
};

// The bytes of an 8-bit BMP file with the grey palette of `height` rows of
// `width` pixels, bottom row first, taken from `rows` (row r at r x
// rowLength): made at once from those rows, without an image between.
// Empty for a size below 1.
std::string GreyBmpString(int width, int height, const uint8_t* rows, std::size_t rowLength);

// The application's grey palette as colour-table entries: i = (i, i, i, 0).
void FillGreyPalette(RGBQUAD* palette);

// True when the header's signature is "BM".
bool Is_BMP_File(const BITMAPFILEHEADER* header);
// Reads the 14-byte file header; true when all 14 bytes were there.
bool Read_BMP_File_Header(std::istream& file, BITMAPFILEHEADER* header);
// Reads the 40-byte info header; true when all 40 bytes were there.
bool Read_DIB_Header(std::istream& file, BITMAPINFOHEADER* header);
