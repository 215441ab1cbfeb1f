/*
 * Exercises CrystalModel's hand-managed arrays, in which each element record points to its own
 * position array, and ModelSnapshot's copy and restore. Fill builds a model in a known pattern,
 * and Records flattens the allocated records into name and position lists so that a whole model
 * compares with one ==. After every NewElm, InsertElement or DeleteElement the test keeps
 * elementCount in step itself. NewAtmCd is called only once siteCount is set. Refused calls are
 * checked through the message texts the recording sink collected.
 */
#include <cstddef>
#include <gtest/gtest.h>
#include <vector>

#include "havrel/core/crystal_model.h"
#include "recording_message_sink.h"

namespace {

// (name, positions) of every record, to compare models.
struct RecordView {
    std::string name;
    std::vector<std::array<float, 3>> sites;
    // Compares the name and then every position in order, so a moved or lost position fails the
    // comparison.
    bool operator==(const RecordView&) const = default;
};

// Walks AllocatedElementCount rather than elementCount, so it shows the array the edit calls left
// behind, whatever count the test keeps.
std::vector<RecordView> Records(const CrystalModel& m)
{
    std::vector<RecordView> out;
    for (int i = 0; i < m.AllocatedElementCount(); ++i) {
        // The name is read from the record's fixed character field up to its terminator. With
        // siteCount at offset 8, that field holds at most seven characters, which is why
        // "LongName1" comes back as "LongNam".
        RecordView r{m.elements[i].name, {}};
        for (int p = 0; p < m.elements[i].siteCount; ++p)
            r.sites.push_back({m.elements[i].sites[p].x, m.elements[i].sites[p].y, m.elements[i].sites[p].z});
        out.push_back(r);
    }
    return out;
}

// A model of `n` records named "E0", "E1" ..., record i holding i + 1
// positions (i, p, 0).
void Fill(CrystalModel& m, int n)
{
    // NewElm only allocates the records; the count the model reports is set on the next line.
    m.NewElm(n);
    m.elementCount = n;
    for (int i = 0; i < n; ++i) {
        SetElementName(m.elements[i], "E" + std::to_string(i));
        m.elements[i].siteCount = i + 1;
        // The first argument is the one-based record number, the second the position count. For n
        // = 2, record 0 ends up holding (0,0,0) and record 1 holds (1,0,0) and (1,1,0).
        m.NewAtmCd(i + 1, i + 1);
        for (int p = 0; p <= i; ++p)
            m.elements[i].sites[p] = Atmcoordi{float(i), float(p), 0.0f};
    }
}

} // namespace

// Pins the byte layout the records are shipped in. The 8-byte name, three 4-byte scalars, two
// 16-byte and two 24-byte blocks, and an 8-byte position pointer at 104 add up to 112. Reordering
// or retyping any field breaks it.
TEST(CrystalModel, SiteRecordLayoutIsTheGpuFormat)
{
    EXPECT_EQ(sizeof(Element), 112u);
    EXPECT_EQ(offsetof(Element, name), 0u);
    EXPECT_EQ(offsetof(Element, siteCount), 8u);
    EXPECT_EQ(offsetof(Element, atomicNumber), 12u);
    EXPECT_EQ(offsetof(Element, occupancy), 16u);
    EXPECT_EQ(offsetof(Element, debyeB), 20u);
    EXPECT_EQ(offsetof(Element, dtA), 24u);
    EXPECT_EQ(offsetof(Element, dtB), 40u);
    EXPECT_EQ(offsetof(Element, wkA), 56u);
    EXPECT_EQ(offsetof(Element, wkB), 80u);
    EXPECT_EQ(offsetof(Element, sites), 104u);
    EXPECT_EQ(sizeof(Atmcoordi), 12u);
    EXPECT_EQ(offsetof(Atmcoordi, z), 8u);
}

TEST(CrystalModel, NegativeCountsAreRefusedWithTheirMessageAndKeepThePointer)
{
    CrystalModel m;
    Fill(m, 2);
    Element* before = m.elements;
    Atmcoordi* sitesBefore = m.elements[1].sites;
    // Both refusals leave the existing arrays in place and log one message each, in call order.
    m.NewElm(-1);
    m.NewAtmCd(2, -3);
    EXPECT_EQ(m.elements, before);
    EXPECT_EQ(m.elements[1].sites, sitesBefore);
    EXPECT_EQ(orvane_test::Messages().Texts(), (std::vector<std::string>{"n <0 in NewElm ", "n <0 in NewAtmCd"}));

    // A snapshot that has never been filled stays without records when a negative count is
    // refused. Its NewAtmCd message ends in a blank, unlike the model's.
    ModelSnapshot s;
    s.NewElm(-1);
    s.NewAtmCd(1, -1);
    EXPECT_EQ(s.elements, nullptr);
    EXPECT_EQ(orvane_test::Messages().Texts().back(), "n <0 in NewAtmCd ");

    // A count of 0 gives a valid empty array; releasing it clears the pointer.
    m.FreeAtomSites();
    m.FreeElements();
    m.elementCount = 0;
    // Zero is accepted and still yields a non-null pointer, which FreeElements then resets.
    m.NewElm(0);
    EXPECT_NE(m.elements, nullptr);
    m.FreeElements();
    EXPECT_EQ(m.elements, nullptr);
}

