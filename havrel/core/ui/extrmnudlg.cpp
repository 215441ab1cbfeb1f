#include "havrel/core/ui/extrmnudlg.h"

#include <QCloseEvent>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "havrel/core/havrel_app.h"
#include "havrel/core/ui/darkdialogtheme.h"
#include "havrel/core/ui/havrelview.h"
#include "havrel/res/command_ids.h"

CExtrMnuDlg::CExtrMnuDlg(QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::CustomizeWindowHint)
{
    setObjectName("menus169");
    setWindowTitle("Menus");
    // The panel keeps the system colours of its (absent) static text.
    theme_ = new DarkDialogTheme(this, false);
    auto* column = new QVBoxLayout(this);
    const std::pair<int, const char*> buttons[] = {
        {IDC_READ_CRYSTAL, "Read Crystal/Cluster File"},
        {IDC_DISPLAY_CRYSTAL, "Display Crystal Model"},
        {IDC_CALC_TEM_IMAGE, "Calc   TEM Image"},
        {IDC_OPEN_STEM_CBD, "Open    STEM && CBD"},
    };
    for (const auto& [id, text] : buttons) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QString("button%1").arg(id));
        b->setMinimumSize(190, 44);
        b->setAutoDefault(false);
        theme_->OwnerDraw(b);
        connect(b, &QPushButton::clicked, this, [this, id = id] { OnButton(id); });
        column->addWidget(b);
    }
}

QPushButton* CExtrMnuDlg::Button(int id) const { return findChild<QPushButton*>(QString("button%1").arg(id)); }

int CExtrMnuDlg::CommandFor(int buttonId, int clusterFlag)
{
    switch (buttonId) {
    case IDC_READ_CRYSTAL:
        return ID_FILE_OPEN;
    case IDC_DISPLAY_CRYSTAL:
        return ID_CALC_CRYSTAL_3D_VIEW;
    case IDC_CALC_TEM_IMAGE:
        return clusterFlag ? ID_CALC_CLUSTER_IMAGE : ID_CALC_CRYSTAL_IMAGE;
    default:
        return 0;
    }
}

void CExtrMnuDlg::OnButton(int buttonId)
{
    if (buttonId == IDC_OPEN_STEM_CBD) {
        OnOpenStemCbd();
        return;
    }
    const CHavrelApp* app = GetHavrelApp();
    const int command = CommandFor(buttonId, app ? app->clusterFlag : 0);
    CommandTarget* target = commandTarget ? commandTarget : static_cast<CommandTarget*>(mainView);
    if (command && target)
        target->OnCmdMsg(command, true);
}

void CExtrMnuDlg::OnOpenStemCbd()
{
    CommandTarget* target = commandTarget ? commandTarget : static_cast<CommandTarget*>(mainView);
    if (target)
        target->OnCmdMsg(ID_CALC_PROBE_STEM, true);
    if (!stemCbdWindows || !mainView)
        return;
    const StemCbdWindows windows = stemCbdWindows();
    if (!windows.simulator)
        return;
    if (windows.selectArray256)
        windows.selectArray256();
    const QRect viewRect(mainView->mapToGlobal(QPoint(0, 0)), mainView->size());
    ArrangeStemCbdWindows(windows, viewRect);
}

void CExtrMnuDlg::ArrangeStemCbdWindows(const StemCbdWindows& windows, const QRect& mainViewRect)
{
    if (windows.beamRadiusPanel) {
        const int height = windows.beamRadiusPanel->frameGeometry().height();
        const int y = std::max(mainViewRect.top(), mainViewRect.top() + mainViewRect.height() - height);
        windows.beamRadiusPanel->move(mainViewRect.left(), y);
    }
    const int stemWidth = windows.stemPanel ? windows.stemPanel->frameGeometry().width() : 0;
    if (windows.simulator)
        windows.simulator->move(stemWidth, 0);
    if (windows.ronchiWindow && windows.simulator)
        windows.ronchiWindow->move(stemWidth, windows.simulator->frameGeometry().height());
}

void CExtrMnuDlg::closeEvent(QCloseEvent* event)
{
    // The Close item is grey: the panel can only be minimised.
    event->ignore();
}
