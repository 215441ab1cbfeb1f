// The New Cluster dialog's saved image series on a small gold cut-out,
// driven by clicks: Cancel in the box stops the series after the image in
// hand (the images so far stay written), and clicks on the series buttons
// while a series goes start no second series.
#include <QCoreApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "havrel/core/ui/runguard.h"
#include "havrel/viewer3d/ui/newclusterdialog.h"
#include "new_cluster_fixture.h"
#include "recording_message_sink.h"
#include "run_check_points.h"
#include "tests/gpu/runtime/emulated_devices.h"

using orvane_test::AtCheckPoints;
using orvane_test::Messages;
using orvane_test::ShownCalcBox;
using orvane_test::ShownProgress;

namespace {

// The cluster windows the main view holds now.
std::vector<QPointer<QWidget>> OpenClusterWindows(CHavrelView& view)
{
    std::vector<QPointer<QWidget>> out;
    for (int i = 0; i < view.clusterWindows.Capacity(); ++i)
        if (QWidget* w = view.clusterWindows.At(i))
            out.emplace_back(w);
    return out;
}

using new_cluster_test::Program;

struct Series {
    Program p;
    std::filesystem::path folder;
    int chooserCalls = 0;
    orvane_test::PumpAtEveryCheckPoint pumps;

    explicit Series(int images, int abortMode)
    {
        folder = p.run->dir / "series";
        std::filesystem::create_directories(folder);
        SetClusterSeriesChooser([this](QWidget*, int) {
            ++chooserCalls;
            return (folder / "rnd.BMP").string();
        });
        p.app().abortMode = abortMode;
        // Without the dialog the tests stop at p.Made().
        if (!p.Made())
            return;
        CNewClusterDialog& d = p.Dialog();
        d.Control(IDC_CLUSTER_RANDOM)->click();
        d.Field(IDC_CLUSTER_RANDOM_COUNT)->setText(QString::number(images));
        Messages().Clear();
    }
    int Written() const
    {
        int n = 0;
        for (const auto& e : std::filesystem::directory_iterator(folder))
            n += e.path().extension() == ".BMP";
        return n;
    }
    void Click(int id) { QTest::mouseClick(p.Dialog().Button(id), Qt::LeftButton); }
};

// Counts the showings of the box "Calculating image(s)".
class BoxShowings : public QObject {
public:
    BoxShowings() { qApp->installEventFilter(this); }
    ~BoxShowings() override { qApp->removeEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            if (auto* box = qobject_cast<QMessageBox*>(watched); box && box->windowTitle() == "Calculating image(s)")
                ++count;
        return false;
    }
};

} // namespace

TEST(NewClusterSeries, CancelInTheBoxStopsTheSeriesAfterTheImageInHand)
{
    Series s(4, 2);
    ASSERT_TRUE(s.p.Made());
    bool clicked = false;
    AtCheckPoints cancel([&](int) {
        QMessageBox* box = ShownCalcBox();
        if (clicked || !box || s.Written() < 1)
            return;
        clicked = true;
        QTest::mouseClick(box->button(QMessageBox::Cancel), Qt::LeftButton);
    });
    s.Click(IDC_CLUSTER_IMAGING_SAVE);
    QCoreApplication::processEvents();
    ASSERT_TRUE(clicked);
    EXPECT_EQ(s.Written(), 1);
    EXPECT_EQ(ShownCalcBox(), nullptr);
    EXPECT_EQ(ShownProgress(), nullptr);
    EXPECT_EQ(s.p.run->View().runFlag.load(), 0);
    EXPECT_FALSE(CRunGuard::Instance().Busy());
    EXPECT_TRUE(Messages().Texts().empty()) << Messages().Texts().front();
    s.p.ExpectModelBack();
}

TEST(NewClusterSeries, ClicksOnTheSeriesButtonsDuringASeriesStartNoSecondSeries)
{
    Series s(2, 2);
    ASSERT_TRUE(s.p.Made());
    CRunGuard& guard = CRunGuard::Instance();
    const int started = guard.RunsStarted(), refused = guard.InputRefused();
    bool clicked = false;
    AtCheckPoints again([&](int) {
        if (clicked)
            return;
        clicked = true;
        s.Click(IDC_CLUSTER_IMAGING_SAVE);
        s.Click(IDC_CLUSTER_IMAGING_TEST);
        s.Click(IDC_CLUSTER_TEM_IMAGING);
    });
    s.Click(IDC_CLUSTER_IMAGING_SAVE);
    QCoreApplication::processEvents();
    ASSERT_TRUE(clicked);
    EXPECT_EQ(s.chooserCalls, 1);  // no second series asked for its file
    EXPECT_EQ(s.Written(), 2);     // the series ran whole
    EXPECT_EQ(guard.RunsStarted(), started + 1);
    EXPECT_GE(guard.InputRefused(), refused + 3);
    EXPECT_TRUE(Messages().Texts().empty()) << Messages().Texts().front();
    s.p.ExpectModelBack();
}

