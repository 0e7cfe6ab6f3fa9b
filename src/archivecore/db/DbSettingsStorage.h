#pragma once

#include "archivecore/db/DbSettings.h"

#include <string>

namespace qel::archive::db {

// Reads the database settings file "qel-archive-db.yaml" of the configuration folder.
class DbSettingsStorage
{
public:
    // "../etc/qel-archive-db.yaml".
    static std::string dbSettingsFilePath();

    // Never throws: a file that cannot be read or decoded is logged at WARNING and gives the defaults
    // (driver postgres, no parts), with which no session connects.
    DbSettings loadSettings() const;
};

} // namespace qel::archive::db
