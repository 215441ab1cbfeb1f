#include "havrel/core/file_set.h"

#include <algorithm>

#include "havrel/core/file_util.h"
#include "havrel/core/message_sink.h"

FileSetWrite WriteFileSet(const std::vector<FileSetMember>& files)
{
    const std::string kept = files.size() > 1 ? std::string("\n") + kSetKeptMessage : std::string();
    // What cannot be opened or made is told before anything is written,
    // member by member.
    std::vector<FileToWrite> set;
    set.reserve(files.size());
    for (const FileSetMember& f : files) {
        if (!CanWriteFile(f.path)) {
            AfxMessageBox((f.cantOpenMessage.empty() ? WithFileName(f.failedMessage, f.path) : f.cantOpenMessage) +
                          kept);
            return f.endsSeriesWhenNotOpened ? FileSetWrite::NotOpened : FileSetWrite::Failed;
        }
        if (!f.bytes) {
            AfxMessageBox(WithFileName(f.failedMessage, f.path) + kept);
            return FileSetWrite::Failed;
        }
        set.push_back({f.path, *f.bytes});
    }
    std::size_t failed = 0;
    AtomicWriteFailure why = AtomicWriteFailure::None;
    if (WriteFilesAtomically(set, &failed, &why))
        return FileSetWrite::Written;
    if (files.empty())
        return FileSetWrite::Failed;
    const FileSetMember& f = files[std::min(failed, files.size() - 1)];
    AfxMessageBox(WithFileName(SaveFailureMessage(why, f.failedMessage), f.path) + kept);
    return FileSetWrite::Failed;
}
