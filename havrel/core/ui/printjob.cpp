/*
 * Routes the print dialog and the print preview through Replaceable. Each Run function calls the
 * runner installed by its Set function, or the Qt dialog defined here when no runner is installed.
 */
#include "havrel/core/ui/printjob.h"

#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>

#include "havrel/core/ui/replaceable.h"

namespace {

bool ShowPrintDialog(QPrinter& printer, QWidget* parent)
{
    QPrintDialog dialog(&printer, parent);
    return dialog.exec() == QDialog::Accepted;
}

void ShowPrintPreview(QPrinter& printer, QWidget* parent, const PrintPagesFunction& paint)
{
    QPrintPreviewDialog preview(&printer, parent);
    // The preview emits paintRequested whenever it needs the pages drawn. The captured reference
    // to paint stays valid because exec blocks until the preview closes.
    QObject::connect(&preview, &QPrintPreviewDialog::paintRequested, &preview,
                     [&paint](QPrinter* p) { paint(*p); });
    preview.exec();
}

using PrintDialog = Replaceable<&ShowPrintDialog>;
using PrintPreview = Replaceable<&ShowPrintPreview>;

} // namespace

void SetPrintDialogRunner(PrintDialogRunner runner) { PrintDialog::Install(std::move(runner)); }
void SetPrintPreviewRunner(PrintPreviewRunner runner) { PrintPreview::Install(std::move(runner)); }

bool RunPrintDialog(QPrinter& printer, QWidget* parent) { return PrintDialog::Call(printer, parent); }

void RunPrintPreview(QPrinter& printer, QWidget* parent, const PrintPagesFunction& paint)
{
    PrintPreview::Call(printer, parent, paint);
}
