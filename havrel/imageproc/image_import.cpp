#include "havrel/imageproc/image_import.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <future>
#include <istream>
#include <memory>
#include <new>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <opencv2/imgcodecs.hpp>

#include "havrel/core/dib.h"
#include "havrel/core/file_util.h"
#include "havrel/core/message_sink.h"

namespace {

// A reader of the header's integers in the file's byte order.
struct TiffStream {
    std::istream& in;
    bool little = true;

    bool Bytes(uint64_t at, uint8_t* out, int n)
    {
        in.clear();
        in.seekg(static_cast<std::streamoff>(at));
        return in && in.read(reinterpret_cast<char*>(out), n) && in.gcount() == n;
    }
    uint64_t Value(const uint8_t* b, int n) const
    {
        uint64_t v = 0;
        for (int i = 0; i < n; ++i)
            v |= static_cast<uint64_t>(b[little ? i : n - 1 - i]) << (8 * i);
        return v;
    }
};

// The bytes of one value of a field type, or 0 for a type not used here.
int TiffTypeBytes(unsigned type)
{
    switch (type) {
    case 1: // BYTE
    case 6: // SBYTE
        return 1;
    case 3: // SHORT
    case 8: // SSHORT
        return 2;
    case 4: // LONG
    case 9: // SLONG
        return 4;
    case 16: // LONG8
        return 8;
    default:
        return 0;
    }
}

// Directory entries looked at, at most: the tags that matter come first in
// every TIFF (entries are sorted by tag).
constexpr uint64_t kMaxTiffEntries = 4096;

} // namespace

namespace {

// A name that names nothing: "Can't open the File....", as before.
bool IsMissing(const std::string& path)
{
    std::error_code ec;
    return !std::filesystem::exists(path, ec);
}

} // namespace

std::string ImportTooLargeMessage(long long width, long long height)
{
    return "The image is too large (" + std::to_string(width) + " x " + std::to_string(height) +
           " pixels): images of at most " + std::to_string(kMaxImportSide) + " pixels on a side are read.";
}

std::string ImportSampleFormatMessage(int bitsPerSample, int sampleFormat)
{
    const char* kind = sampleFormat == 2 ? "signed integer" : sampleFormat == 3 ? "floating-point" : "unsigned integer";
    return "This TIFF has " + std::to_string(bitsPerSample) + "-bit " + kind +
           " samples: grey TIFF images with 8-bit or 16-bit unsigned integer samples are read.";
}

bool ReadTiffHeader(std::istream& in, TiffHeader& header)
{
    TiffStream t{in};
    uint8_t head[16];
    if (!t.Bytes(0, head, 8))
        return false;
    if (head[0] == 'I' && head[1] == 'I')
        t.little = true;
    else if (head[0] == 'M' && head[1] == 'M')
        t.little = false;
    else
        return false;
    const uint64_t version = t.Value(head + 2, 2);
    bool big = false;
    uint64_t ifd = 0;
    if (version == 42) {
        ifd = t.Value(head + 4, 4);
    } else if (version == 43) {
        if (!t.Bytes(0, head, 16) || t.Value(head + 4, 2) != 8)
            return false;
        big = true;
        ifd = t.Value(head + 8, 8);
    } else {
        return false;
    }
    if (ifd < 8)
        return false;
    uint8_t countBytes[8];
    if (!t.Bytes(ifd, countBytes, big ? 8 : 2))
        return false;
    const uint64_t entries = std::min<uint64_t>(t.Value(countBytes, big ? 8 : 2), kMaxTiffEntries);
    const int entrySize = big ? 20 : 12;
    const int inlineSize = big ? 8 : 4;
    TiffHeader h;
    bool hasWidth = false, hasHeight = false;
    for (uint64_t e = 0; e < entries; ++e) {
        uint8_t b[20];
        if (!t.Bytes(ifd + (big ? 8 : 2) + e * static_cast<uint64_t>(entrySize), b, entrySize))
            return false;
        const unsigned tag = static_cast<unsigned>(t.Value(b, 2));
        if (tag != 256 && tag != 257 && tag != 258 && tag != 262 && tag != 277 && tag != 322 && tag != 323 &&
            tag != 339)
            continue;
        const int size = TiffTypeBytes(static_cast<unsigned>(t.Value(b + 2, 2)));
        const uint64_t count = t.Value(b + 4, big ? 8 : 4);
        const uint8_t* field = b + (big ? 12 : 8);
        if (size == 0 || count == 0)
            return false;
        // The first value: in the entry when all values fit, else at the offset.
        uint8_t first[8];
        if (count * static_cast<uint64_t>(size) <= static_cast<uint64_t>(inlineSize)) {
            std::copy(field, field + size, first);
        } else if (!t.Bytes(t.Value(field, inlineSize), first, size)) {
            return false;
        }
        const uint64_t v = t.Value(first, size);
        switch (tag) {
        case 256:
            h.width = v;
            hasWidth = true;
            break;
        case 257:
            h.height = v;
            hasHeight = true;
            break;
        case 258:
            h.bitsPerSample = static_cast<int>(std::min<uint64_t>(v, 1024));
            break;
        case 262:
            h.photometric = static_cast<int>(std::min<uint64_t>(v, 1024));
            break;
        case 277:
            h.samplesPerPixel = static_cast<int>(std::min<uint64_t>(v, 1024));
            break;
        case 322:
            h.tileWidth = v;
            break;
        case 323:
            h.tileLength = v;
            break;
        case 339:
            h.sampleFormat = static_cast<int>(std::min<uint64_t>(v, 1024));
            break;
        }
    }
    if (!hasWidth || !hasHeight)
        return false;
    header = h;
    return true;
}

