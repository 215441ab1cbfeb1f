/*
 * Asks for a save name and writes DIB pictures as BMP files. Both file dialogs sit behind
 * Replaceable wrappers that SetBmpExportChooser and SetSaveFileChooser can replace, and every
 * answer passes through FittedSaveName so the extension matches the format. ExportDibAsBmpWith
 * writes the picture together with any extra files through Write_Export_Files; ExportDibAsBmp
 * checks that the file opens and writes it through WriteDibFile. Both remember the chosen folder
 * in app.exportFolder.
 */
#include "havrel/imaging/ui/bmpexport.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>
#include <filesystem>

#include "havrel/core/dib.h"
#include "havrel/core/file_util.h"
#include "havrel/core/havrel_app.h"
#include "havrel/core/message_sink.h"
#include "havrel/core/ui/replaceable.h"
#include "havrel/core/ui/save_file_dialog.h"

namespace {

std::string AskWithFileDialog(QWidget* parent, const std::string& folder)
{
    // The default chooser: a BMP save dialog opened in the given folder.
    return AskSaveFileName(parent, "BMP Files (*.BMP *.bmp)", "BMP", folder);
}

using Chooser = Replaceable<&AskWithFileDialog>;

std::string AskSaveWithFileDialog(QWidget* parent, const std::string& folder, const SaveFileSpec& spec)
{
    // Unlike the BMP chooser, this one passes the spec's filter, default extension and written
    // list to the dialog.
    return AskSaveFileName(parent, spec.filter, spec.defaultExtension, folder, std::string(), spec.written);
}

using SaveChooser = Replaceable<&AskSaveWithFileDialog>;

} // namespace

void SetSaveFileChooser(SaveFileChooser chooser) { SaveChooser::Install(std::move(chooser)); }

std::string AskSaveFile(QWidget* parent, const std::string& folder, const SaveFileSpec& spec)
{
    // What is written is what the name says: a name of another format gets
    // the format's extension (a 16-bit TIFF typed as "x.jpg" is no JPEG, a
    // picture named "x.txt" would be overwritten by its own side text).
    return FittedSaveName(SaveChooser::Call(parent, folder, spec), ExtensionsOfFilter(spec.filter),
                          spec.defaultExtension, spec.written);
}

bool WriteDibFile(const CDIB& dib, const std::string& file)
{
    const std::filesystem::path path(file);
    // Checked before writing, so a file that cannot be opened gets its own message and no write is
    // tried.
    if (!CanOpenForWriting(path)) {
        AfxMessageBox(CantOpenMessage("Can't open the File....", file));
        return false;
    }
    AtomicWriteFailure failure = AtomicWriteFailure::None;
    int error = 0;
    if (!dib.Write(path, &failure, &error)) {
        AfxMessageBox(SaveFailureMessage(failure, "Falied to save DIB", file, error));
        // When the only failure is NotSynced, the message is still shown but the call reports the
        // file as written.
        return failure == AtomicWriteFailure::NotSynced;
    }
    return true;
}

void SetBmpExportChooser(BmpExportChooser chooser) { Chooser::Install(std::move(chooser)); }

namespace {

// The chosen BMP name (the folder remembered), or empty.
std::string AskBmpName(CHavrelApp& app, QWidget* parent, const FilesWritten& written)
{
    // The dialog's question covers the side text too.
    const std::string typed = Chooser::Replaced()
                                  ? Chooser::Call(parent, app.exportFolder)
                                  : AskSaveFileName(parent, "BMP Files (*.BMP *.bmp)", "BMP", app.exportFolder,
                                                    std::string(), written);
    // The name is fitted to the BMP extension before the folder is remembered; an empty result
    // means nothing was chosen.
    const std::string chosen = FittedSaveName(typed, {"BMP"}, "BMP", written);
    if (!chosen.empty())
        app.exportFolder = std::filesystem::path(chosen).parent_path().string();
    return chosen;
}

} // namespace

bool ExportDibAsBmpWith(CHavrelApp& app, const CDIB& dib, QWidget* parent, const FilesWritten& written,
                        const std::function<std::vector<ExportFile>(const std::string& chosen)>& alsoWritten)
{
    const std::string chosen = AskBmpName(app, parent, written);
    if (chosen.empty())
        return false;
    std::vector<ExportFile> files{Dib_File(dib, chosen)};
    if (alsoWritten)
        for (ExportFile& f : alsoWritten(chosen))
            files.push_back(std::move(f));
    // Only a complete write of every file counts as success; the extra files from alsoWritten go
    // in the same batch as the picture.
    return Write_Export_Files(files) == FrameWrite::Written;
}

bool ExportDibAsBmp(CHavrelApp& app, const CDIB& dib, QWidget* parent, std::string* openedPath,
                    const FilesWritten& written)
{
    // The dialog's question covers the side text too.
    const std::string typed = Chooser::Replaced()
                                  ? Chooser::Call(parent, app.exportFolder)
                                  : AskSaveFileName(parent, "BMP Files (*.BMP *.bmp)", "BMP", app.exportFolder,
                                                    std::string(), written);
    const std::string chosen = FittedSaveName(typed, {"BMP"}, "BMP", written);
    if (chosen.empty())
        return false;
    const std::filesystem::path path(chosen);
    // The folder is remembered even when the file then cannot be opened.
    app.exportFolder = path.parent_path().string();
    if (!CanOpenForWriting(path)) {
        AfxMessageBox(CantOpenMessage("Can't open the File....", chosen));
        return false;
    }
    // openedPath is set only after the open check has passed, before the write itself.
    if (openedPath)
        *openedPath = chosen;
    // Written beside the target and renamed over it (CDIB::Write).
    return WriteDibFile(dib, chosen);
}
