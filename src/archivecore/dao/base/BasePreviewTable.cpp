/*
 * Stores one preview blob per insert and reads previews back for a list of tracks, with the
 * table-specific SQL supplied by subclasses. Both insert and select take the connection lock first
 * and give up quietly when it is not granted. Placeholder names are made before the SQL, because
 * the text has to contain them, and the values are bound to them afterwards.
 */
#include "archivecore/dao/base/BasePreviewTable.h"

#include "archivecore/dao/base/TableWrites.h"

#include "core/db/qtbase/Database.h"
#include "core/db/qtbase/LockDatabase.h"
#include "core/db/qtbase/SelectResult.h"
#include "core/db/qtbase/SqlStatement.h"

#include "log/Logger.h"
#include "qttypes/ExceptionText.h"

#include <exception>

namespace qel::archive::dao::base {

BasePreviewTable::BasePreviewTable(gsl::not_null<qel::db::Database*> database)
    : database(database)
{
}

void BasePreviewTable::clear()
{
    clearRows(*database, QEL_SOURCE_LOCATION(), deleteSql(), "previews");
}

// Nothing is returned, so a caller does not learn of a failed write; an exception is logged here
// and goes no further.
void BasePreviewTable::insert(const Preview& preview)
{
    const auto lock = database->lockConnection(QEL_SOURCE_LOCATION());
    if (!lock.isLocked()) {
        return;
    }
    const auto statement = database->createStatement();
    const BindNames names = createBindNames(*statement);
    const std::string sql = insertSql(names);
    try {
        writePrepared(*database, *statement, sql, [&]() {
            bind(preview, names, *statement);
            return statement->execute();
        });
    } catch (const std::exception& error) {
        APPKIT_LOG(appkit::logger::SeverityLevel::ERROR) << "Error insert track preview into DB: " << exception::logText(error);
        // The lock was taken outside the try block, so it is still held during the rollback.
        database->rollbackTransaction();
    }
}

// An empty result can mean no stored previews, no lock or a failed prepare. Rows need not come in
// the order of columnIds, so match them by their columnId.
std::vector<PreviewTable::Preview> BasePreviewTable::select(std::vector<int> columnIds) const
{
    // No statement for no tracks: an empty IN list is not SQL everywhere.
    if (columnIds.empty()) {
        return {};
    }
    const auto lock = database->lockConnection(QEL_SOURCE_LOCATION());
    if (!lock.isLocked()) {
        return {};
    }
    const auto statement = database->createStatement();
    const auto names = statement->toBindNames("track_id", static_cast<int>(columnIds.size()));
    if (!statement->prepare(selectSql(names))) {
        return {};
    }
    // Names and ids are paired by index, which needs exactly one name for each id.
    for (std::size_t i = 0; i < names.size(); ++i) {
        statement->bind(names[i], columnIds[i]);
    }
    const auto result = statement->runSelect();
    return handleResult(*result);
}

BasePreviewTable::BindNames BasePreviewTable::createBindNames(const qel::db::SqlStatement& statement)
{
    return {statement.toBindName("track_id"), statement.toBindName("preview_data")};
}

void BasePreviewTable::bind(const Preview& preview, const BindNames& names, qel::db::SqlStatement& statement)
{
    statement.bind(names.track_id, preview.columnId);
    statement.bind(names.preview_data, preview.previewData);
}

std::vector<PreviewTable::Preview> BasePreviewTable::handleResult(qel::db::SelectResult& result)
{
    std::vector<Preview> previews;
    while (result.next()) {
        previews.push_back({result.getInt(0), result.getQByteArray(1)});
    }
    return previews;
}

// Two names :a and :b give "IN (:a,\n:b)". The table name goes into the text as it is, and the
// column order is the one handleResult reads.
std::string BasePreviewTable::selectSqlFor(const std::string& table, const std::vector<std::string>& trackIdBinds)
{
    std::string list;
    for (const auto& name : trackIdBinds) {
        if (!list.empty()) {
            list += ",\n";
        }
        list += name;
    }
    return "SELECT track_id, preview_data FROM " + table + " WHERE track_id IN (" + list + ")";
}

qel::db::Database* BasePreviewTable::db() const
{
    return database;
}

} // namespace qel::archive::dao::base
