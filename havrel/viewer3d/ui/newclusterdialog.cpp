#include "havrel/viewer3d/ui/newclusterdialog.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "havrel/core/ui/darkdialogtheme.h"
#include "havrel/core/ui/dataexchange.h"
#include "havrel/viewer3d/crystal_view_model.h"
#include "havrel/viewer3d/ui/crystalviewdlg.h"

CNewClusterDialog::CNewClusterDialog(ClusterUnit& unit, CCrystalViewDlg* viewer)
    : ThemedDialog(viewer, "CNewClusterDialog", "New Cluster X Y Z"), unit_(unit), viewer_(viewer)
{
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint);
    setModal(false);
    setFont(DarkDialogTheme::DialogFont(9));

    auto* reunit = new QGroupBox("Reunit and TEM imaging", this);
    auto* g = new QGridLayout(reunit);
    const std::pair<int, const char*> sizes[] = {{IDC_CLUSTER_X, "X"}, {IDC_CLUSTER_Y, "Y"}, {IDC_CLUSTER_Z, "Z"}};
    int r = 0;
    for (const auto& [id, label] : sizes) {
        g->addWidget(new QLabel(label, reunit), r, 0);
        QLineEdit* e = NewEdit(reunit, id, 80);
        e->setAlignment(Qt::AlignCenter);
        e->installEventFilter(this);
        g->addWidget(e, r, 1);
        ++r;
    }
    auto add = [&](QGridLayout* grid, int id, const char* text, int row, int col, bool enabled) {
        QPushButton* b = NewButton(id, text);
        b->setParent(grid->parentWidget());
        b->setEnabled(enabled);
        grid->addWidget(b, row, col);
    };
    add(g, IDC_CLUSTER_REUNIT, "Reunit", 0, 2, true);
    // The imaging of a cut-out cluster is not offered yet.
    add(g, IDC_CLUSTER_TEM_IMAGING, "TEM Imaging", 1, 2, false);
    add(g, IDC_CLUSTER_IMAGING_TEST, "Imaging Test", 2, 2, false);
    add(g, IDC_CLUSTER_IMAGING_SAVE, "Imaging and Save", 3, 2, false);
    auto* stem = new QGroupBox("STEM functions", this);
    auto* sg = new QGridLayout(stem);
    add(sg, IDC_CLUSTER_STEM, "STEM ", 0, 0, false);
    add(sg, IDC_CLUSTER_STEM_CC, "STEM Cc", 0, 1, false);
    add(sg, IDC_CLUSTER_STEM_FP, "STEM F. Phonon", 0, 2, false);
    add(sg, IDC_CLUSTER_CBD, "CBD ", 1, 0, false);
    add(sg, IDC_CLUSTER_CBD_CC, "CBD Cc", 1, 1, false);
    add(sg, IDC_CLUSTER_CBD_FP, "CBD F.Phonon", 1, 2, false);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(NewButton(IDC_CLUSTER_SAVE, "Save Cluster"));
    buttons->addWidget(NewButton(IDC_CLUSTER_QUIT, "Quit"));
    auto* top = new QVBoxLayout(this);
    top->addWidget(reunit);
    top->addWidget(stem);
    top->addLayout(buttons);

    connect(Button(IDC_CLUSTER_REUNIT), &QPushButton::clicked, this, [this] { OnReunit(); });
    connect(Button(IDC_CLUSTER_SAVE), &QPushButton::clicked, this, [this] { OnSaveCluster(); });
    connect(Button(IDC_CLUSTER_QUIT), &QPushButton::clicked, this, [this] { OnQuit(); });
}

void CNewClusterDialog::DoDataExchange(CDataExchange& dx)
{
    dx.Number(Field(IDC_CLUSTER_X), unit_.X);
    dx.Number(Field(IDC_CLUSTER_Y), unit_.Y);
    dx.Number(Field(IDC_CLUSTER_Z), unit_.Z);
}

void CNewClusterDialog::OnReunit()
{
    if (!UpdateData(true))
        return;
    if (viewer_)
        viewer_->Recut();
    UpdateData(false);
}

void CNewClusterDialog::OnSaveCluster()
{
    if (viewer_)
        viewer_->SaveClusterCrt();
    End();
}

void CNewClusterDialog::OnQuit() { End(); }

void CNewClusterDialog::End()
{
    if (ended_)
        return;
    ended_ = true;
    if (viewer_)
        viewer_->RestoreCrystalView();
    unit_.typedSizes = 0;
    hide();
    deleteLater();
}

void CNewClusterDialog::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
        OnQuit();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return;
    default:
        ThemedDialog::keyPressEvent(event);
    }
}

void CNewClusterDialog::closeEvent(QCloseEvent* event)
{
    // Only Quit and Save Cluster end the window.
    event->ignore();
}

void CNewClusterDialog::wheelEvent(QWheelEvent* event)
{
    event->accept();
    if (!wheelTarget_)
        return;
    UpdateData(true);
    double* sizes[3] = {&unit_.X, &unit_.Y, &unit_.Z};
    *sizes[wheelTarget_ - 1] += event->angleDelta().y() / 120;
    UpdateData(false);
    OnReunit();
}

bool CNewClusterDialog::eventFilter(QObject* watched, QEvent* event)
{
    const int ids[3] = {IDC_CLUSTER_X, IDC_CLUSTER_Y, IDC_CLUSTER_Z};
    for (int k = 0; k < 3; ++k) {
        if (watched != Field(ids[k]))
            continue;
        if (event->type() == QEvent::FocusIn) {
            unit_.typedSizes = 1;
            wheelTarget_ = k + 1;
        } else if (event->type() == QEvent::Wheel) {
            wheelEvent(static_cast<QWheelEvent*>(event));
            return true;
        }
    }
    return ThemedDialog::eventFilter(watched, event);
}
