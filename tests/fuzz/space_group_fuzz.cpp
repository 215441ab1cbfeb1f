// libFuzzer harness: the space-group file reader, and for a file it accepts,
// the images of a general and of a special position.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "havrel/core/space_group_file.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    orvane_fuzz::Quiet();
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    SpaceGroupFile group;
    std::string why;
    if (!ParseSpaceGroupFile(bytes, group, &why))
        return 0;
    GenerateEquivalentPositions(group, 0.1234, 0.3456, 0.789);
    GenerateEquivalentPositions(group, 0.0, 0.5, 0.25);
    return 0;
}
