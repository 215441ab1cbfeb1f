// The copy of a result that the simulator's run slot keeps: the record
// without its per-slice waves and pooled intensities, the per-slice
// patterns and images copied one table at a time with a call after each,
// and the result itself left as it was, also when the copy runs out of
// memory.
#include <gtest/gtest.h>

#include <new>
#include <vector>

#include "havrel/probe/run_slot_record.h"

namespace {

std::vector<float> Table(float first, std::size_t n)
{
    std::vector<float> t(n);
    for (std::size_t i = 0; i < n; ++i)
        t[i] = first + static_cast<float>(i);
    return t;
}

// A CBED-like record: 3 slices of patterns and pooled intensities, 2
// per-slice waves, 2 per-slice STEM images (one slot empty).
DiffractionRecord Result()
{
    DiffractionRecord d;
    d.resultKind = 2;
    d.nx = d.ny = 4;
    d.waveRe = Table(1.0f, 16);
    d.waveIm = Table(2.0f, 16);
    d.intensity = Table(3.0f, 16);
    d.accumCount = 3;
    d.accumA = {Table(10.0f, 16), Table(11.0f, 16), Table(12.0f, 16), {}};
    d.accumB = {Table(20.0f, 16), Table(21.0f, 16), Table(22.0f, 16), {}};
    d.sliceWaveRe = {Table(30.0f, 16), Table(31.0f, 16)};
    d.sliceWaveIm = {Table(40.0f, 16), Table(41.0f, 16)};
    d.sliceImages1 = {Table(50.0f, 4), {}};
    d.sliceImages2 = {Table(60.0f, 4), Table(61.0f, 4)};
    d.thickness = 11.7;
    d.caption = "Cluster: CBD";
    return d;
}

} // namespace

TEST(RunSlotRecord, KeepsThePatternsAndImagesWithoutTheWavesAndPooledIntensities)
{
    DiffractionRecord d = Result();
    const DiffractionRecord original = Result();
    int calls = 0;
    const DiffractionRecord kept = Record_For_Run_Slot(d, [&] { ++calls; });

    EXPECT_EQ(kept.accumB, original.accumB);
    EXPECT_EQ(kept.sliceImages1, original.sliceImages1);
    EXPECT_EQ(kept.sliceImages2, original.sliceImages2);
    // As many pooled-intensity tables, each empty; no per-slice waves.
    ASSERT_EQ(kept.accumA.size(), original.accumA.size());
    for (const std::vector<float>& a : kept.accumA)
        EXPECT_TRUE(a.empty());
    EXPECT_TRUE(kept.sliceWaveRe.empty());
    EXPECT_TRUE(kept.sliceWaveIm.empty());
    // The rest as it was.
    EXPECT_EQ(kept.waveRe, original.waveRe);
    EXPECT_EQ(kept.waveIm, original.waveIm);
    EXPECT_EQ(kept.intensity, original.intensity);
    EXPECT_EQ(kept.accumCount, 3);
    EXPECT_EQ(kept.thickness, 11.7);
    EXPECT_EQ(kept.caption, "Cluster: CBD");
    // One call after every table that holds something: 3 patterns, 1 + 2 images.
    EXPECT_EQ(calls, 6);
    // The result is untouched.
    EXPECT_EQ(d.accumA, original.accumA);
    EXPECT_EQ(d.accumB, original.accumB);
    EXPECT_EQ(d.sliceWaveRe, original.sliceWaveRe);
    EXPECT_EQ(d.sliceWaveIm, original.sliceWaveIm);
    EXPECT_EQ(d.sliceImages1, original.sliceImages1);
    EXPECT_EQ(d.sliceImages2, original.sliceImages2);
    EXPECT_EQ(d.waveRe, original.waveRe);
}

// Memory running out during the copy (here: at the second pattern) loses
// nothing of the result: its per-slice tables are all still there.
TEST(RunSlotRecord, ACopyThatRunsOutOfMemoryLeavesTheResultWhole)
{
    DiffractionRecord d = Result();
    const DiffractionRecord original = Result();
    int calls = 0;
    EXPECT_THROW(Record_For_Run_Slot(d,
                                     [&] {
                                         if (++calls == 2)
                                             throw std::bad_alloc();
                                     }),
                 std::bad_alloc);
    EXPECT_EQ(d.accumA, original.accumA);
    EXPECT_EQ(d.accumB, original.accumB);
    EXPECT_EQ(d.sliceWaveRe, original.sliceWaveRe);
    EXPECT_EQ(d.sliceImages2, original.sliceImages2);
    EXPECT_EQ(d.waveRe, original.waveRe);
}
