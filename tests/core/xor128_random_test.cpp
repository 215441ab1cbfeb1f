/*
 * Checks the shared xor128 generator in CHavrelApp. After ResetXor128RandomForTests, its first
 * three draws are fixed values. 160000 draws from eight threads at once hold the same values as
 * 160000 serial draws from the same reset, so none is lost or repeated under contention.
 */
#include <algorithm>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

#include "havrel/core/havrel_app.h"

TEST(Xor128Random, FirstDrawsAfterStart)
{
    ResetXor128RandomForTests();
    EXPECT_EQ(CHavrelApp::Xor128Random(), 3701687786u);
    EXPECT_EQ(CHavrelApp::Xor128Random(), 458299110u);
    EXPECT_EQ(CHavrelApp::Xor128Random(), 2500872618u);
}

TEST(Xor128Random, ConcurrentDrawsAreTheSerialSequence)
{
    constexpr int kThreads = 8, kPerThread = 20000;
    ResetXor128RandomForTests();
    std::vector<uint32_t> serial(kThreads * kPerThread);
    for (auto& v : serial)
        v = CHavrelApp::Xor128Random();

    ResetXor128RandomForTests();
    std::vector<std::vector<uint32_t>> drawn(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&drawn, t] {
            drawn[t].reserve(kPerThread);
            for (int i = 0; i < kPerThread; ++i)
                drawn[t].push_back(CHavrelApp::Xor128Random());
        });
    for (auto& th : threads)
        th.join();
    std::vector<uint32_t> all;
    for (auto& d : drawn)
        all.insert(all.end(), d.begin(), d.end());
    // Sorting both compares them as multisets, since the way the threads interleave sets the
    // order.
    std::sort(all.begin(), all.end());
    std::sort(serial.begin(), serial.end());
    EXPECT_EQ(all, serial);
}
