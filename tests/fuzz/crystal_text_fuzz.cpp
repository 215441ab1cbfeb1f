// libFuzzer harness: the crystal text reader in both modes, and for a file it
// accepts, the model it gives written out and read back.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "havrel/core/crystal_model.h"
#include "havrel/core/crystal_text.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    orvane_fuzz::Quiet();
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (CrystalReadMode mode : {CrystalReadMode::StartUp, CrystalReadMode::Open}) {
        CrystalText text;
        std::string why;
        if (!ParseCrystalText(bytes, mode, text, &why) || !CrystalHeaderIsEffective(text))
            continue;
        std::size_t positions = 0;
        for (const CrystalTextRecord& r : text.records)
            positions += r.sites.size();
        if (positions > 100000)
            continue;  // writing a huge model out only costs time
        CrystalModel model;
        ApplyCrystalText(text, model);
        const std::string written = FormatCrystalText(model, CrystalWriteOptions{});
        CrystalText again;
        ParseCrystalText(written, mode, again, &why);
    }
    return 0;
}
