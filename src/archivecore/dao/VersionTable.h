#pragma once

#include "archivecore/dao/DatabaseTable.h"

#include <optional>

namespace qel::archive::dao {

// Named integer versions of the archive database; the system keeps one, "schema":
// the number of the last schema update applied.
class VersionTable : public DatabaseTable
{
public:
    // Empty when no schema version is stored or it cannot be read.
    virtual std::optional<int> currentSchemaVersion() const = 0;
    // False when a schema version is already stored or the write failed.
    virtual bool insertSchemaVersion(int version) = 0;
    // True also when no schema version is stored (nothing changes then).
    virtual bool updateSchemaVersion(int version) = 0;
};

} // namespace qel::archive::dao
