// libFuzzer harness: the start-up's reading of the profile. The input is
// taken as profile text ("[Section]" lines, then "key=value" lines) and the
// application's defaults are established from it, with everything derived
// from the values (wavelength, zone-axis geometry, array sizes). No
// structure file is named and the structure folder is pinned to one that
// does not exist, so that no input makes the start-up read a file of this
// machine.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "havrel/core/havrel_app.h"
#include "havrel/core/profile_store.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

void ReadProfileText(std::string_view text, ProfileStore& store)
{
    std::string section;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            section = std::string(line.substr(1, line.size() - 2));
            continue;
        }
        const std::size_t eq = line.find('=');
        if (eq != std::string_view::npos)
            store.Write(section, std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    orvane_fuzz::Quiet();
    MemoryProfileStore store;
    ReadProfileText(std::string_view(reinterpret_cast<const char*>(data), size), store);
    store.Write("Crystal", "Path", "/nonexistent-orvane-fuzz-folder/");
    store.Remove("Crystal", "File");  // the structure readers have fuzzers of their own
    CHavrelApp app;
    app.AttachProfile(&store);
    double unitX = 0.0, unitY = 0.0;
    app.InitAppDefaults(unitX, unitY);
    app.AttachProfile(nullptr);
    return 0;
}
