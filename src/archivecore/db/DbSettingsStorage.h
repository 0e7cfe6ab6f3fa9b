#pragma once

#include "archivecore/db/DbSettings.h"

#include <optional>
#include <string>

namespace qel::archive::db {

// Reads the database settings file "qel-archive-db.yaml" of the configuration folder.
class DbSettingsStorage
{
public:
    // "../etc/qel-archive-db.yaml".
    static std::string dbSettingsFilePath();

    // Never throws. Every key the file holds that is none of the settings' is one WARNING naming it; a file that
    // cannot be used (missing, unreadable, a key missing or of a wrong value, an unknown driver) gives nothing
    // and one ERROR naming the file, the key and what is wrong with it.
    std::optional<DbSettings> loadSettings() const;
};

// The SQLite file the settings name: an absolute path as it stands, a relative one inside the cache folder
// ("../cache/<file>").
std::string sqliteFilePath(const DbSettings::Sqlite& settings);

} // namespace qel::archive::db
