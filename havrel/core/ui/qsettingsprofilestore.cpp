/*
 * Keeps the profile in a QSettings object whose groups are the sections. Every call first finds
 * the stored spelling of a section and key with a case-insensitive scan. A lookup of
 * "window"/"left" therefore finds an entry stored as "Window"/"Left", and a write with other
 * capitals updates that entry instead of adding a second one.
 */
#include "havrel/core/ui/qsettingsprofilestore.h"

#include <QSettings>

namespace {
bool Same(const QString& a, const std::string& b) { return a.compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0; }
} // namespace

QSettingsProfileStore::QSettingsProfileStore() : settings_(std::make_unique<QSettings>("Wexlin", "Orvane")) {}

QSettingsProfileStore::QSettingsProfileStore(const QString& iniFile)
    : settings_(std::make_unique<QSettings>(iniFile, QSettings::IniFormat))
{
}

// Writes pending changes out when the store is destroyed.
QSettingsProfileStore::~QSettingsProfileStore() { settings_->sync(); }

QString QSettingsProfileStore::FindGroup(const std::string& section) const
{
    for (const QString& g : settings_->childGroups())
        if (Same(g, section))
            return g;
    return {};
}

QString QSettingsProfileStore::FindKey(const QString& group, const std::string& key) const
{
    // The group must be entered to list its keys and then left again, because the object's current
    // group would otherwise prefix the full "group/key" paths the other methods build.
    settings_->beginGroup(group);
    const QStringList keys = settings_->childKeys();
    settings_->endGroup();
    for (const QString& k : keys)
        if (Same(k, key))
            return k;
    return {};
}

std::optional<std::string> QSettingsProfileStore::Read(const std::string& section, const std::string& key) const
{
    const QString g = FindGroup(section);
    if (g.isEmpty())
        return std::nullopt;
    const QString k = FindKey(g, key);
    if (k.isEmpty())
        return std::nullopt;
    return settings_->value(g + "/" + k).toString().toStdString();
}

bool QSettingsProfileStore::Write(const std::string& section, const std::string& key, const std::string& value)
{
    // Falls back to the caller's spelling only when no stored spelling matches, which creates a
    // new section or key.
    QString g = FindGroup(section);
    if (g.isEmpty())
        g = QString::fromStdString(section);
    QString k = FindKey(g, key);
    if (k.isEmpty())
        k = QString::fromStdString(key);
    settings_->setValue(g + "/" + k, QString::fromStdString(value));
    return settings_->status() == QSettings::NoError;
}

bool QSettingsProfileStore::Remove(const std::string& section, const std::string& key)
{
    const QString g = FindGroup(section);
    if (g.isEmpty())
        return false;
    const QString k = FindKey(g, key);
    if (k.isEmpty())
        return false;
    settings_->remove(g + "/" + k);
    return true;
}

// Lists only keys inside a group, each pair in its stored spelling; keys at the top level, outside
// any group, do not appear.
std::vector<std::pair<std::string, std::string>> QSettingsProfileStore::AllKeys() const
{
    std::vector<std::pair<std::string, std::string>> out;
    for (const QString& g : settings_->childGroups()) {
        settings_->beginGroup(g);
        for (const QString& k : settings_->childKeys())
            out.emplace_back(g.toStdString(), k.toStdString());
        settings_->endGroup();
    }
    return out;
}

void QSettingsProfileStore::Flush() { settings_->sync(); }

QString QSettingsProfileStore::FileName() const { return settings_->fileName(); }
