/*
 * Turns the length of an image window's red line into a pixel size. UpdateLineLength shows the
 * line's length and the real length the current pixel size gives it. OnOK reads the typed real
 * length, stores real length / line length as the window's pixel size and has the window update
 * its calibration. The window is held weakly, and every handler does nothing once it is gone.
 */
#include "havrel/imageproc/ui/dlgcalib.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <cmath>

#include "havrel/core/message_sink.h"
#include "havrel/core/ui/dataexchange.h"
#include "havrel/imageproc/imp_analysis.h"
#include "havrel/imageproc/ui/impview.h"

CDlgCalib::CDlgCalib(CImpView* window) : ThemedDialog(window, "calibDialog143", "Caliblation"), window_(window)
{
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setModal(false);
    auto* grid = new QGridLayout(this);
    QLabel* realLabel = NewStaticText(this, IDC_REAL_LABEL);
    realLabel->setText("Real (A) =");
    grid->addWidget(realLabel, 0, 0);
    grid->addWidget(NewEdit(this, IDC_REAL_LENGTH, 90), 0, 1);
    grid->addWidget(new QLabel("Line:", this), 1, 0);
    QLabel* line = NewStaticText(this, IDC_LINE);
    line->setMinimumWidth(90);
    grid->addWidget(line, 1, 1);
    QPushButton* update = NewButton(1, "Update");
    QPushButton* close = NewButton(2, "Close");
    grid->addWidget(update, 2, 0);
    grid->addWidget(close, 2, 1);
    grid->setSizeConstraint(QLayout::SetFixedSize);
    connect(update, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(close, &QPushButton::clicked, this, [this] { OnCancel(); });
    // Return in the length field acts like "Update".
    connect(Field(IDC_REAL_LENGTH), &QLineEdit::returnPressed, this, [this] { OnOK(); });
}

void CDlgCalib::DoDataExchange(CDataExchange& dx)
{
    dx.Number(Field(IDC_REAL_LENGTH), m_realLength);
    dx.Text(StaticText(IDC_LINE), m_lineText);
}

void CDlgCalib::SetRealLabel(const std::string& text)
{
    StaticText(IDC_REAL_LABEL)->setText(QString::fromStdString(text));
}

void CDlgCalib::UpdateLineLength()
{
    CImpView* w = window_.data();
    if (!w)
        return;
    const double l = w->LineLength();
    m_lineText = Format_Line_Length(l);
    m_realLength = Covered_Real_Length(l, w->pixelSize);
    UpdateData(false);
}

void CDlgCalib::OnOK()
{
    CImpView* w = window_.data();
    if (!w)
        return;
    const double l = w->LineLength();
    if (!UpdateData(true))
        return;
    m_lineText = Format_Line_Length(l);
    // A real length of 0 or less (or no number) gives no pixel size: the FT
    // and sampled windows would take a negative or endless one. The pixel
    // size stays, as for a line of no length, which measures nothing.
    if (!(m_realLength > 0.0) || !std::isfinite(m_realLength)) {
        AfxMessageBox(kCalibRealLengthMessage);
    } else if (l > 0.0) {
        // For example, 50 A over a line of 100 pixels gives a pixel size of 0.5 A per pixel.
        w->pixelSize = m_realLength / l;
        w->Update_Calibration();
    }
    // This replaces the typed value with what the stored pixel size gives the line. After a
    // refusal, that is the length from the old pixel size.
    m_realLength = Covered_Real_Length(l, w->pixelSize);
    UpdateData(false);
}

void CDlgCalib::OnCancel()
{
    // The base reject is called because reject() is overridden to come back here. Turning
    // calibration mode off and repainting makes the line disappear.
    QDialog::reject();
    if (CImpView* w = window_.data()) {
        w->calibMode = 0;
        w->update();
    }
}
