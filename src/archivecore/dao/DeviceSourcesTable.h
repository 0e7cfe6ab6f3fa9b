#pragma once

#include "archivecore/dao/DatabaseTable.h"

#include <QString>

#include <optional>

namespace qel::archive::dao {

// Table "sources": one integer source_id per source text id (the device id).
// The other per-source tables store that id and reference this table with ON DELETE CASCADE.
class DeviceSourcesTable : public DatabaseTable
{
public:
    // The stored id of the text; empty when it is not stored or cannot be read.
    virtual std::optional<int> findSourceId(const QString& sourceUnique) = 0;
    // The id of the text, creating its row when it is missing; empty when no id could be found or created.
    // Callers must not make one up: they skip their write and ask again later.
    virtual std::optional<int> ensureSourceId(const QString& sourceUnique) = 0;
    // Stores the text unless it is stored already.
    virtual void insert(const QString& sourceUnique) = 0;
};

} // namespace qel::archive::dao
