// libFuzzer harness: the 8-bit BMP reader, and for an image it accepts, the
// image written out and read back.

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "havrel/core/dib.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    orvane_fuzz::Quiet();
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    CDIB dib;
    if (!dib.Read(in))
        return 0;
    const std::vector<uint8_t> bytes = dib.ToBmpBytes();
    std::istringstream again(std::string(bytes.begin(), bytes.end()));
    CDIB copy;
    copy.Read(again);
    return 0;
}