ImportReader ImportReaderFor(const std::string& extension)
{
    if (extension == "TIF" || extension == "Tif" || extension == "tif")
        return ImportReader::Tiff;
    if (extension == "BMP" || extension == "bmp")
        return ImportReader::Bmp;
    return ImportReader::None;
}

bool PeekImportSize(const std::string& path, ImportSize& size)
{
    std::string ext = std::filesystem::path(path).extension().string();
    if (!ext.empty() && ext[0] == '.')
        ext.erase(0, 1);
    const ImportReader reader = ImportReaderFor(ext);
    if (reader == ImportReader::None || !IsRegularFile(path))
        return false;
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    // Only a picture the readers take, within the side limit: whatever else
    // the reader tells of itself.
    const auto inLimit = [](uint64_t w, uint64_t h) {
        return w >= 1 && h >= 1 && w <= static_cast<uint64_t>(kMaxImportSide) &&
               h <= static_cast<uint64_t>(kMaxImportSide);
    };
    if (reader == ImportReader::Tiff) {
        TiffHeader header;
        if (!ReadTiffHeader(file, header) || header.samplesPerPixel > 1 || header.photometric == 2 ||
            header.photometric == 3 || header.sampleFormat != 1 || header.bitsPerSample > 16 ||
            !inLimit(header.width, header.height) || header.tileWidth > static_cast<uint64_t>(kMaxImportSide) ||
            header.tileLength > static_cast<uint64_t>(kMaxImportSide))
            return false;
        size.width = static_cast<long long>(header.width);
        size.height = static_cast<long long>(header.height);
        size.sampleBytes = header.bitsPerSample > 8 ? 2 : 1;
        return true;
    }
    BITMAPFILEHEADER fh{};
    BITMAPINFOHEADER ih{};
    if (!Read_BMP_File_Header(file, &fh) || !Is_BMP_File(&fh) || !Read_DIB_Header(file, &ih) || ih.biBitCount != 8)
        return false;
    const long long w = ih.biWidth, h = ih.biHeight < 0 ? -static_cast<long long>(ih.biHeight) : ih.biHeight;
    if (w < 1 || !inLimit(static_cast<uint64_t>(w), static_cast<uint64_t>(h)))
        return false;
    size.width = w;
    size.height = h;
    size.sampleBytes = 0;
    return true;
}

bool ImportTakesLong(long long width, long long height)
{
    return width > 0 && height > 0 && width * height > 8192LL * 8192LL;
}

bool ReadImportImage(const std::string& path, CDIB& image, RunControl* control)
{
    // A picture saved with its side text by a save that was stopped is read
    // as the set was before that save.
    RepairInterruptedSaves(std::filesystem::path(path).parent_path());
    std::string ext = std::filesystem::path(path).extension().string();
    if (!ext.empty() && ext[0] == '.')
        ext.erase(0, 1);
    switch (ImportReaderFor(ext)) {
    case ImportReader::Bmp:
        return ReadImportBmp(path, image, control);
    case ImportReader::Tiff:
        return ReadImportTiff(path, image, control);
    case ImportReader::None:
        break;
    }
    AfxMessageBox(kImportFormatMessage);
    return false;
}

