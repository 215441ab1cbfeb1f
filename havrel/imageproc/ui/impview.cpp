#include "havrel/imageproc/ui/impview.h"

#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPainter>

#include "havrel/core/havrel_app.h"
#include "havrel/core/ui/havrelview.h"
#include "havrel/imageproc/ui/dialogovsdemo.h"
#include "havrel/imageproc/ui/ftview.h"

CImpView::CImpView(CHavrelView* mainView) : CResultView(WindowKind::ImportedImage, mainView, nullptr)
{
    setObjectName("importedImageWindow");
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
    menu.exec(event->globalPos());
}

CDialog_OVS_demo* CImpView::OversamplingDemo()
{
    if (!ovsDemo_)
        ovsDemo_ = new CDialog_OVS_demo(this);
    return ovsDemo_;
}

void CImpView::Open_Oversampling_Demo()
{
    OversamplingDemo()->Open();
}
