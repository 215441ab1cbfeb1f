#pragma once
// The profile on QSettings: organisation "Wexlin", application "Orvane"
// (or an explicit file for tests). Sections are QSettings groups; keys and
// sections are matched without regard to case.

#include <QString>
#include <memory>

#include "havrel/core/profile_store.h"

class QSettings;

class QSettingsProfileStore final : public ProfileStore {
public:
    // The user's profile of Wexlin/Orvane.
    QSettingsProfileStore();
    // A profile kept in one INI file (tests).
    explicit QSettingsProfileStore(const QString& iniFile);
    ~QSettingsProfileStore() override;

    std::optional<std::string> Read(const std::string& section, const std::string& key) const override;
    bool Write(const std::string& section, const std::string& key, const std::string& value) override;
    bool Remove(const std::string& section, const std::string& key) override;
    std::vector<std::pair<std::string, std::string>> AllKeys() const override;
    void Flush() override;

    QString FileName() const;

private:
    // The stored spelling of a section / key, or empty when absent.
    QString FindGroup(const std::string& section) const;
    QString FindKey(const QString& group, const std::string& key) const;
    std::unique_ptr<QSettings> settings_;
};
