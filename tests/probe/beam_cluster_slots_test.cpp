// The simulator's 20 run slots, their stepping, the per-slice host tables
// and the run records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "havrel/probe/beam_cluster_record.h"
#include "havrel/probe/beam_cluster_slots.h"
#include "havrel/probe/slice_host_tables.h"
#include "machine_memory.h"
#include "recording_message_sink.h"

using orvane_test::Messages;

namespace {

// Create hands the table a factory that stamps the slot index and an n by n grid into a new
// record, and an allocator that runs AllocArrays. It returns the table's answer, a slot index or a
// negative code.
struct Slots {
    BeamClusterSlots<BeamClusterRecord> table;
    int Create(int n = 8)
    {
        return table.Create(
            [n](int slot) {
                auto r = std::make_unique<BeamClusterRecord>();
                r->m_slot = slot;
                r->m_nx = r->m_ny = n;
                return r;
            },
            [](BeamClusterRecord& r) { return r.AllocArrays(); });
    }
};

} // namespace

TEST(BeamClusterSlots, TwentySlotsTheTwentyFirstRefusedAndTheLowestFreeSlotReused)
{
    Slots s;
    // Slots fill in order, so the i-th Create returns i, and the twenty-first finds none free.
    for (int i = 0; i < kBeamClusterSlots; ++i)
        EXPECT_EQ(s.Create(), i);
    EXPECT_EQ(s.Create(), kNoFreeBeamSlot);
    EXPECT_EQ(s.table.OpenCount(), 20);
    s.table.Delete(13);
    s.table.Delete(7);
    s.table.Delete(-1);  // nothing
    s.table.Delete(25);  // nothing
    // Create takes the lowest free slot, so 7 comes back before 13 even though 13 was freed first;
    // the out-of-range deletes above touched nothing.
    EXPECT_EQ(s.Create(), 7);
    EXPECT_EQ(s.Create(), 13);
    EXPECT_EQ(s.table.At(13)->m_slot, 13);
    // The default grid of 8 gives 8*8 = 64 entries, which shows the allocator ran on the reused
    // slot.
    EXPECT_EQ(s.table.At(13)->m_propIm.size(), 64u);
    EXPECT_EQ(s.table.At(13)->m_ownerKind, 1);
    // A record marked closed by a failed run is emptied by the next Create.
    s.table.MarkClosed(4);
    EXPECT_EQ(s.Create(), 4);
    EXPECT_TRUE(Messages().Texts().empty());
}

TEST(BeamClusterSlots, FailuresToMakeOrAllocateAreReportedAndLeaveTheSlotFree)
{
    BeamClusterSlots<BeamClusterRecord> t;
    // A null record yields -1 and a failing allocator yields -2. Each posts kOutOfMemoryMessage,
    // and neither leaves slot 0 occupied.
    EXPECT_EQ(t.Create([](int) { return std::unique_ptr<BeamClusterRecord>(); }, {}), -1);
    EXPECT_EQ(t.Create([](int) { return std::make_unique<BeamClusterRecord>(); },
                       [](BeamClusterRecord&) { return false; }),
              -2);
    EXPECT_EQ(Messages().Texts(), (std::vector<std::string>{kOutOfMemoryMessage, kOutOfMemoryMessage}));
    EXPECT_EQ(t.OpenCount(), 0);
    EXPECT_EQ(t.IsOpen(0), 0);
}

