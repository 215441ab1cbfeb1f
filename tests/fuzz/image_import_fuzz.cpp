// libFuzzer harness: the image import's readers. The input is read as a
// TIFF header from memory, then imported from a file both as a TIFF and as
// a BMP (size, kind and sample format judged before any pixel is decoded).

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "havrel/core/dib.h"
#include "havrel/imageproc/image_import.h"
#include "tests/fuzz/fuzz_files.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    orvane_fuzz::Quiet();
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    TiffHeader header;
    ReadTiffHeader(in, header);
    CDIB image;
    ReadImportImage(orvane_fuzz::WriteInput("input.tif", data, size).string(), image);
    ReadImportImage(orvane_fuzz::WriteInput("input.bmp", data, size).string(), image);
    return 0;
}
