/*
 * Maps a track identity of source, unique id, unit and device to the integer id of its row,
 * creating the row when it is not there yet. The lookup comes first, then the insert, then a
 * second lookup for an identity that appeared in between. The single-row methods take no lock
 * themselves, whereas ensureColumnIdWithTransaction and findTrackIdRows lock the connection. The
 * dialect supplies the SQL, and inserts and lookups share the same four bind names.
 */
#include "archivecore/dao/base/BaseTrackIdsTable.h"

#include "archivecore/dao/base/TableWrites.h"

#include "core/db/qtbase/Database.h"
#include "core/db/qtbase/LockDatabase.h"
#include "core/db/qtbase/SelectResult.h"
#include "core/db/qtbase/SqlStatement.h"
#include "core/db/qtbase/Transaction.h"

#include "core/db/qtbase/FailureWatch.h"
#include "log/Logger.h"

namespace qel::archive::dao::base {

BaseTrackIdsTable::BaseTrackIdsTable(gsl::not_null<qel::db::Database*> database)
    : database(database)
{
}

void BaseTrackIdsTable::clear()
{
    clearRows(*database, QEL_SOURCE_LOCATION(), deleteSql(), "track ids");
}

std::optional<int> BaseTrackIdsTable::ensureColumnId(const qelcore::TrackId& id)
{
    // Drops the flag that tells whether the row is new; callers who need it use ensureRow.
    const auto ensured = ensureRow(id);
    if (!ensured) {
        return std::nullopt;
    }
    return ensured->columnId;
}

std::optional<TrackIdsTable::EnsuredColumnId> BaseTrackIdsTable::ensureRow(const qelcore::TrackId& id)
{
    // The common case of a known identity ends here without a write.
    if (const auto columnId = findColumnId(id)) {
        return EnsuredColumnId{*columnId, false};
    }
    if (const auto columnId = insertNew(id)) {
        // True marks a row written by this very call; both lookups report false.
        return EnsuredColumnId{*columnId, true};
    }
    // PostgreSQL: another connection stored the identity since the lookup, and the insert did nothing. After a
    // failed insert this finds nothing either.
    if (const auto columnId = findColumnId(id)) {
        return EnsuredColumnId{*columnId, false};
    }
    return std::nullopt;
}

bool BaseTrackIdsTable::insert(const qelcore::TrackId& id)
{
    const auto statement = database->createStatement();
    const auto names = makeInsertBindNames(*statement);
    if (!statement->prepare(insertSql(names))) {
        return false;
    }
    bindInsertValues(*statement, names, id);
    // Tells only whether the statement ran, not which id the row got; insertNew is the variant
    // that finds the id.
    return statement->execute();
}

std::optional<int> BaseTrackIdsTable::insertNew(const qelcore::TrackId& id)
{
    const auto statement = database->createStatement();
    const auto names = makeInsertBindNames(*statement);
    if (!statement->prepare(insertReturningSql(names))) {
        return std::nullopt;
    }
    bindInsertValues(*statement, names, id);
    // Run as a select although it is an insert, because a RETURNING clause delivers the new id as
    // a result row.
    const auto result = statement->runSelect();
    if (result->next()) {
        return result->getInt(0);
    }
    // No row returned: the insert that returns none tells by its one changed row and that row's id. A failed
    // execution changed nothing.
    if (statement->rowsAffected() == std::optional<int>(1)) {
        if (const auto rowId = statement->lastInsertId()) {
            return static_cast<int>(*rowId);
        }
    }
    return std::nullopt;
}

std::optional<int> BaseTrackIdsTable::findColumnId(const qelcore::TrackId& id) const
{
    const auto statement = database->createStatement();
    const auto names = makeInsertBindNames(*statement);
    // The braces make a list of one set, so the single lookup uses the same dialect text as the
    // lookup of many.
    if (!statement->prepare(selectSql({names}))) {
        return std::nullopt;
    }
    bindInsertValues(*statement, names, id);
    const auto result = statement->runSelect();
    if (!result->next()) {
        // No match, a failed prepare and a failed execution look the same to the caller, which is
        // why ensureRow goes on to insert after any of them.
        return std::nullopt;
    }
    return result->getInt(0);
}

std::vector<TrackIdsTable::TrackIdRow> BaseTrackIdsTable::findTrackIdRows(
    const std::vector<qelcore::TrackId>& ids) const
{
    std::vector<TrackIdRow> rows;
    // Returns before locking, since selectSql must get at least one set and the condition would
    // otherwise be empty.
    if (ids.empty()) {
        return rows;
    }
    const auto lock = database->lockConnection(QEL_SOURCE_LOCATION());
    if (!lock.isLocked()) {
        return rows;
    }
    const auto statement = database->createStatement();
    // Each identity takes four placeholders, so three identities bind twelve values in one
    // statement.
    const auto names = makeInsertBindNames(*statement, static_cast<unsigned>(ids.size()));
    if (!statement->prepare(selectSql(names))) {
        return rows;
    }
    bindInsertValues(*statement, names, ids);
    const auto result = statement->runSelect();
    // Rows come in the database's order, unknown identities have none, and an identity asked for
    // twice still matches its row once. Results must be paired by trackId, not by position in ids.
    while (result->next()) {
        TrackIdRow row;
        // The positions fix the column order the dialect's select has to keep: id, source, unique
        // id, unit, device.
        row.columnId = result->getInt(0);
        row.trackId.source = result->getInt(1);
        row.trackId.unique = result->getQString(2);
        row.trackId.unit = result->getQString(3);
        row.trackId.device = result->getQString(4);
        rows.push_back(row);
    }
    return rows;
}

std::optional<int> BaseTrackIdsTable::ensureColumnIdWithTransaction(const qelcore::TrackId& id)
{
    const auto lock = database->lockConnection(QEL_SOURCE_LOCATION());
    if (!lock.isLocked()) {
        return std::nullopt;
    }
    // Opened after the lock and so destroyed before it is released. Only the path with an id
    // reaches the commit; a failed attempt leaves without one.
    qel::db::Transaction transaction(database);
    const auto columnId = ensureColumnId(id);
    if (!columnId) {
        // A caller that keeps its work while writes fail logs the failure itself.
        APPKIT_LOG(qel::db::QuietFailures::active() ? appkit::logger::SeverityLevel::DEBUG
                                                    : appkit::logger::SeverityLevel::ERROR)
            << "Ensure column id for DB";
        return std::nullopt;
    }
    transaction.commit();
    return columnId;
}

BaseTrackIdsTable::TrackIdBindNames BaseTrackIdsTable::makeInsertBindNames(qel::db::SqlStatement& statement)
{
    return {statement.toBindName("source"), statement.toBindName("unique_id"), statement.toBindName("unit"),
            statement.toBindName("device")};
}

std::vector<BaseTrackIdsTable::TrackIdBindNames> BaseTrackIdsTable::makeInsertBindNames(
    qel::db::SqlStatement& statement, unsigned count)
{
    // The index goes behind the finished names, so for a count of 2 the sources are :source0 and
    // :source1.
    const auto plain = makeInsertBindNames(statement);
    std::vector<TrackIdBindNames> sets;
    sets.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
        const std::string index = std::to_string(i);
        sets.push_back({plain.source + index, plain.unique_id + index, plain.unit + index, plain.device + index});
    }
    return sets;
}

