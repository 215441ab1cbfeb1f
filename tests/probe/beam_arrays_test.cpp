// The probe arrays follow the grid size.
#include <gtest/gtest.h>

#include "havrel/probe/beam_arrays.h"

namespace {

TEST(BeamArrays, FollowTheGridSize)
{
    ProbeParameters p;
    BeamArrays a;
    // Recording 256 as already allocated makes the block agree with the arrays, and the 7.0
    // written at index 3 then shows that a reallocation to the same size leaves the profile
    // untouched.
    ASSERT_TRUE(Alloc_Beam_Arrays(a, 256));
    p.m_nAllocated = 256;
    a.m_lineProfile[3] = 7.0f;
    // The same size: nothing happens.
    ASSERT_TRUE(Realloc_Beam_Arrays(a, p));
    EXPECT_EQ(a.m_lineProfile[3], 7.0f);

    // Growing to 512 and then shrinking back to 256 must each record the new size. Each must give
    // n*n wave entries (262144 at 512), four zeroed profiles of n, and n by n images.
    for (int n : {512, 256}) {
        p.m_n = n;
        ASSERT_TRUE(Realloc_Beam_Arrays(a, p));
        EXPECT_EQ(p.m_nAllocated, n);
        EXPECT_EQ(a.m_waveRe.size(), static_cast<size_t>(n) * n);
        EXPECT_EQ(a.m_waveIm.size(), static_cast<size_t>(n) * n);
        for (const auto* profile : {&a.m_lineProfile, &a.m_radialProfile, &a.m_phaseProfile, &a.m_ampProfile}) {
            ASSERT_EQ(profile->size(), static_cast<size_t>(n));
            for (float v : *profile)
                ASSERT_EQ(v, 0.0f);
        }
        for (const CDIB* d : {&a.m_dibAperture, &a.m_dibProbe, &a.m_dibSlice}) {
            EXPECT_EQ(d->Width(), n);
            EXPECT_EQ(d->Height(), n);
        }
    }
    EXPECT_FALSE(Alloc_Beam_Arrays(a, 0));
}

} // namespace
