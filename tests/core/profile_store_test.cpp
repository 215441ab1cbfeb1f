/*
 * Tests an in-memory profile store whose section and key lookups ignore case. Also tests a
 * recent-file list that keeps the newest entries first and saves to and loads from such a store.
 */
#include <gtest/gtest.h>

#include "havrel/core/profile_store.h"

TEST(ProfileStore, KeysAndSectionsIgnoreCaseAndAreNeverDuplicated)
{
    MemoryProfileStore store;
    store.WriteProfileString("Crystal", "Alp", "90.0");
    EXPECT_EQ(store.GetProfileString("crystal", "alp", "x"), "90.0");
    EXPECT_EQ(store.GetProfileString("CRYSTAL", "ALP", "x"), "90.0");
    // Writing in another case replaces the value but keeps the key's first spelling.
    store.WriteProfileString("crystal", "alp", "60.0");
    EXPECT_EQ(store.AllKeys().size(), 1u);
    EXPECT_EQ(store.AllKeys()[0].second, "Alp");
    EXPECT_EQ(store.GetProfileString("Crystal", "Alp"), "60.0");
    EXPECT_EQ(store.GetProfileString("Crystal", "missing", "7"), "7");
}

TEST(RecentFileList, KeepsFourMostRecentAndRoundTrips)
{
    MemoryProfileStore store;
    RecentFileList list(4);
    for (const char* f : {"/a", "/b", "/c", "/d", "/e", "/c"})
        list.Add(f);
    // Adding /e drops /a, and adding /c again moves it to the front.
    EXPECT_EQ(list.Files(), (std::vector<std::string>{"/c", "/e", "/d", "/b"}));
    list.Save(store);
    RecentFileList back(4);
    back.Load(store);
    EXPECT_EQ(back.Files(), list.Files());
    EXPECT_EQ(store.GetProfileString("Recent File List", "File1"), "/c");
}
