/*
 * Gets a save name either from a function the tests install or from a modal Qt save dialog, gives
 * it the filter's extension, then asks one Yes/No question about every file the save would write
 * that already exists. FittedSaveName asks that question again only when fitting the extension
 * changed a name already chosen. The open dialog, the writability check and the wait cursor are
 * thin wrappers over Qt and file_util.
 */
#include "havrel/core/ui/save_file_dialog.h"

#include <QFileDialog>
#include <QGuiApplication>
#include <QStringList>

#include <algorithm>

#include "havrel/core/file_util.h"
#include "havrel/core/message_sink.h"

namespace {

// Empty on Cancel, and also when the dialog is accepted with no file selected.
std::string TypeInSaveDialog(QWidget* parent, const std::string& filter, const std::string& suffix,
                             const std::string& folder, const std::string& initialName)
{
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(QString::fromStdString(filter));
    dialog.setDefaultSuffix(QString::fromStdString(suffix));
    // The name typed may still get the format's extension: the question
    // about replacing a file comes after that, about the file written.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    if (!folder.empty())
        dialog.setDirectory(QString::fromStdString(folder));
    if (!initialName.empty())
        dialog.selectFile(QString::fromStdString(initialName));
    if (dialog.exec() != QDialog::Accepted)
        return {};
    const QStringList files = dialog.selectedFiles();
    return files.isEmpty() ? std::string() : files.first().toStdString();
}

// A function-local static: built on first use and kept for the program's life; it stays empty
// until SetSaveDialogTyping installs a function.
SaveDialogTyping& Typing()
{
    static SaveDialogTyping typing;
    return typing;
}

} // namespace

void SetSaveDialogTyping(SaveDialogTyping typing) { Typing() = std::move(typing); }

std::string ReplaceFileQuestion(const std::string& path)
{
    return path + " already exists.\nDo you want to replace it?";
}

// MayReplaceFiles calls this only with a non-empty list. One path gives ReplaceFileQuestion; two
// to four are listed one per line; five or more give "5 files already exist, the first of them"
// followed by the first path.
std::string ReplaceFilesQuestion(const std::vector<std::string>& existing)
{
    // Up to this many are listed; a longer list is a series, named by its first.
    constexpr std::size_t kListed = 4;
    if (existing.size() == 1)
        return ReplaceFileQuestion(existing.front());
    if (existing.size() > kListed)
        return std::to_string(existing.size()) + " files already exist, the first of them\n" + existing.front() +
               "\nDo you want to replace them?";
    std::string question = "These files already exist:\n";
    for (const std::string& path : existing)
        question += path + "\n";
    return question + "Do you want to replace them?";
}

std::vector<std::string> ExistingFiles(const std::vector<std::string>& paths)
{
    std::vector<std::string> existing;
    for (const std::string& path : paths) {
        std::error_code ec;
        // symlink_status does not follow links, so a link whose target is gone still counts as
        // existing. The error_code overload does not throw; an unreadable path is skipped.
        if (path.empty() || !std::filesystem::exists(std::filesystem::symlink_status(path, ec)))
            continue;
        // A linear search keeps the first occurrence and the input order, so a series naming one
        // file twice is asked about once.
        if (std::find(existing.begin(), existing.end(), path) == existing.end())
            existing.push_back(path);
    }
    return existing;
}

bool MayReplaceFiles(const std::vector<std::string>& paths)
{
    const std::vector<std::string> existing = ExistingFiles(paths);
    if (existing.empty())
        return true;
    // Only an IDYES answer allows the write; any other result counts as No.
    return AfxMessageBox(ReplaceFilesQuestion(existing), MB_YESNO | MB_ICONEXCLAMATION) == IDYES;
}

bool MayReplaceFile(const std::string& path) { return MayReplaceFiles({path}); }

std::vector<std::string> FilesWrittenFor(const std::string& chosen, const FilesWritten& written)
{
    // With no function, the chosen name alone. A series' function may return frames without the
    // chosen name itself.
    return written ? written(chosen) : std::vector<std::string>{chosen};
}

std::vector<std::string> PictureAndSideText(const std::string& picture)
{
    return {picture, SideFilePathOf(picture)};
}

std::string FittedSaveName(const std::string& chosen, const std::vector<std::string>& accepted,
                           const std::string& extension, const FilesWritten& written)
{
    const std::string path = WithFittingExtension(chosen, accepted, extension);
    // An unchanged name was already asked about by the dialog that chose it, so only a changed
    // name needs the question.
    if (path != chosen && !MayReplaceFiles(FilesWrittenFor(path, written)))
        return {};
    return path;
}

std::string AskSaveFileName(QWidget* parent, const char* filter, const char* suffix, const std::string& folder,
                            const std::string& initialName, const FilesWritten& written)
{
    // The test hook gets no suffix; the fitting below adds the extension either way.
    const std::string typed = Typing() ? Typing()(parent, filter, folder, initialName)
                                       : TypeInSaveDialog(parent, filter, suffix, folder, initialName);
    if (typed.empty())
        return {};
    // A name of another format gets the format's extension, so that what is
    // written is what the name says and a side text never meets its picture.
    const std::string path = WithFittingExtension(typed, ExtensionsOfFilter(filter), suffix);
    return MayReplaceFiles(FilesWrittenFor(path, written)) ? path : std::string();
}

std::string AskOpenFileName(QWidget* parent, const char* filter, const std::string& folder)
{
    QFileDialog dialog(parent, QString(), QString::fromStdString(folder), QString::fromUtf8(filter));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setOption(QFileDialog::ReadOnly, true);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().front().toStdString();
}

bool CanOpenForWriting(const std::filesystem::path& path) { return CanWriteFile(path.string()); }

// Qt keeps override cursors on a stack, so nested WaitCursors each restore only the one they set.
WaitCursor::WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }

WaitCursor::~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }
