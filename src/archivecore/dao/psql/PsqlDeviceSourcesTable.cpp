/*
 * Supplies the PostgreSQL statements that keep one numeric id per source text, the id that
 * broadcast messages reference. Besides reading and adding sources, it has texts to find and drop
 * an index that is not unique and to list the texts stored twice.
 */
#include "archivecore/dao/psql/PsqlDeviceSourcesTable.h"

#include "archivecore/dao/psql/PsqlArchiveSchema.h"

namespace qel::archive::dao::psql {

PsqlDeviceSourcesTable::PsqlDeviceSourcesTable(gsl::not_null<qel::db::Database*> database)
    : BaseDeviceSourcesTable(database)
{
}

std::string PsqlDeviceSourcesTable::tableName()
{
    return PsqlArchiveSchema::tableName("sources");
}

bool PsqlDeviceSourcesTable::init()
{
    return createTable();
}

std::string PsqlDeviceSourcesTable::selectSql(const std::string& bindName) const
{
    // Where a text is stored under ids 3 and 8, the lowest, 3, is the answer each time.
    return "SELECT source_id FROM " + tableName() + " WHERE source_unique = " + bindName
        + " ORDER BY source_id LIMIT 1";
}

std::string PsqlDeviceSourcesTable::insertSql(const std::string& bindName) const
{
    // No conflict target: with the index left not unique (texts stored twice) the insert still works.
    return "INSERT INTO " + tableName() + " ( source_unique ) VALUES ( " + bindName + " ) ON CONFLICT DO NOTHING";
}

std::string PsqlDeviceSourcesTable::deleteSql() const
{
    // CASCADE also empties the broadcast messages, whose foreign key references this table.
    return "TRUNCATE " + tableName() + " CASCADE";
}

std::string PsqlDeviceSourcesTable::createTableSql() const
{
    return "CREATE TABLE IF NOT EXISTS " + tableName()
        + " ( source_id SERIAL PRIMARY KEY, source_unique TEXT NOT NULL )";
}

std::string PsqlDeviceSourcesTable::createIndexSql() const
{
    // Fails while a text is stored twice. IF NOT EXISTS compares only the name, so a plain index
    // of this name stays as it is.
    return "CREATE UNIQUE INDEX IF NOT EXISTS sources_source_id_indx ON " + tableName()
        + " USING btree (source_unique)";
}

std::string PsqlDeviceSourcesTable::plainIndexSql() const
{
    // Gives a row only when the index exists in the archive's schema and is not unique.
    return "SELECT 1 FROM pg_index i JOIN pg_class c ON c.oid = i.indexrelid "
           "JOIN pg_namespace n ON n.oid = c.relnamespace "
           "WHERE n.nspname = '" + PsqlArchiveSchema::schemaName() + "' AND c.relname = 'sources_source_id_indx' "
           "AND NOT i.indisunique";
}

std::string PsqlDeviceSourcesTable::duplicatesSql() const
{
    return "SELECT source_unique FROM " + tableName()
        + " GROUP BY source_unique HAVING COUNT(*) > 1 ORDER BY source_unique";
}

std::string PsqlDeviceSourcesTable::dropIndexSql() const
{
    // An index is qualified by its schema as a table is. Without IF EXISTS, the statement fails
    // when the index is absent.
    return "DROP INDEX " + PsqlArchiveSchema::tableName("sources_source_id_indx");
}

} // namespace qel::archive::dao::psql
