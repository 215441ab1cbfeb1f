#pragma once
// The framework's print and print-preview machinery on Qt Print Support:
// the print dialog that starts a print job and the preview window that
// draws the pages on screen. Both can be replaced (tests print to PDF).

#include <functional>

class QPrinter;
class QWidget;

// Draws the pages of a job on `printer`.
using PrintPagesFunction = std::function<void(QPrinter& printer)>;

// Shows the print dialog for `printer`; true when the user asks to print.
using PrintDialogRunner = std::function<bool(QPrinter& printer, QWidget* parent)>;
// Shows the preview of the pages that `paint` draws until the user closes it.
using PrintPreviewRunner = std::function<void(QPrinter& printer, QWidget* parent, const PrintPagesFunction& paint)>;

// Install a replacement; an empty function restores the dialog.
void SetPrintDialogRunner(PrintDialogRunner runner);
void SetPrintPreviewRunner(PrintPreviewRunner runner);

// The print dialog (QPrintDialog) through the installed runner.
bool RunPrintDialog(QPrinter& printer, QWidget* parent);
// The preview window (QPrintPreviewDialog, modal) through the installed runner.
void RunPrintPreview(QPrinter& printer, QWidget* parent, const PrintPagesFunction& paint);
