#pragma once
// Reading an external image for an imported-image window: an 8-bit grey BMP,
// or a one-channel 8- or 16-bit TIFF stretched to 0..255.

#include <cstdint>
#include <iosfwd>
#include <string>

#include "havrel/core/run_control.h"

class CDIB;

inline constexpr const char* kImportTooManyWindows = "Too Many Window !";
inline constexpr const char* kImportFormatMessage = "Not support image format";
inline constexpr const char* kImportOpenMessage = "Can't open the File....";
inline constexpr const char* kImportHeaderMessage = "Failed to load header....";
inline constexpr const char* kImportFileTypeMessage = "Illegal File Type.";
inline constexpr const char* kImportBmpDepthMessage = "Support 8bit BMP Only";
inline constexpr const char* kImportTiffChannelsMessage = "Support 8bit TiFF Only";
inline constexpr const char* kImportLoadMessage = "Failed to load image file....";
inline constexpr const char* kImportFilter = "Image File|*.TIF;*.BMP||";
inline constexpr const char* kImportMemoryMessage = "Not enough memory for the image.";

// The largest side, in pixels, of an imported picture (BMP and TIFF).
inline constexpr int kMaxImportSide = 16384;

// "The image is too large (W x H pixels): ..." for a picture beyond the side
// limit, told before anything is decoded.
std::string ImportTooLargeMessage(long long width, long long height);
// Why a TIFF of the given samples is not read: which sample formats are.
std::string ImportSampleFormatMessage(int bitsPerSample, int sampleFormat);

// What the first image directory of a TIFF says, read without decoding
// anything. Tags the file does not have keep the TIFF defaults.
struct TiffHeader {
    uint64_t width = 0, height = 0;
    int samplesPerPixel = 1;
    int bitsPerSample = 1;
    int sampleFormat = 1; // 1 unsigned, 2 signed, 3 float
    int photometric = -1; // -1 when not given
    uint64_t tileWidth = 0, tileLength = 0; // 0 when not tiled
};
// Reads the header and the first directory (classic and big TIFF); false
// for what is no TIFF or is cut short.
bool ReadTiffHeader(std::istream& in, TiffHeader& header);

enum class ImportReader { None, Bmp, Tiff };
// By the extension (without the dot), compared exactly: "TIF", "Tif", "tif"
// or "BMP", "bmp"; anything else None.
ImportReader ImportReaderFor(const std::string& extension);

// The size of the picture in `path` and the bytes of one of its samples as
// decoded (0 for a BMP, read straight into the picture), from its header
// alone, without a word: false when the extension is not one the import
// reads, the header cannot be read, or it describes a picture the readers
// refuse (the import then says why).
struct ImportSize {
    long long width = 0, height = 0;
    int sampleBytes = 0;
};
bool PeekImportSize(const std::string& path, ImportSize& size);
// A picture whose reading is felt (more than 8192 x 8192 pixels): the
// import reads it in a run with its progress, which the user may stop.
bool ImportTakesLong(long long width, long long height);

// Reads `path` into `image` by its extension. On any fault the message goes
// to the message sink, false is returned and `image` is unchanged. Only a
// regular file is opened (a named pipe is refused, never waited on); the
// size and the kind of the picture are checked from its header before any
// pixel is read; a grey TIFF is read with unsigned 8- or 16-bit samples.
// `control` (may be null) is the run's: a BMP's rows are read and a TIFF's
// samples stretched in bands of kImportBandPixels with a check point before
// each and the bar over them, and a TIFF is decoded on a thread of its own
// while the calling thread keeps to the run's check points; stopped there,
// false with nothing said (see `control`) and `image` unchanged.
inline constexpr long long kImportBandPixels = 1LL << 24;
bool ReadImportImage(const std::string& path, CDIB& image, RunControl* control = nullptr);
bool ReadImportBmp(const std::string& path, CDIB& image, RunControl* control = nullptr);
bool ReadImportTiff(const std::string& path, CDIB& image, RunControl* control = nullptr);
