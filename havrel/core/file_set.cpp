/*
 * Saves files through the atomic writers and turns each failure into a single message box.
 * SaveFileReporting saves one file. WriteFileSet first checks every member for refusals and
 * missing bytes, then writes the whole set in one call and reports on the member the writer names.
 * In both, NotSynced counts as saved: the bytes were written and only their lasting is in doubt.
 */
#include "havrel/core/file_set.h"

#include <algorithm>
#include <filesystem>

#include "havrel/core/file_util.h"
#include "havrel/core/message_sink.h"

namespace {

// The path, and the reason on a line of its own when there is one.
std::string WithPathAndReason(const std::string& text, const std::string& path, const std::string& reason)
{
    // With an empty reason the result is just the text with the file name.
    return WithFileName(text, path) + (reason.empty() ? std::string() : "\n" + reason);
}

} // namespace

bool SaveFileReporting(const std::string& path, std::string_view bytes, const std::string& failedText)
{
    AtomicWriteFailure why = AtomicWriteFailure::None;
    int error = 0;
    if (WriteFileAtomically(path, bytes, &why, &error))
        return true;
    AfxMessageBox(SaveFailureMessage(why, failedText, path, error));
    // True after the message only for NotSynced; every other failure is false.
    return why == AtomicWriteFailure::NotSynced;
}

bool SaveFileReporting(const std::string& path, std::string_view bytes, const std::string& failedText,
                       RunControl& run)
{
    AtomicWriteFailure why = AtomicWriteFailure::None;
    int error = 0;
    // Each progress step moves the run's position and asks whether to go on, so a stop from the
    // user ends the write as Stopped.
    const WriteProgress progress = [&run](std::size_t written, std::size_t total) {
        run.SetPos(RunPosition(static_cast<long long>(written), static_cast<long long>(total)));
        return run.KeepRunning();
    };
    if (WriteFileAtomically(path, bytes, &why, &error, progress))
        return true;
    // A stop asked for by the user is not an error, so nothing is shown.
    if (why == AtomicWriteFailure::Stopped)
        return false;
    AfxMessageBox(SaveFailureMessage(why, failedText, path, error));
    return why == AtomicWriteFailure::NotSynced;
}

FileSetWrite WriteFileSet(const std::vector<FileSetMember>& files)
{
    const bool several = files.size() > 1;
    // The extra line about kept files is added only when more than one file is written.
    const std::string kept = several ? std::string("\n") + kSetKeptMessage : std::string();
    // What cannot be opened or made is told before anything is written,
    // member by member.
    std::vector<FileToWrite> set;
    set.reserve(files.size());
    for (const FileSetMember& f : files) {
        // Checking stops at the first refused member, before any file is written; cantOpenMessage
        // falls back to failedMessage when empty.
        const std::string refusal = WriteRefusalReason(f.path);
        if (!refusal.empty()) {
            AfxMessageBox(WithPathAndReason(f.cantOpenMessage.empty() ? f.failedMessage : f.cantOpenMessage, f.path,
                                            refusal) +
                          kept);
            // The member's flag decides whether a refusal ends the series (NotOpened) or counts as
            // a plain failure.
            return f.endsSeriesWhenNotOpened ? FileSetWrite::NotOpened : FileSetWrite::Failed;
        }
        if (!f.bytes) {
            AfxMessageBox(WithFileName(f.failedMessage, f.path) + kept);
            return FileSetWrite::Failed;
        }
        // The set points at the members' bytes: none is copied.
        set.push_back({f.path, f.bytes->View()});
    }
    std::size_t failed = 0;
    AtomicWriteFailure why = AtomicWriteFailure::None;
    int error = 0;
    if (WriteFilesAtomically(set, &failed, &why, &error))
        return FileSetWrite::Written;
    // An empty set that still fails returns here without a message, so the index below never runs
    // on an empty vector.
    if (files.empty())
        return FileSetWrite::Failed;
    // The reported index is clamped to the last member.
    const FileSetMember& f = files[std::min(failed, files.size() - 1)];
    const std::string reason = ErrorText(error);
    switch (why) {
    case AtomicWriteFailure::NotSynced: {
        // Saved: only their lasting is in doubt.
        const std::string folder = std::filesystem::path(f.path).parent_path().string();
        AfxMessageBox(several ? WithPathAndReason(kSetNotSyncedMessage, folder.empty() ? "." : folder, reason)
                              : WithPathAndReason(kNotSyncedMessage, f.path, reason));
        return FileSetWrite::Written;
    }
    case AtomicWriteFailure::FolderNotWritable:
        // Uses SaveFailureMessage's text without the error reason.
        AfxMessageBox(WithFileName(SaveFailureMessage(why, f.failedMessage), f.path) + kept);
        break;
    case AtomicWriteFailure::PutBack:
        // PutBack and NotPutBack differ only in the closing line about the earlier files.
        AfxMessageBox(WithPathAndReason(f.failedMessage, f.path, reason) + "\n" + kSetPutBackMessage);
        break;
    case AtomicWriteFailure::NotPutBack:
        AfxMessageBox(WithPathAndReason(f.failedMessage, f.path, reason) + "\n" + kSetNotPutBackMessage);
        break;
    default:
        AfxMessageBox(WithPathAndReason(f.failedMessage, f.path, reason) + kept);
        break;
    }
    return FileSetWrite::Failed;
}