bool ReadImportBmp(const std::string& path, CDIB& image, RunControl* control)
{
    if (!IsRegularFile(path)) {
        AfxMessageBox(IsMissing(path) ? kImportOpenMessage : kNotRegularFileMessage);
        return false;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        AfxMessageBox(kImportOpenMessage);
        return false;
    }
    BITMAPFILEHEADER fh{};
    if (!Read_BMP_File_Header(file, &fh)) {
        AfxMessageBox(kImportHeaderMessage);
        return false;
    }
    if (!Is_BMP_File(&fh)) {
        AfxMessageBox(kImportFileTypeMessage);
        return false;
    }
    BITMAPINFOHEADER ih{};
    if (!Read_DIB_Header(file, &ih)) {
        AfxMessageBox(kImportHeaderMessage);
        return false;
    }
    if (ih.biBitCount != 8) {
        AfxMessageBox(kImportBmpDepthMessage);
        return false;
    }
    // The same side limit as a TIFF, from the header, before the rows are read.
    const long long w = ih.biWidth, h = ih.biHeight < 0 ? -static_cast<long long>(ih.biHeight) : ih.biHeight;
    if (w > kMaxImportSide || h > kMaxImportSide) {
        AfxMessageBox(ImportTooLargeMessage(w, h));
        return false;
    }
    file.clear();
    file.seekg(0);
    CDIB read;
    try {
        bool outOfMemory = false, stopped = false;
        // Watched: the rows in bands, a check point before each.
        const long long rowPixels = std::max<long long>(1, w);
        const int bandRows =
            control ? static_cast<int>(std::max<long long>(1, kImportBandPixels / rowPixels)) : INT_MAX;
        const auto before = [control](int rows, int height) {
            if (!control)
                return true;
            control->SetPos(RunPosition(rows, height));
            return control->KeepRunning();
        };
        if (!read.Read(file, &outOfMemory, bandRows, before, &stopped)) {
            if (!stopped)
                AfxMessageBox(outOfMemory ? kImportMemoryMessage : kImportLoadMessage);
            return false;
        }
    } catch (const std::bad_alloc&) {
        AfxMessageBox(kImportMemoryMessage);
        return false;
    }
    image = std::move(read);
    return true;
}

namespace {

// The picture of a decoded one-channel 8- or 16-bit TIFF, stretched so that
// its largest sample becomes 255. Throws std::bad_alloc when the picture
// cannot be had. `control` (may be null): the search of the largest sample
// and the stretch in bands of rows with a check point before each; false
// when stopped there.
bool StretchToDib(const cv::Mat& m, CDIB& out, RunControl* control)
{
    const int w = m.cols, h = m.rows;
    const int bandRows = control ? static_cast<int>(std::max<long long>(1, kImportBandPixels / std::max(1, w))) : h;
    // The picture's buffer, the largest sample and the stretch: a third of
    // the bar each.
    const auto goesOn = [control](int part, int rows, int height) {
        if (!control)
            return true;
        control->SetPos(RunPosition(static_cast<long long>(part) * height + rows, 3LL * height));
        return control->KeepRunning();
    };
    // The size is within the import's limits here: a picture that cannot be
    // made is one the memory cannot hold.
    bool stopped = false;
    if (!out.Create(w, h, bandRows, [&](int made) { return (stopped = !goesOn(0, made, h)) == false; })) {
        if (stopped)
            return false;
        throw std::bad_alloc();
    }
    const int depth = m.depth();
    unsigned largest = 0;
    for (int y = 0; y < h; ++y) {
        if (y % bandRows == 0 && !goesOn(1, y, h))
            return false;
        for (int x = 0; x < w; ++x)
            largest = std::max(largest, depth == CV_8U ? unsigned(m.at<uint8_t>(y, x)) : unsigned(m.at<uint16_t>(y, x)));
    }
    // All-zero samples stay black.
    const float k = largest > 0 ? 255.0f / static_cast<float>(largest) : 0.0f;
    for (int y = 0; y < h; ++y) {
        if (y % bandRows == 0 && !goesOn(2, y, h))
            return false;
        uint8_t* row = out.GetBits() + static_cast<std::size_t>(h - 1 - y) * static_cast<std::size_t>(out.Stride());
        for (int x = 0; x < w; ++x) {
            const unsigned v = depth == CV_8U ? unsigned(m.at<uint8_t>(y, x)) : unsigned(m.at<uint16_t>(y, x));
            row[x] = static_cast<uint8_t>(std::min(255.0f, k * static_cast<float>(v)));
        }
    }
    return true;
}

// Whether the memory a decode of the picture needs can be had. The decoder
// reports a failed allocation of its own buffers as an empty picture, like
// a file it cannot read: a file whose header was read and whose picture's
// bytes cannot be had is one the memory could not take.
bool DecodeMemoryAvailable(const TiffHeader& header)
{
    const uint64_t bytes = header.width * header.height * static_cast<uint64_t>((header.bitsPerSample + 7) / 8);
    const std::size_t n = static_cast<std::size_t>(std::max<uint64_t>(bytes, 1));
    const std::unique_ptr<uint8_t[]> probe(new (std::nothrow) uint8_t[n]);
    return probe != nullptr;
}

// The decoder's one call. Watched by a run's control, it goes on a thread
// of its own while the calling thread stays at the run's check points (the
// windows paint, a stop is seen); stopped, the decode is let finish and its
// picture dropped (`stopped` set). The decoder's failed allocation throws
// std::bad_alloc here; any other failure gives an empty picture.
cv::Mat DecodeTiff(const std::string& path, RunControl* control, bool& stopped)
{
    const auto decode = [path]() -> cv::Mat {
        try {
            return cv::imread(path, cv::IMREAD_ANYDEPTH | cv::IMREAD_ANYCOLOR);
        } catch (const cv::Exception& e) {
            if (e.code == cv::Error::StsNoMem)
                throw std::bad_alloc();
            return cv::Mat();
        }
    };
    stopped = false;
    if (!control)
        return decode();
    std::future<cv::Mat> done = std::async(std::launch::async, decode);
    while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
        if (!control->KeepRunning())
            stopped = true;
    cv::Mat m = done.get();
    if (stopped || !control->KeepRunning()) {
        stopped = true;
        return cv::Mat();
    }
    return m;
}

} // namespace