TEST(CrystalModel, InsertAndDeleteRecordsKeepEachRecordsPositions)
{
    CrystalModel m;
    Fill(m, 2);
    // On two records, position 3 appends after E1 and position 1 puts the new record first. Each
    // inserted record holds the one given position, occupancy 1 and B 0.
    m.InsertElement(3, 0.1f, 0.2f, 0.3f, "Zr");
    m.elementCount += 1;
    m.InsertElement(1, 0.5f, 0.5f, 0.5f, "LongName1");
    m.elementCount += 1;
    ASSERT_EQ(m.AllocatedElementCount(), 4);
    const std::vector<RecordView> expected = {
        {"LongNam", {{0.5f, 0.5f, 0.5f}}},
        {"E0", {{0, 0, 0}}},
        {"E1", {{1, 0, 0}, {1, 1, 0}}},
        {"Zr", {{0.1f, 0.2f, 0.3f}}},
    };
    EXPECT_EQ(Records(m), expected);
    EXPECT_EQ(m.elements[0].occupancy, 1.0f);
    EXPECT_EQ(m.elements[3].debyeB, 0.0f);

    // DeleteElement counts from zero: index 1 is E0, which sits behind LongNam after the inserts.
    m.DeleteElement(1);
    m.elementCount -= 1;
    EXPECT_EQ(Records(m), (std::vector<RecordView>{expected[0], expected[2], expected[3]}));
    for (int i = 0; i < 3; ++i) {
        // Removing the front record three times empties the array, which shows that the last
        // remaining record can be deleted too.
        m.DeleteElement(0);
        m.elementCount -= 1;
    }
    EXPECT_EQ(m.AllocatedElementCount(), 0);
    EXPECT_EQ(m.elementCount, 0);
}

TEST(CrystalModel, PositionInsertReplaceAndDelete)
{
    CrystalModel m;
    Fill(m, 2); // record 1: (1,0,0), (1,1,0)
    // Record 1 holds two positions, so index 1 goes between them and index 3 then appends after
    // the third.
    m.InsertAtomSite(1, 1, 9, 9, 9);
    m.InsertAtomSite(1, 3, 8, 8, 8);
    EXPECT_EQ(Records(m)[1].sites, (std::vector<std::array<float, 3>>{{1, 0, 0}, {9, 9, 9}, {1, 1, 0}, {8, 8, 8}}));

    // The symmetry expansion puts the images of position p in its place.
    const double xs[3] = {0.1, 0.2, 0.3}, ys[3] = {0, 0, 0}, zs[3] = {1, 1, 1};
    // Position 1, (9,9,9), is replaced by its three images, which raises the count from 4 to 6.
    // The doubles are stored as floats.
    m.InsertAtomSites(1, 1, 3, xs, ys, zs);
    EXPECT_EQ(m.elements[1].siteCount, 6);
    EXPECT_EQ(Records(m)[1].sites, (std::vector<std::array<float, 3>>{
                                       {1, 0, 0}, {0.1f, 0, 1}, {0.2f, 0, 1}, {0.3f, 0, 1}, {1, 1, 0}, {8, 8, 8}}));
    // With one image, position 0 is overwritten in place and the count stays 6.
    m.InsertAtomSites(1, 0, 1, xs, ys, zs); // k = 1 replaces
    EXPECT_EQ(m.elements[1].siteCount, 6);
    EXPECT_EQ(Records(m)[1].sites[0], (std::array<float, 3>{0.1f, 0, 1}));
    // With no images, position 5, (8,8,8), is dropped. DeleteAtomSite then removes index 1, which
    // leaves four positions.
    m.InsertAtomSites(1, 5, 0, xs, ys, zs); // k = 0 removes
    m.DeleteAtomSite(1, 1);
    EXPECT_EQ(Records(m)[1].sites, (std::vector<std::array<float, 3>>{{0.1f, 0, 1}, {0.2f, 0, 1}, {0.3f, 0, 1}, {1, 1, 0}}));
    EXPECT_EQ(Records(m)[0].sites.size(), 1u);
}

TEST(CrystalModel, SnapshotRestoresEverythingAfterEdits)
{
    CrystalModel m;
    // The built-in silicon model gives the reference values checked below: system 0, fd3m, a =
    // 5.43, gamma a right angle in radians, two records.
    SetSiliconModel(m);
    const auto before = Records(m);
    ModelSnapshot snap;
    snap.Take(m);

    m.crystalSystem = 6;
    m.spaceGroup = "p1";
    m.a = 1.0;
    m.gamma = 2.0;
    m.InsertElement(1, 0, 0, 0, "O");
    m.elementCount += 1;
    const double xs[2] = {0.5, 0.6}, ys[2] = {0, 0}, zs[2] = {0, 0};
    m.InsertAtomSites(1, 0, 2, xs, ys, zs);
    m.DeleteElement(2);
    m.elementCount -= 1;

    // Restore brings back the header, the record array and elementCount together. Discard comes
    // after it and leaves the snapshot's record pointer null.
    snap.Restore(m);
    snap.Discard();
    EXPECT_EQ(Records(m), before);
    EXPECT_EQ(m.elementCount, 2);
    EXPECT_EQ(m.crystalSystem, 0);
    EXPECT_EQ(m.spaceGroup, "fd3m");
    EXPECT_DOUBLE_EQ(m.a, 5.43);
    EXPECT_DOUBLE_EQ(m.gamma, 1.57079632675);
    EXPECT_EQ(snap.elements, nullptr);
}
