#pragma once

#include "core/archive/SourceSettings.h"

#include <QString>

#include <mutex>
#include <vector>

namespace qel::archive::source {

// The stored sources, kept in "../cache/qel-archive_sources.json" across restarts. The file holds camera
// passwords: it is written whole through a temporary file and kept owner-only. A file that exists but cannot
// be read is set aside, never overwritten.
class SourcesSettingsStorage
{
public:
    explicit SourcesSettingsStorage(const QString& path);
    ~SourcesSettingsStorage();

    SourcesSettingsStorage(const SourcesSettingsStorage&) = delete;
    SourcesSettingsStorage& operator=(const SourcesSettingsStorage&) = delete;

    // A copy taken under the lock: the list may be replaced from another thread meanwhile.
    std::vector<qel::archive::core::SourceSettings> sources() const;
    // Replaces the list and writes the file.
    void assign(const std::vector<qel::archive::core::SourceSettings>& sources);
    void save() const;

    // The default file in the cache folder.
    static QString defaultPath();

private:
    void load();
    void saveLocked() const;

    const QString path;
    mutable std::mutex mutex;
    std::vector<qel::archive::core::SourceSettings> list;
    // False after an unreadable file could not be set aside: nothing may replace it in this run.
    bool saving = true;
    mutable bool refusalLogged = false;
};

} // namespace qel::archive::source
