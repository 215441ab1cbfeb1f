// Condition > Calc. (a modal dialog of the main frame) while the program's
// windows of their own are open: the 3-D view, its New Cluster dialog and
// the Menus panel. Each, brought to the front and activated as the window
// system does on a click (the click itself is refused by the modality),
// goes back under the modal dialog, which is active again and takes the
// keys; Esc closes it.
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "havrel/core/ui/extrmnudlg.h"
#include "havrel/core/ui/havrelview.h"
#include "havrel/core/ui/mainfrm.h"
#include "havrel/res/command_ids.h"
#include "havrel/viewer3d/ui/crystalviewdlg.h"
#include "havrel/viewer3d/ui/newclusterdialog.h"
#include "new_cluster_fixture.h"
#include "recording_message_sink.h"
#include "tests/support/raise_record.h"

using orvane_test::RaiseRecord;

TEST(ModalOverOwnWindows, ConditionCalcStaysAboveTheThreeDViewTheNewClusterDialogAndTheMenusPanel)
{
    new_cluster_test::Program p;
    ASSERT_TRUE(p.Made());
    CHavrelView& view = p.run->View();
    CCrystalViewDlg* viewer = p.Viewer().Dialog();
    ASSERT_NE(viewer, nullptr);
    std::vector<QWidget*> windows{viewer, &p.Dialog()};
    if (view.menuPanel)
        windows.push_back(view.menuPanel.data());
    for (QWidget* w : windows) {
        w->show();
        ASSERT_TRUE(w->isWindow());
    }

    RaiseRecord raises;
    std::size_t next = 0;
    bool clicked = false, closed = false;
    std::vector<bool> back(windows.size(), false);
    QElapsedTimer clock;
    clock.start();
    QTimer look;
    look.setInterval(5);
    QObject::connect(&look, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || closed)
            return;
        if (clock.elapsed() > 120000) {  // a broken build fails, it does not hang
            modal->close();
            return;
        }
        if (QApplication::activeWindow() != modal)
            return;
        if (clicked) {
            if (raises.Last(modal) < raises.Last(windows[next]))
                return;
            back[next] = true;
            clicked = false;
            if (++next == windows.size()) {
                closed = true;
                QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : modal, Qt::Key_Escape);
                return;
            }
        }
        QWidget* w = windows[next];
        w->raise();
        w->activateWindow();
        QTest::mouseClick(w->windowHandle(), Qt::LeftButton, {}, QPoint(w->width() / 2, w->height() / 2));
        clicked = true;
    });
    look.start();
    p.run->Frame().Dispatch(ID_CONDITION_CALC);
    look.stop();
    ASSERT_TRUE(closed);
    for (std::size_t i = 0; i < windows.size(); ++i)
        EXPECT_TRUE(back[i]) << windows[i]->windowTitle().toStdString();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(orvane_test::Messages().Texts().empty());
}
