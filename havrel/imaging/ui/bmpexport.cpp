#include "havrel/imaging/ui/bmpexport.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>
#include <filesystem>

#include "havrel/core/dib.h"
#include "havrel/core/havrel_app.h"
#include "havrel/core/message_sink.h"
#include "havrel/core/ui/replaceable.h"

namespace {

std::string AskWithFileDialog(QWidget* parent, const std::string& folder)
{
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter("BMP Files (*.BMP *.bmp)");
    dialog.setDefaultSuffix("BMP");
    if (!folder.empty())
        dialog.setDirectory(QString::fromStdString(folder));
    if (dialog.exec() != QDialog::Accepted)
        return {};
    const QStringList files = dialog.selectedFiles();
    return files.isEmpty() ? std::string() : files.first().toStdString();
}

using Chooser = Replaceable<&AskWithFileDialog>;

// Whether `path` can be written: an existing file that is writable, or a new
// name in a writable folder.
bool CanOpenForWriting(const std::filesystem::path& path)
{
    const QFileInfo file(QString::fromStdString(path.string()));
    if (file.exists())
        return file.isFile() && file.isWritable();
    std::filesystem::path folder = path.parent_path();
    if (folder.empty())
        folder = ".";
    const QFileInfo dir(QString::fromStdString(folder.string()));
    return dir.isDir() && dir.isWritable();
}

std::string AskSaveWithFileDialog(QWidget* parent, const std::string& folder, const SaveFileSpec& spec)
{
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(QString::fromUtf8(spec.filter));
    dialog.setDefaultSuffix(QString::fromUtf8(spec.defaultExtension));
    if (!folder.empty())
        dialog.setDirectory(QString::fromStdString(folder));
    if (dialog.exec() != QDialog::Accepted)
        return {};
    const QStringList files = dialog.selectedFiles();
    return files.isEmpty() ? std::string() : files.first().toStdString();
}

using SaveChooser = Replaceable<&AskSaveWithFileDialog>;

} // namespace

void SetSaveFileChooser(SaveFileChooser chooser) { SaveChooser::Install(std::move(chooser)); }

std::string AskSaveFile(QWidget* parent, const std::string& folder, const SaveFileSpec& spec)
{
    return SaveChooser::Call(parent, folder, spec);
}

bool WriteDibFile(const CDIB& dib, const std::string& file)
{
    const std::filesystem::path path(file);
    if (!CanOpenForWriting(path)) {
        AfxMessageBox("Can't open the File....");
        return false;
    }
    if (!dib.Write(path)) {
        AfxMessageBox("Falied to save DIB");
        return false;
    }
    return true;
}

void SetBmpExportChooser(BmpExportChooser chooser) { Chooser::Install(std::move(chooser)); }

bool ExportDibAsBmp(CHavrelApp& app, const CDIB& dib, QWidget* parent, std::string* openedPath)
{
    const std::string chosen = Chooser::Call(parent, app.exportFolder);
    if (chosen.empty())
        return false;
    const std::filesystem::path path(chosen);
    app.exportFolder = path.parent_path().string();
    if (!CanOpenForWriting(path)) {
        AfxMessageBox("Can't open the File....");
        return false;
    }
    if (openedPath)
        *openedPath = chosen;
    // Written beside the target and renamed over it (CDIB::Write).
    return WriteDibFile(dib, chosen);
}
