#pragma once

#include <QString>

#include <gsl/gsl>

#include <optional>

namespace qel::archive::dao {

class DeviceSourcesTable;
class TableProvider;

// The source_id of one source, looked up (or created) once and then answered from memory.
// While the id is unknown (the database could not give one) each id() asks the table again.
// Not locked: its owner uses it from one thread at a time.
class SourceIdCache
{
public:
    SourceIdCache(gsl::not_null<TableProvider*> provider, const QString& sourceUnique);

    // Looks the id up, creating the source's row when it is missing.
    void init();
    // The id; empty while it is unknown, and the caller then skips its write.
    std::optional<int> id();

private:
    DeviceSourcesTable* table;
    QString sourceUnique;
    std::optional<int> sourceId;
};

} // namespace qel::archive::dao