void BaseTrackIdsTable::bindInsertValues(qel::db::SqlStatement& statement, const TrackIdBindNames& names,
                                         const qelcore::TrackId& id)
{
    statement.bind(names.source, id.source);
    statement.bind(names.unique_id, id.unique);
    statement.bind(names.unit, id.unit);
    statement.bind(names.device, id.device);
}

void BaseTrackIdsTable::bindInsertValues(qel::db::SqlStatement& statement,
                                         const std::vector<TrackIdBindNames>& names,
                                         const std::vector<qelcore::TrackId>& ids)
{
    // Stops at the shorter list. Names and ids should be equally long, because a set without an id
    // would stay unbound.
    for (std::size_t i = 0; i < names.size() && i < ids.size(); ++i) {
        bindInsertValues(statement, names[i], ids[i]);
    }
}

// Two sets give "( source = :source0 AND ... ) OR ( source = :source1 AND ... )". All four columns
// must match within one set, so parts of different identities never combine. In SQL, = is not true
// against NULL, so a row is found only if each of the four columns holds a value.
std::string BaseTrackIdsTable::selectCondition(const std::vector<TrackIdBindNames>& names)
{
    std::string condition;
    for (const auto& set : names) {
        if (!condition.empty()) {
            condition += " OR ";
        }
        condition += "( source = " + set.source + " AND unique_id = " + set.unique_id + " AND unit = " + set.unit
            + " AND device = " + set.device + " )";
    }
    return condition;
}

// Gives derived dialect classes the connection, which is private here; it stays owned elsewhere.
qel::db::Database* BaseTrackIdsTable::db() const
{
    return database;
}

} // namespace qel::archive::dao::base
