#pragma once
// Reading an external image for an imported-image window: an 8-bit grey BMP,
// or a one-channel 8- or 16-bit TIFF stretched to 0..255.

#include <string>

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

enum class ImportReader { None, Bmp, Tiff };
// By the extension (without the dot), compared exactly: "TIF", "Tif", "tif"
// or "BMP", "bmp"; anything else None.
ImportReader ImportReaderFor(const std::string& extension);

// Reads `path` into `image` by its extension. On any fault the message goes
// to the message sink, false is returned and `image` is unchanged.
bool ReadImportImage(const std::string& path, CDIB& image);
bool ReadImportBmp(const std::string& path, CDIB& image);
bool ReadImportTiff(const std::string& path, CDIB& image);
