#include "havrel/imageproc/ui/impview.h"

#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPainter>

#include "havrel/core/havrel_app.h"
#include "havrel/core/ui/havrelview.h"
#include "havrel/imageproc/ui/ftview.h"
#include "havrel/imageproc/ui/matchcommands.h"
#include "havrel/res/command_ids.h"

CImpView::CImpView(CHavrelView* mainView) : CResultView(WindowKind::ImportedImage, mainView, nullptr)
{
    setObjectName("importedImageWindow");
    AddCommand(ID_PROCESS_IMG_MATCH_2D, [this] { OnImgMatch2d(); });
    AddCommand(ID_PROCESS_IMG_MATCH_1D, [this] { OnImgMatch1d(); });
    AddCommand(ID_PROCESS_IMG_MATCH_1D_FOLDERS, [this] { OnImgMatch1dFolders(); });
    AddCommand(ID_PROCESS_IMG_MATCH_2D_NO_ROT, [this] { OnImgMatch2dNoRot(); });
}

void CImpView::OnImgMatch1d() { RunImgMatch1d(*this); }
void CImpView::OnImgMatch1dFolders() { RunImgMatch1dFolders(*this); }
void CImpView::OnImgMatch2d() { RunImgMatch2d(*this, true); }
void CImpView::OnImgMatch2dNoRot() { RunImgMatch2d(*this, false); }

void CImpView::mouseDoubleClickEvent(QMouseEvent* event)
{
    ShowNextMatchDirection(*this);
    CResultView::mouseDoubleClickEvent(event);
}

CImpView::~CImpView()
{
    if (FtView* ft = ftView_.data())
        ft->ClearSource();
}

void CImpView::SetDefaultCalibrationLine()
{
    const int w = m_dib.Width(), h = m_dib.Height();
    lineX0 = w / 4;
    lineY0 = h / 2;
    lineX1 = 3 * w / 4;
    lineY1 = h / 2;
}

FtView* CImpView::OnFtIft()
{
    CHavrelView* view = MainView();
    if (!view || m_dib.Width() < 1)
        return nullptr;
    if (FtView* old = ftView_.data()) {
        ftView_ = nullptr;
        QWidget* oldFrame = old->parentWidget();
        delete (oldFrame ? oldFrame : static_cast<QWidget*>(old));
    }
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    auto* ft = new FtView(view, this);
    CHavrelApp& app = view->App();
    app.SelectCudaDevice();
    Check_FFT_Size(m_dib.Width(), m_dib.Height());
    const bool ok = ft->TransformImage(m_dib, app);
    QGuiApplication::restoreOverrideCursor();
    if (!ok) {
        delete ft;
        return nullptr;
    }
    ft->pixelSize = pixelSize;
    ft->title = name;
    ftView_ = ft;
    QWidget* frame = parentWidget() ? parentWidget() : this;
    view->ShowResultWindow(ft, windowTitle().toStdString() + "+FT", frame->pos() + QPoint(10, 10),
                           QSize(m_dib.Width(), m_dib.Height()));
    return ft;
}

void CImpView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    m_dib.Draw(&p, 0, 0);
}

void CImpView::contextMenuEvent(QContextMenuEvent* event)
{
    if (!rect().contains(event->pos()))
        return;
    QMenu menu(this);
    QMenu* process = menu.addMenu("Process");
    process->addAction("FT/IFT", this, [this] { OnFtIft(); });
    process->addSeparator();
    process->addAction("Img Match 2D", this, [this] { OnImgMatch2d(); });
    process->addAction("Img Match 1D", this, [this] { OnImgMatch1d(); });
    process->addAction("Img Match 1D folders", this, [this] { OnImgMatch1dFolders(); });
    menu.exec(event->globalPos());
}
