// libFuzzer harness: the .xyz and .car coordinate readers on the same bytes.

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "havrel/core/coordinate_files.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    orvane_fuzz::Quiet();
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    for (CoordinateFormat format : {CoordinateFormat::Xyz, CoordinateFormat::Car}) {
        std::istringstream in(bytes);
        CrystalText text;
        std::string why;
        ParseCoordinateFile(in, format, text, &why);
    }
    return 0;
}