TEST(BeamClusterSlots, SteppingWrapsThroughTheOccupiedSlots)
{
    Slots s;
    // None: the fallback comes back, nothing changes.
    EXPECT_EQ(s.table.SelectPrev(-7), -7);
    EXPECT_EQ(s.table.SelectNext(3), 3);
    EXPECT_EQ(s.table.Current(), -1);
    // One record: it stays current either way.
    for (int i = 0; i < 6; ++i)
        s.Create();
    for (int i = 0; i < 6; ++i)
        if (i != 5)
            s.table.Delete(i);
    EXPECT_EQ(s.table.SelectPrev(-1), 5);
    EXPECT_EQ(s.table.SelectPrev(-1), 5);
    EXPECT_EQ(s.table.SelectNext(-1), 5);
    // Records in 3, 5 and 17 (filled up to 17, then thinned out).
    while (s.Create() < 17) {
    }
    // The loop above fills 0..4 and 6..17 around the kept 5 and stops on 17; this thins them out
    // again.
    for (int i = 0; i < 17; ++i)
        if (i != 3 && i != 5)
            s.table.Delete(i);
    // SetCurrent(-1) leaves no current record, so SelectPrev searches down from 19 and SelectNext
    // searches up from 0.
    s.table.SetCurrent(-1);
    EXPECT_EQ(s.table.SelectPrev(-1), 17);  // backwards from 19
    s.table.SetCurrent(-1);
    EXPECT_EQ(s.table.SelectNext(-1), 3);  // forwards from 0
    EXPECT_EQ(s.table.SelectNext(-1), 5);
    EXPECT_EQ(s.table.SelectNext(-1), 17);
    EXPECT_EQ(s.table.SelectNext(-1), 3);  // wrapped
    // Stepping back from 3 wraps past 0 to the highest occupied slot, 17, which also becomes
    // CurrentRecord.
    EXPECT_EQ(s.table.SelectPrev(-1), 17);
    EXPECT_EQ(s.table.CurrentRecord(), s.table.At(17));
}

TEST(BeamClusterSlots, PagesChooseThePictureTheStemPanelShows)
{
    // Pages 1, 4 and 5 all show the STEM image; any page outside 0..5 leaves the picture
    // Unchanged.
    const ShownPicture expected[] = {ShownPicture::Pattern,       ShownPicture::StemImage,
                                     ShownPicture::RealPotential, ShownPicture::ImaginaryPotential,
                                     ShownPicture::StemImage,     ShownPicture::StemImage};
    for (int page = 0; page < 6; ++page)
        EXPECT_EQ(PictureOfPage(page), expected[page]) << page;
    EXPECT_EQ(PictureOfPage(6), ShownPicture::Unchanged);
    EXPECT_EQ(PictureOfPage(-1), ShownPicture::Unchanged);
}

TEST(SliceHostTables, TenThousandSlicesAreAllocatedAndOneMoreIsRefused)
{
    SliceHostTables t;
    // Alloc_Slice_Buffers answers 1 or 0. kMaxSlices is 10000, and every slice starts with its A
    // table at 1 and its B and C tables at 0, checked at both ends.
    ASSERT_EQ(t.Alloc_Slice_Buffers(kMaxSlices, 2), 1);
    EXPECT_EQ(t.Slices(), 10000);
    for (int s : {0, 9999}) {
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(t.A(s)[i], 1.0f);
            EXPECT_EQ(t.B(s)[i], 0.0f);
            EXPECT_EQ(t.C(s)[i], 0.0f);
        }
    }
    EXPECT_EQ(t.A(10000), nullptr);
    EXPECT_EQ(t.Alloc_Slice_Buffers(kMaxSlices + 1, 2), 0);
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{kTooManySlicesMessage});
    // The refusal leaves the tables of the last run alone.
    EXPECT_EQ(t.Slices(), 10000);
}

TEST(SliceHostTables, TheWholeSizeIsCheckedBeforeAnythingIsAllocated)
{
    SliceHostTables t;
    // Three tables of 64*64 four-byte floats per slice: 3*5*4096*4 = 245760 bytes fit five slices
    // and not six.
    uint64_t free = 3u * 5u * 64u * 64u * 4u;  // exactly five 64 x 64 slices
    t.SetAvailableMemorySource([&free] { return free; });
    EXPECT_EQ(t.Alloc_Slice_Buffers(5, 64), 1);
    EXPECT_EQ(t.Alloc_Slice_Buffers(6, 64), 0);
    // Unlike the slice-count refusal above, this memory refusal leaves no slices behind.
    EXPECT_EQ(t.Slices(), 0);
    // 10000 slices of 4096 x 4096: 2 TB, refused by the check, not by a crash.
    free = uint64_t{1} << 40;
    // 3 tables * 10000 * 4096^2 * 4 bytes is about 2.0e12, above the 2^40 (about 1.1e12) now
    // offered.
    EXPECT_EQ(t.Alloc_Slice_Buffers(10000, 4096), 0);
    EXPECT_EQ(Messages().Texts(), (std::vector<std::string>{kOutOfMemoryMessage, kOutOfMemoryMessage}));
}

