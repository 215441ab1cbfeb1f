// The progress of a New Cluster image series, driven by clicks: the shared
// progress dialog shows while the series computes, and its bar rises over
// the members, each an equal share of it, moved by the member's slices and
// then by the pairs of its TCC image; it never goes back and stands at no
// place for long while work goes on. A series refused at its first image
// shows none.
#include <QCoreApplication>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "havrel/core/ui/prgrsdialog.h"
#include "havrel/core/ui/runguard.h"
#include "new_cluster_fixture.h"
#include "run_check_points.h"
#include "tests/support/tcc_block.h"

using new_cluster_test::Program;
using orvane_test::Messages;

namespace {

// What a check point of the series saw: the bar of the shown progress
// dialog (-1: none shown) and the images written so far.
struct Seen {
    int position;
    int written;
};

int BarPosition()
{
    CPrgrsDialog* d = orvane_test::ShownProgress();
    QProgressBar* bar = d ? d->findChild<QProgressBar*>() : nullptr;
    return bar ? bar->value() : -1;
}

int Written(const std::filesystem::path& folder)
{
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        n += e.path().extension() == ".BMP";
    return n;
}

// The program with a series of `members` random orientations to be saved
// into a folder of its own, the images as TCC at aperture 2.
struct SavedSeries {
    explicit SavedSeries(int members)
    {
        folder = p.run->dir / "progress";
        std::filesystem::create_directories(folder);
        SetClusterSeriesChooser([this](QWidget*, int) { return (folder / "img.BMP").string(); });
        p.app().imagingMode = 0;  // TCC
        p.app().tem.objAperture = 2.0;
        p.app().abortMode = 2;  // the box
        // Without the dialog the tests stop at p.Made().
        if (!p.Made())
            return;
        p.Dialog().Control(IDC_CLUSTER_RANDOM)->click();
        p.Dialog().Field(IDC_CLUSTER_RANDOM_COUNT)->setText(QString::number(members));
        Messages().Clear();
    }
    // Runs the series of `button`, noting every check point.
    std::vector<Seen> Run(int button)
    {
        std::vector<Seen> seen;
        orvane_test::PumpAtEveryCheckPoint pump;
        orvane_test::AtCheckPoints check([&](int) { seen.push_back({BarPosition(), Written(folder)}); });
        p.Dialog().Button(button)->click();
        QCoreApplication::processEvents();
        return seen;
    }
    Program p;
    std::filesystem::path folder;
    // Small blocks of TCC pairs: the image has check points of its own.
    orvane_test::TccPairsPerBlock blocks{20};
};

} // namespace

TEST(NewClusterSeriesProgress, TheBarRisesOverEveryMembersSlicesAndImage)
{
    constexpr int kMembers = 3;
    SavedSeries s(kMembers);
    ASSERT_TRUE(s.p.Made());
    const std::vector<Seen> seen = s.Run(IDC_CLUSTER_IMAGING_SAVE);
    ASSERT_EQ(Written(s.folder), kMembers);
    EXPECT_TRUE(Messages().Texts().empty()) << Messages().Texts().front();
    EXPECT_EQ(orvane_test::ShownProgress(), nullptr);  // gone with the series
    ASSERT_FALSE(seen.empty());
    // From the first check point that shows the dialog, the bar never goes
    // back; once the dialog has gone (the last image made) it stays away.
    const auto first = std::find_if(seen.begin(), seen.end(), [](const Seen& x) { return x.position >= 0; });
    ASSERT_NE(first, seen.end());
    const auto gone = std::find_if(first, seen.end(), [](const Seen& x) { return x.position < 0; });
    for (auto it = gone; it != seen.end(); ++it)
        EXPECT_EQ(it->position, -1);
    if (gone != seen.end()) {
        EXPECT_EQ(gone->written, kMembers);
    }
    int last = 0;
    std::map<int, std::vector<int>> ofMember;  // the positions seen while member k (from 0) was made
    for (auto it = first; it != gone; ++it) {
        ASSERT_GE(it->position, last) << it - seen.begin();
        last = it->position;
        if (it->written < kMembers)
            ofMember[it->written].push_back(it->position);
    }
    ASSERT_EQ(ofMember.size(), static_cast<std::size_t>(kMembers));
    for (const auto& [k, positions] : ofMember) {
        SCOPED_TRACE(k);
        // The member's share of the bar: (k, k + 1) of kMembers.
        const int from = RunPosition(k, kMembers), to = RunPosition(k + 1, kMembers) + 1;
        const int middle = (from + to) / 2;
        for (int pos : positions) {
            EXPECT_GE(pos, from);
            EXPECT_LE(pos, to);
        }
        // The bar moves with the member's slices (the lower half of its
        // share) and with its image's pairs (the upper half).
        std::vector<int> distinct = positions;
        distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
        EXPECT_GE(std::count_if(distinct.begin(), distinct.end(), [&](int pos) { return pos > from && pos < middle; }),
                  2);
        EXPECT_GE(std::count_if(distinct.begin(), distinct.end(), [&](int pos) { return pos > middle; }), 2);
        // It stands at no place for more than a third of the member's
        // check points.
        for (int pos : distinct)
            EXPECT_LE(3 * std::count(positions.begin(), positions.end(), pos),
                      static_cast<std::ptrdiff_t>(positions.size()))
                << "the bar stood at " << pos;
    }
    s.p.ExpectModelBack();
}

// The Imaging Test series (nothing saved) shows the same progress: it rises
// from its first member on and ends near the end; a series refused at its
// first image (an embedding element the tables do not know) shows none.
TEST(NewClusterSeriesProgress, TheTestSeriesShowsItsBarAndARefusedSeriesNone)
{
    SavedSeries s(2);
    ASSERT_TRUE(s.p.Made());
    const std::vector<Seen> seen = s.Run(IDC_CLUSTER_IMAGING_TEST);
    EXPECT_TRUE(Messages().Texts().empty()) << Messages().Texts().front();
    int highest = -1, moves = 0;
    for (const Seen& x : seen) {
        moves += x.position > highest && highest >= 0 ? 1 : 0;
        highest = std::max(highest, x.position);
    }
    EXPECT_GE(highest, 180);
    EXPECT_GE(moves, 8);

    SavedSeries refused(2);
    refused.p.Dialog().Field(IDC_CLUSTER_UPPER)->setText("5");
    refused.p.Dialog().Field(IDC_CLUSTER_ELEMENT)->setText("Qq");
    bool shown = false;
    {
        orvane_test::PumpAtEveryCheckPoint pump;
        orvane_test::AtCheckPoints check([&](int) { shown = shown || orvane_test::ShownProgress() != nullptr; });
        refused.p.Dialog().Button(IDC_CLUSTER_IMAGING_TEST)->click();
        QCoreApplication::processEvents();
    }
    EXPECT_FALSE(shown);
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{"Undefined atomic element!!"});
    EXPECT_EQ(orvane_test::ShownProgress(), nullptr);
}
