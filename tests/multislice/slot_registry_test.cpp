// Slot tables of the result holders: limits, messages and the clearing of
// slots whose holder has gone.

#include <gtest/gtest.h>

#include "havrel/multislice/cluster_specimen.h"
#include "havrel/multislice/slot_registry.h"
#include "recording_message_sink.h"

using orvane_test::Messages;

TEST(SlotRegistry, ThirtyFirstDiffractionWindowIsRefused)
{
    SlotRegistry<int> slots(kDiffractionWindowSlots, kTooManyWindowsMessage);
    int holders[31] = {};
    for (int i = 0; i < 30; ++i)
        ASSERT_EQ(slots.Add(&holders[i]), i);
    EXPECT_TRUE(Messages().Texts().empty());
    EXPECT_EQ(slots.Add(&holders[30]), -1);
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{"Too many Windows ! "});
    // A closed holder frees its slot; the lowest free slot is reused.
    slots.Release(7);
    slots.MarkClosed(3);  // gone, pointer still set: emptied at the next search
    EXPECT_EQ(slots.FindFree(), 3);
    EXPECT_EQ(slots.At(3), nullptr);
    EXPECT_EQ(slots.OpenCount(), 28);
}

TEST(SlotRegistry, OwnersLimitsAndMessages)
{
    SlotRegistry<int> cluster(kMainViewClusterSlots, kTooManyClusterWindowsMessage);
    SlotRegistry<int> simulator(kBeamSimulatorClusterSlots, "");
    int x = 0;
    for (int i = 0; i < 10; ++i)
        cluster.Add(&x);
    for (int i = 0; i < 20; ++i)
        simulator.Add(&x);
    EXPECT_EQ(cluster.Add(&x), -1);
    EXPECT_EQ(simulator.Add(&x), -1);
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{"Too many Cluster windows...,please close some of them."});
    EXPECT_EQ(cluster.At(10), nullptr);
    EXPECT_EQ(cluster.IsOpen(-1), 0);
}

TEST(ClusterSpecimen, GridsAreRefusedWholeWhenMemoryIsShort)
{
    ClusterSpecimen s;
    s.nx = s.ny = 1 << 30;
    EXPECT_FALSE(s.AllocateCrystalGrids());
    EXPECT_TRUE(s.gratingRe.empty());
    EXPECT_TRUE(s.propIm.empty());
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{"32 bit OS cannot allocate enough Momory."});
    EXPECT_EQ(ZoneLabel(1, 1, 0), " [110]");
    EXPECT_EQ(ZoneLabel(-1, 12, 3), " [-1123]");
}
