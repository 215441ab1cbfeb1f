#pragma once
// The per-user profile (section / key / text value). Keys and sections are
// matched without regard to case, as in the registry: a value stored under
// "Alp" is read by "alp", and writing "alp" replaces it rather than adding a
// second key. The program's store sits on QSettings (organisation "Wexlin",
// application "Orvane"); tests use the in-memory store.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "havrel/core/text_format.h" // EqualsNoCase, the key comparison

class ProfileStore {
public:
    virtual ~ProfileStore() = default;

    // The stored text, or nullopt when the key does not exist.
    virtual std::optional<std::string> Read(const std::string& section, const std::string& key) const = 0;
    // Stores `value`; an existing key that differs only in case is replaced.
    virtual bool Write(const std::string& section, const std::string& key, const std::string& value) = 0;
    virtual bool Remove(const std::string& section, const std::string& key) = 0;
    // Every (section, key) currently stored, in the stored spelling.
    virtual std::vector<std::pair<std::string, std::string>> AllKeys() const = 0;
    // Pushes pending writes to the backing store.
    virtual void Flush() {}

    // The framework's profile calls.
    std::string GetProfileString(const std::string& section, const std::string& key,
                                 const std::string& fallback = {}) const;
    bool WriteProfileString(const std::string& section, const std::string& key, const std::string& value);
};

class MemoryProfileStore final : public ProfileStore {
public:
    std::optional<std::string> Read(const std::string& section, const std::string& key) const override;
    bool Write(const std::string& section, const std::string& key, const std::string& value) override;
    bool Remove(const std::string& section, const std::string& key) override;
    std::vector<std::pair<std::string, std::string>> AllKeys() const override;

private:
    struct Entry {
        std::string section, key, value;
    };
    std::vector<Entry> entries_;
    const Entry* Find(const std::string& section, const std::string& key) const;
};

// The framework's recent-file list: section "Recent File List", keys
// "File1" ... "FileN".
class RecentFileList {
public:
    explicit RecentFileList(int size = 4) : size_(size) {}
    void Load(const ProfileStore& store);
    void Save(ProfileStore& store) const;
    void Add(const std::string& path);
    const std::vector<std::string>& Files() const { return files_; }
    int Size() const { return size_; }

private:
    int size_;
    std::vector<std::string> files_;
};