bool ReadImportTiff(const std::string& path, CDIB& image, RunControl* control)
{
    if (!IsRegularFile(path)) {
        AfxMessageBox(IsMissing(path) ? kImportOpenMessage : kNotRegularFileMessage);
        return false;
    }
    // The header first: what is too large or of another kind is refused
    // before a pixel is decoded.
    TiffHeader header;
    {
        std::ifstream file(path, std::ios::binary);
        if (!file || !ReadTiffHeader(file, header)) {
            AfxMessageBox(kImportOpenMessage);
            return false;
        }
    }
    if (header.samplesPerPixel > 1 || header.photometric == 2 || header.photometric == 3) {
        AfxMessageBox(kImportTiffChannelsMessage);
        return false;
    }
    // A tile is decoded whole: one larger than the side limit is as large a picture.
    if (header.width > static_cast<uint64_t>(kMaxImportSide) || header.height > static_cast<uint64_t>(kMaxImportSide) ||
        header.tileWidth > static_cast<uint64_t>(kMaxImportSide) ||
        header.tileLength > static_cast<uint64_t>(kMaxImportSide)) {
        const uint64_t w = std::max(header.width, header.tileWidth), h = std::max(header.height, header.tileLength);
        AfxMessageBox(ImportTooLargeMessage(static_cast<long long>(std::min<uint64_t>(w, INT64_MAX)),
                                            static_cast<long long>(std::min<uint64_t>(h, INT64_MAX))));
        return false;
    }
    if (header.sampleFormat != 1 || header.bitsPerSample > 16) {
        AfxMessageBox(ImportSampleFormatMessage(header.bitsPerSample, header.sampleFormat));
        return false;
    }
    CDIB out;
    try {
        // One decode, kept at its depth and colour layout.
        bool stopped = false;
        cv::Mat m = DecodeTiff(path, control, stopped);
        if (stopped)
            return false;
        if (m.empty()) {
            AfxMessageBox(DecodeMemoryAvailable(header) ? kImportOpenMessage : kImportMemoryMessage);
            return false;
        }
        if (m.channels() > 1) {
            AfxMessageBox(kImportTiffChannelsMessage);
            return false;
        }
        if (m.cols > kMaxImportSide || m.rows > kMaxImportSide) {
            AfxMessageBox(ImportTooLargeMessage(m.cols, m.rows));
            return false;
        }
        if (m.depth() != CV_8U && m.depth() != CV_16U) {
            AfxMessageBox(ImportSampleFormatMessage(static_cast<int>(m.elemSize1() * 8), header.sampleFormat));
            return false;
        }
        // Stopped: nothing said, the picture as it was.
        if (!StretchToDib(m, out, control))
            return false;
    } catch (const std::bad_alloc&) {
        AfxMessageBox(kImportMemoryMessage);
        return false;
    }
    image = std::move(out);
    return true;
}