// Without a source of its own, the stored slices fit only into what the
// machine has beyond the memory kept free for the rest of the machine.
TEST(SliceHostTables, TheMachinesMarginIsKeptFree)
{
    const uint64_t fiveSlices = 3u * 5u * 64u * 64u * 4u;
    // The emulated machine is set so that what remains beyond its kept margin is exactly
    // fiveSlices bytes, so the default source passes 5 slices and refuses 6.
    orvane_test::MachineMemory memory(8 * orvane_test::kGiB, static_cast<long long>(fiveSlices));
    SliceHostTables t;
    EXPECT_EQ(t.Alloc_Slice_Buffers(5, 64), 1);
    EXPECT_EQ(t.Alloc_Slice_Buffers(6, 64), 0);
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{kOutOfMemoryMessage});
}

TEST(BeamRunRecord, RunParametersAndWindowScales)
{
    ProbeParameters p;
    p.m_df = -500.0f;
    p.m_Cs = 1e7f;
    p.m_A2 = 3.0f;
    p.m_A2Az = 45.0f;
    p.m_B4Az = 12.0f;
    p.m_Cc = 1.4e7f;
    p.m_dE = 0.8f;
    p.m_alpha = 21.0f;
    BeamRunRecord r;
    // Defocus, Cs, A2 and its azimuth land at indices 0, 1, 4 and 5 of m_probeAberr, and B4's
    // azimuth at 23, widened to double.
    Copy_Optics_To_Window(p, r);
    EXPECT_EQ(r.m_probeAberr[0], -500.0);
    EXPECT_EQ(r.m_probeAberr[1], 1e7);
    EXPECT_EQ(r.m_probeAberr[4], 3.0);
    EXPECT_EQ(r.m_probeAberr[5], 45.0);
    EXPECT_EQ(r.m_probeAberr[23], 12.0);
    Copy_Beam_To_Window(p, r);
    EXPECT_EQ(r.m_tem.condenserAperture, 21.0);
    Copy_Chromatic_To_Window(p, r);
    // 0.8f widened to double is not 0.8, so the check narrows back to float.
    EXPECT_FLOAT_EQ(static_cast<float>(r.m_tem.energySpread), 0.8f);
    Clear_Chromatic_In_Window(r);
    EXPECT_EQ(r.m_tem.Cc, 0.0);
    // The frozen-phonon kind stores the configuration count as runKind, and the plain kind stores
    // 0.
    Set_Run_Kind_FrozenPhonon(r, 8);
    EXPECT_EQ(r.m_stemRun.runKind, 8);
    Set_Run_Kind_Plain(r);
    EXPECT_EQ(r.m_stemRun.runKind, 0);

    StemScanSettings scan;
    scan.mag = 2.0;
    Copy_Scan_To_Window(scan, 256, r);
    r.m_scanStep = 0.5;
    r.m_tem.lambda = 0.025;
    r.m_axisYStep = 0.02;
    // With a 256 grid and a factor of 2.0 the real scale is 0.25; doubling gridN to 512 below
    // halves it to 0.125.
    Update_Window_Scale(r, 2.0);
    EXPECT_DOUBLE_EQ(r.m_stemRun.realScale, 0.25);
    EXPECT_NEAR(r.m_stemRun.recipScale, 0.025 * 0.02 * 1000 / 2 * 0.04 / 0.02, 1e-7);
    r.m_stemRun.gridN = 512;
    Update_Window_Scale(r, 2.0);
    EXPECT_DOUBLE_EQ(r.m_stemRun.realScale, 0.125);
}
