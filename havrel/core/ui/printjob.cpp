#include "havrel/core/ui/printjob.h"

#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>

namespace {

PrintDialogRunner& DialogRunner()
{
    static PrintDialogRunner runner;
    return runner;
}

PrintPreviewRunner& PreviewRunner()
{
    static PrintPreviewRunner runner;
    return runner;
}

} // namespace

void SetPrintDialogRunner(PrintDialogRunner runner) { DialogRunner() = std::move(runner); }
void SetPrintPreviewRunner(PrintPreviewRunner runner) { PreviewRunner() = std::move(runner); }

bool RunPrintDialog(QPrinter& printer, QWidget* parent)
{
    if (DialogRunner())
        return DialogRunner()(printer, parent);
    QPrintDialog dialog(&printer, parent);
    return dialog.exec() == QDialog::Accepted;
}

void RunPrintPreview(QPrinter& printer, QWidget* parent, const PrintPagesFunction& paint)
{
    if (PreviewRunner()) {
        PreviewRunner()(printer, parent, paint);
        return;
    }
    QPrintPreviewDialog preview(&printer, parent);
    QObject::connect(&preview, &QPrintPreviewDialog::paintRequested, &preview,
                     [&paint](QPrinter* p) { paint(*p); });
    preview.exec();
}
