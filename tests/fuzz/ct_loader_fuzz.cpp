// libFuzzer harness: the CT dialog's loaders. The input is loaded as a
// volume file (the first three bytes give a small volume's sizes, 1..16
// each; the loader reads the file with them) and as the first projection of
// the TEM data set.

#include <cstddef>
#include <cstdint>

#include "havrel/imageproc/ct_reconstruction.h"
#include "tests/fuzz/fuzz_files.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    orvane_fuzz::Quiet();
    static CtReconstruction ct;
    // The volume file.
    ct.m_nx = size > 0 ? 1 + data[0] % 16 : 1;
    ct.m_ny = size > 1 ? 1 + data[1] % 16 : 1;
    ct.m_nz = size > 2 ? 1 + data[2] % 16 : 1;
    if (ct.LoadVolume(orvane_fuzz::WriteInput("volume.dat", data, size))) {
        ct.m_sliceIndex = ct.m_nz / 2;
        ct.Render_Volume16();
    }
    // A projection of the TEM preset.
    ct.SetTemPreset();
    ct.m_dataFolder = orvane_fuzz::ScratchFolder();
    ct.m_dataSet = kCtDataTem;
    ct.m_angle = 0;
    orvane_fuzz::WriteInput(CtProjectionPath({}, kCtDataTem, 0).relative_path().string(), data, size);
    if (ct.Load_Projection())
        ct.Render_Projection();
    return 0;
}
