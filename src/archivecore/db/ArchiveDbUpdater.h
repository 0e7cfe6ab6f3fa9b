#pragma once

#include "archivecore/db/DriverKind.h"

#include <gsl/gsl>

#include <filesystem>
#include <map>
#include <optional>

namespace qel::db {
class Database;
}

namespace qel::archive::dao {
class VersionTable;
}

namespace qel::archive::db {

// Brings the archive schema from its stored version to the newest with the numbered scripts of the
// updates folder: <folder>/<version>/<driver>/<script>, numbers taken from the leading digits of the
// names without extension. Each version's scripts and the new stored version are one transaction, so a
// version is applied whole or not at all. SQLite runs one statement per script file.
class ArchiveDbUpdater
{
public:
    using Listing = std::map<int, std::filesystem::path>;

    ArchiveDbUpdater(qel::archive::DriverKind::Enum driver, gsl::not_null<qel::db::Database*> database,
                     gsl::not_null<qel::archive::dao::VersionTable*> versionTable);

    // False when the folder cannot be read, two of its entries share a number, the stored version cannot
    // be read or stored, or a version failed. A missing folder holds no updates.
    bool updateDb(const std::filesystem::path& updatesFolder);

    // The numbered entries of a folder; empty when it cannot be listed or two entries share a number.
    std::optional<Listing> loadVersions(const std::filesystem::path& folder) const;
    static std::optional<int> getMaxSchemaVersion(const Listing& versions);
    std::optional<int> getDbSchemaVersion() const;
    bool setVersionDbSchema(int version);
    // Inside the version's transaction, which is then rolled back when it fails.
    bool updateVersionDbSchema(int version);
    bool updateDbFromVersion(int currentVersion, const Listing& versions);
    bool runScriptsInFolder(const std::filesystem::path& versionFolder);
    bool runScripts(const Listing& scripts);

private:
    qel::archive::DriverKind::Enum driver;
    gsl::not_null<qel::db::Database*> database;
    gsl::not_null<qel::archive::dao::VersionTable*> versionTable;
};

} // namespace qel::archive::db
