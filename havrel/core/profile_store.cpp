/*
 * Implements the framework profile calls on top of the virtual Read and Write. The in-memory store
 * is a flat vector searched linearly, with sections and keys matched without regard to case. Every
 * lookup goes through Find, so writing a key that differs only in case overwrites the first match
 * in place and keeps its stored spelling. The recent-file list loads, saves and reorders its paths
 * through any store.
 */
#include "havrel/core/profile_store.h"

#include <algorithm>

#include "havrel/core/text_format.h"

std::string ProfileStore::GetProfileString(const std::string& section, const std::string& key,
                                           const std::string& fallback) const
{
    auto v = Read(section, key);
    // A stored empty string comes back as it is; only a missing key yields the fallback.
    return v ? *v : fallback;
}

bool ProfileStore::WriteProfileString(const std::string& section, const std::string& key, const std::string& value)
{
    return Write(section, key, value);
}

const MemoryProfileStore::Entry* MemoryProfileStore::Find(const std::string& section, const std::string& key) const
{
    for (const Entry& e : entries_)
        if (EqualsNoCase(e.section, section) && EqualsNoCase(e.key, key))
            return &e;
    return nullptr;
}

std::optional<std::string> MemoryProfileStore::Read(const std::string& section, const std::string& key) const
{
    const Entry* e = Find(section, key);
    if (!e)
        return std::nullopt;
    return e->value;
}

bool MemoryProfileStore::Write(const std::string& section, const std::string& key, const std::string& value)
{
    if (const Entry* e = Find(section, key)) {
        // Find hands back a const pointer so that the const Read can share it. The entry belongs
        // to the non-const vector, so writing through the pointer changes the stored value, while
        // the first spelling of section and key stays.
        const_cast<Entry*>(e)->value = value;
        return true;
    }
    entries_.push_back({section, key, value});
    return true;
}

bool MemoryProfileStore::Remove(const std::string& section, const std::string& key)
{
    const auto before = entries_.size();
    // Erases every case-blind match, though Write never stores a second one; true only when
    // something was removed.
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                  [&](const Entry& e) {
                                      return EqualsNoCase(e.section, section) && EqualsNoCase(e.key, key);
                                  }),
                   entries_.end());
    return entries_.size() != before;
}

std::vector<std::pair<std::string, std::string>> MemoryProfileStore::AllKeys() const
{
    std::vector<std::pair<std::string, std::string>> out;
    for (const Entry& e : entries_)
        out.emplace_back(e.section, e.key);
    return out;
}

void RecentFileList::Load(const ProfileStore& store)
{
    files_.clear();
    // Empty values are skipped, so gaps close up: File1 and File3 set give a list of two.
    for (int i = 1; i <= size_; ++i) {
        const std::string f = store.GetProfileString("Recent File List", StrPrintf("File%d", i));
        if (!f.empty())
            files_.push_back(f);
    }
}

void RecentFileList::Save(ProfileStore& store) const
{
    for (int i = 1; i <= size_; ++i) {
        const std::string key = StrPrintf("File%d", i);
        // Keys past the list's length are removed, so that entries left by a longer earlier list
        // do not come back on the next Load.
        if (i <= static_cast<int>(files_.size()))
            store.WriteProfileString("Recent File List", key, files_[static_cast<std::size_t>(i - 1)]);
        else
            store.Remove("Recent File List", key);
    }
}

void RecentFileList::Add(const std::string& path)
{
    if (path.empty())
        return;
    // An existing copy moves to the front instead of being doubled; the comparison here is exact
    // and case-sensitive.
    files_.erase(std::remove(files_.begin(), files_.end(), path), files_.end());
    files_.insert(files_.begin(), path);
    // With size 4 and four files, adding a fifth drops the last, oldest entry.
    if (static_cast<int>(files_.size()) > size_)
        files_.resize(static_cast<std::size_t>(size_));
}
