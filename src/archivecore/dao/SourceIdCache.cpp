/*
 * Fills the id on first need: a failed lookup leaves the optional empty, so the test in id()
 * serves both the first use and every retry.
 */
#include "archivecore/dao/SourceIdCache.h"

#include "archivecore/dao/DeviceSourcesTable.h"
#include "archivecore/dao/TableProvider.h"

namespace qel::archive::dao {

SourceIdCache::SourceIdCache(gsl::not_null<TableProvider*> provider, const QString& sourceUnique)
    : table(provider->deviceSourcesTable())
    , sourceUnique(sourceUnique)
{
}

void SourceIdCache::init()
{
    sourceId = table->ensureSourceId(sourceUnique);
}

std::optional<int> SourceIdCache::id()
{
    if (!sourceId) {
        init();
    }
    return sourceId;
}

} // namespace qel::archive::dao
