// The window tests' rule on covered captions (wm_invariants.h), under a real
// window manager: a caption covered is excused only where a window placed
// in the step and involved (the covered one, or one over it) finds no place
// that keeps it in sight; where one exists the rule names it.

#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wm_invariants.h"
#include "wm_wait.h"

namespace wm = orvane::test::wm;

namespace {

struct Case {
    bool roomAbove;      // the newer window leaves room above it for itself
    const char* placed;  // the window placed in the step ("" none)
    bool excused;
};

}  // namespace

TEST(CaptionRuleUnderWm, ACoveredCaptionIsExcusedOnlyWhereThePlacedWindowFindsNoPlace)
{
    QMainWindow main;
    main.setWindowTitle("main");
    auto* area = new QMdiArea(&main);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    main.setCentralWidget(area);
    main.showMaximized();
    ASSERT_TRUE(wm::WaitFramed(&main)) << wm::ScreenName();
    ASSERT_TRUE(wm::WaitUntil([&] { return main.isMaximized(); }));
    const auto sub = [area](const char* title) {
        auto* w = new QWidget;
        QMdiSubWindow* s = area->addSubWindow(w);
        s->setWindowTitle(title);
        s->show();
        return s;
    };
    QMdiSubWindow* older = sub("older");
    QMdiSubWindow* newer = sub("newer");
    wm::ProgramWindows p;
    p.mainWindow = &main;
    p.area = area;
    ASSERT_TRUE(wm::WaitSettled(p));
    const QSize v = area->viewport()->size();
    const QPoint origin = area->viewport()->mapToGlobal(QPoint(0, 0));
    const std::string top = std::to_string(origin.x()) + "," + std::to_string(origin.y());

    // The older window across the area's bottom, 100 high; the newer one in
    // front over its caption, all across the area too. Without room above:
    // the newer one ends 50 above the area's bottom, so wherever it goes (y
    // 0..50) it holds the older caption, and wherever the older one goes
    // its caption is under the newer one. With room above: at the area's
    // top the newer one keeps clear of it, and the older one's caption
    // shows there too.
    const std::vector<Case> cases = {
        {false, "", false}, {false, "newer", true}, {false, "older", true},
        {true, "", false},  {true, "newer", false}, {true, "older", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.roomAbove ? "room above" : "no room") + ", placed: " + c.placed);
        older->setGeometry(0, v.height() - 100, v.width(), 100);
        newer->setGeometry(c.roomAbove ? QRect(0, 200, v.width(), v.height() - 200)
                                       : QRect(0, 0, v.width(), v.height() - 50));
        newer->raise();
        ASSERT_TRUE(wm::WaitSettled(p));
        std::vector<const QWidget*> placed;
        if (std::string(c.placed) == "newer")
            placed.push_back(newer);
        if (std::string(c.placed) == "older")
            placed.push_back(older);
        std::string excused;
        const std::string broken = wm::BrokenRules(p, placed, &excused);
        const std::string rule = "\"older\" at ";
        if (c.excused) {
            EXPECT_EQ(broken, "") << wm::Layout(p);
            EXPECT_NE(excused.find(rule), std::string::npos) << excused;
            EXPECT_NE(excused.find(std::string("(excused: \"") + c.placed + "\""), std::string::npos) << excused;
        } else {
            EXPECT_EQ(excused, "");
            EXPECT_NE(broken.find(rule), std::string::npos) << broken << wm::Layout(p);
            EXPECT_NE(broken.find("its caption"), std::string::npos) << broken;
            if (*c.placed) {
                EXPECT_NE(broken.find(std::string("(a place for \"") + c.placed + "\" at " + top + ","),
                          std::string::npos)
                    << broken;
            }
        }
        // Without the placed windows nothing is excused, as before.
        EXPECT_EQ(wm::BrokenRules(p).empty(), false);
    }
}
