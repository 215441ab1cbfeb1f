#include "havrel/imageproc/image_import.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <opencv2/imgcodecs.hpp>

#include "havrel/core/dib.h"
#include "havrel/core/message_sink.h"

namespace {

constexpr int kMaxImportSide = 16384;

} // namespace

ImportReader ImportReaderFor(const std::string& extension)
{
    if (extension == "TIF" || extension == "Tif" || extension == "tif")
        return ImportReader::Tiff;
    if (extension == "BMP" || extension == "bmp")
        return ImportReader::Bmp;
    return ImportReader::None;
}

bool ReadImportImage(const std::string& path, CDIB& image)
{
    std::string ext = std::filesystem::path(path).extension().string();
    if (!ext.empty() && ext[0] == '.')
        ext.erase(0, 1);
    switch (ImportReaderFor(ext)) {
    case ImportReader::Bmp:
        return ReadImportBmp(path, image);
    case ImportReader::Tiff:
        return ReadImportTiff(path, image);
    case ImportReader::None:
        break;
    }
    AfxMessageBox(kImportFormatMessage);
    return false;
}

bool ReadImportBmp(const std::string& path, CDIB& image)
{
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
    file.clear();
    file.seekg(0);
    CDIB read;
    if (!read.Read(file)) {
        AfxMessageBox(kImportLoadMessage);
        return false;
    }
    image = std::move(read);
    return true;
}

bool ReadImportTiff(const std::string& path, CDIB& image)
{
    cv::Mat probe;
    try {
        probe = cv::imread(path, cv::IMREAD_ANYCOLOR);
    } catch (const cv::Exception&) {
        probe.release();
    }
    if (probe.empty()) {
        AfxMessageBox(kImportOpenMessage);
        return false;
    }
    if (probe.channels() > 1) {
        AfxMessageBox(kImportTiffChannelsMessage);
        return false;
    }
    cv::Mat m;
    try {
        m = cv::imread(path, cv::IMREAD_ANYDEPTH);
    } catch (const cv::Exception&) {
        m.release();
    }
    if (m.empty() || m.channels() != 1 || m.cols > kMaxImportSide || m.rows > kMaxImportSide) {
        AfxMessageBox(kImportOpenMessage);
        return false;
    }
    const int w = m.cols, h = m.rows;
    CDIB out;
    if (!out.Create(w, h)) {
        AfxMessageBox(kImportOpenMessage);
        return false;
    }
    const int depth = m.depth();
    if (depth == CV_8U || depth == CV_16U) {
        unsigned largest = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                largest = std::max(largest, depth == CV_8U ? unsigned(m.at<uint8_t>(y, x)) : unsigned(m.at<uint16_t>(y, x)));
        // All-zero samples stay black.
        const float k = largest > 0 ? 255.0f / static_cast<float>(largest) : 0.0f;
        for (int y = 0; y < h; ++y) {
            uint8_t* row = out.GetBits() + static_cast<std::size_t>(h - 1 - y) * static_cast<std::size_t>(out.Stride());
            for (int x = 0; x < w; ++x) {
                const unsigned v = depth == CV_8U ? unsigned(m.at<uint8_t>(y, x)) : unsigned(m.at<uint16_t>(y, x));
                row[x] = static_cast<uint8_t>(std::min(255.0f, k * static_cast<float>(v)));
            }
        }
    }
    image = std::move(out);
    return true;
}