// The series closes the earlier cluster windows only once its first image
// has been made: a series refused at its first image (an embedding element
// the tables do not know) leaves them; an accepted one still replaces them.
TEST(NewClusterSeries, ASeriesRefusedAtItsFirstImageLeavesTheEarlierClusterWindows)
{
    Series s(1, 0);
    ASSERT_TRUE(s.p.Made());
    CHavrelView& view = s.p.run->View();
    s.Click(IDC_CLUSTER_IMAGING_TEST);
    QCoreApplication::processEvents();
    ASSERT_GT(view.clusterWindows.OpenCount(), 0);
    const std::vector<QPointer<QWidget>> earlier = OpenClusterWindows(view);
    const int open = view.clusterWindows.OpenCount();

    CNewClusterDialog& d = s.p.Dialog();
    d.Field(IDC_CLUSTER_UPPER)->setText("5");
    d.Field(IDC_CLUSTER_ELEMENT)->setText("Xx");
    Messages().Clear();
    s.Click(IDC_CLUSTER_IMAGING_TEST);
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{"Undefined atomic element!!"});
    for (const QPointer<QWidget>& w : earlier)
        EXPECT_TRUE(w);
    EXPECT_EQ(view.clusterWindows.OpenCount(), open);

    d.Field(IDC_CLUSTER_UPPER)->setText("0");
    d.Field(IDC_CLUSTER_ELEMENT)->setText("O");
    Messages().Clear();
    s.Click(IDC_CLUSTER_IMAGING_TEST);
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(Messages().Texts().empty()) << Messages().Texts().front();
    for (const QPointer<QWidget>& w : earlier)
        EXPECT_FALSE(w);
    EXPECT_EQ(view.clusterWindows.OpenCount(), open);
    EXPECT_FALSE(CRunGuard::Instance().Busy());
    s.p.ExpectModelBack();
}

// A series refused at its first image, by the lookup of the embedding
// element or by a device that cannot allocate, says so without the abort
// box and closes nothing; a series that computes shows the box.
TEST(NewClusterSeries, ARefusedSeriesShowsNoAbortBoxAndClosesNothing)
{
    Series s(2, 2);
    ASSERT_TRUE(s.p.Made());
    CHavrelView& view = s.p.run->View();
    {
        BoxShowings box;
        s.Click(IDC_CLUSTER_IMAGING_TEST);
        QCoreApplication::processEvents();
        EXPECT_GE(box.count, 1);
    }
    ASSERT_GT(view.clusterWindows.OpenCount(), 0);
    const std::vector<QPointer<QWidget>> earlier = OpenClusterWindows(view);
    const int open = view.clusterWindows.OpenCount();

    CNewClusterDialog& d = s.p.Dialog();
    struct Case {
        const char* name;
        const char* upper;
        const char* element;
        bool failingDevice;
    };
    for (const Case& c : {Case{"unknown element", "5", "Xx", false}, Case{"failing device", "0", "O", true}}) {
        SCOPED_TRACE(c.name);
        d.Field(IDC_CLUSTER_UPPER)->setText(c.upper);
        d.Field(IDC_CLUSTER_ELEMENT)->setText(c.element);
        Messages().Clear();
        BoxShowings box;
        {
            gpuhost::EmulatedDevice failing;
            failing.allocationFails = true;
            std::unique_ptr<orvane_test::EmulatedDevices> devices;
            if (c.failingDevice)
                devices = std::make_unique<orvane_test::EmulatedDevices>(std::vector<gpuhost::EmulatedDevice>{failing});
            s.Click(IDC_CLUSTER_IMAGING_TEST);
            QCoreApplication::processEvents();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(Messages().Texts().size(), 1u);
        EXPECT_EQ(box.count, 0);
        for (const QPointer<QWidget>& w : earlier)
            EXPECT_TRUE(w);
        EXPECT_EQ(view.clusterWindows.OpenCount(), open);
        EXPECT_FALSE(CRunGuard::Instance().Busy());
    }
    d.Field(IDC_CLUSTER_UPPER)->setText("0");
    s.p.ExpectModelBack();
}
