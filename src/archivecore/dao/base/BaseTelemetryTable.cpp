#include "archivecore/dao/base/BaseTelemetryTable.h"

#include "core/db/qtbase/Database.h"
#include "core/db/qtbase/SelectResult.h"
#include "core/db/qtbase/SqlStatement.h"
#include "log/Logger.h"

using appkit::logger::SeverityLevel;
using qel::archive::telemetries::Telemetry;

namespace qel::archive::dao::base {

BaseTelemetryTable::BaseTelemetryTable(gsl::not_null<qel::db::Database*> database)
    : database(database)
{
}

void BaseTelemetryTable::clear()
{
    const auto lock = database->lockConnection(QEL_SOURCE_LOCATION());
    if (!lock.isLocked()) {
        return;
    }
    if (!database->beginTransaction()) {
        return;
    }
    const auto statement = database->createStatement();
    if (statement->execute(clearSql())) {
        database->commitTransaction();
    } else {
        database->rollbackTransaction();
    }
    if (const auto count = statement->rowsAffected()) {
        APPKIT_LOG(SeverityLevel::DEBUG) << "Deleted " << *count << " telemetries";
    }
}

bool BaseTelemetryTable::insert(const std::vector<Telemetry>& telemetries, int sourceId)
{
    APPKIT_LOG(SeverityLevel::DEBUG) << "Insert telemetries ...";
    const auto lock = database->lockConnection(QEL_SOURCE_LOCATION());
    if (!lock.isLocked()) {
        return false;
    }
    const auto statement = database->createStatement();
    const InsertBindNames names = makeInsertBindNames(*statement);
    const std::string sql = insertSql(names);
    if (!database->beginTransaction()) {
        return false;
    }
    if (!statement->prepare(sql)) {
        database->rollbackTransaction();
        return false;
    }
    for (const auto& telemetry : telemetries) {
        bindTelemetry(*statement, telemetry, sourceId, names);
        if (!statement->execute()) {
            database->rollbackTransaction();
            return false;
        }
    }
    // A failed commit is rolled back by the connection: the batch is then not stored.
    if (!database->commitTransaction()) {
        return false;
    }
    APPKIT_LOG(SeverityLevel::DEBUG) << "Finish insert telemetries";
    return true;
}

std::vector<Telemetry> BaseTelemetryTable::select(const TelemetryFilter& filter)
{
    APPKIT_LOG(SeverityLevel::DEBUG) << "Select telemetries ...";
    const auto lock = database->lockConnection(QEL_SOURCE_LOCATION());
    if (!lock.isLocked()) {
        return {};
    }
    const auto statement = database->createStatement();
    const SelectBindNames names = makeSelectBindNames(*statement, filter);
    if (!statement->prepare(prepageSelectSql(filter, names))) {
        return {};
    }
    bindFilter(*statement, filter, names);
    const auto result = statement->runSelect();
    auto telemetries = convertSqlResult(*result);
    APPKIT_LOG(SeverityLevel::DEBUG) << "Finish select telemetries";
    return telemetries;
}

void BaseTelemetryTable::deleteUntil(const QDateTime& time)
{
    APPKIT_LOG(SeverityLevel::INFO) << "Clean up telemetries until: " << time.toString(Qt::ISODate);
    const auto lock = database->lockConnection(QEL_SOURCE_LOCATION());
    if (!lock.isLocked()) {
        return;
    }
    const auto statement = database->createStatement();
    const DeleteBindNames names = makeDeleteBindNames(*statement);
    const std::string sql = deleteSql(names);
    if (!database->beginTransaction()) {
        return;
    }
    if (!statement->prepare(sql)) {
        database->rollbackTransaction();
        return;
    }
    bindDeleteNames(*statement, names, time);
    if (!statement->execute()) {
        database->rollbackTransaction();
        return;
    }
    database->commitTransaction();
    if (const auto count = statement->rowsAffected()) {
        APPKIT_LOG(SeverityLevel::DEBUG) << "Deleted " << *count << " telemetries";
    }
    APPKIT_LOG(SeverityLevel::INFO) << "Finish clean up telemetries";
}

BaseTelemetryTable::SelectBindNames BaseTelemetryTable::makeSelectBindNames(qel::db::SqlStatement& statement,
                                                                            const TelemetryFilter& filter) const
{
    SelectBindNames names;
    names.fromTime = statement.toBindName("from_time");
    names.toTime = statement.toBindName("to_time");
    names.tags = statement.toBindNames("tag", static_cast<int>(filter.tags.size()));
    return names;
}

BaseTelemetryTable::InsertBindNames BaseTelemetryTable::makeInsertBindNames(qel::db::SqlStatement& statement) const
{
    InsertBindNames names;
    names.sourceId = statement.toBindName("source_id");
    names.time = statement.toBindName("tel_time");
    names.tag = statement.toBindName("tel_tag");
    names.data = statement.toBindName("tel_data");
    return names;
}

BaseTelemetryTable::DeleteBindNames BaseTelemetryTable::makeDeleteBindNames(qel::db::SqlStatement& statement) const
{
    DeleteBindNames names;
    names.until = statement.toBindName("until");
    return names;
}

void BaseTelemetryTable::bindFilter(qel::db::SqlStatement& statement, const TelemetryFilter& filter,
                                    const SelectBindNames& names) const
{
    // Bounds are bound in UTC, the time spec of the stored times: SQLite would read the wall-clock text
    // of a local time as UTC and shift the bounds by the host's offset.
    if (filter.from) {
        statement.bind(names.fromTime, filter.from->toUTC());
    }
    if (filter.to) {
        statement.bind(names.toTime, filter.to->toUTC());
    }
    for (std::size_t i = 0; i < filter.tags.size() && i < names.tags.size(); ++i) {
        statement.bind(names.tags[i], filter.tags[i]);
    }
}

void BaseTelemetryTable::bindTelemetry(qel::db::SqlStatement& statement, const Telemetry& telemetry, int sourceId,
                                       const InsertBindNames& names) const
{
    statement.bind(names.sourceId, sourceId);
    statement.bind(names.time, telemetry.time);
    statement.bind(names.tag, telemetry.tag);
    statement.bind(names.data, telemetry.data);
}

void BaseTelemetryTable::bindDeleteNames(qel::db::SqlStatement& statement, const DeleteBindNames& names,
                                         const QDateTime& time) const
{
    statement.bind(names.until, time);
}

std::vector<Telemetry> BaseTelemetryTable::convertSqlResult(qel::db::SelectResult& result) const
{
    std::vector<Telemetry> telemetries;
    while (result.next()) {
        telemetries.push_back(Telemetry{result.getDateTime(0), result.getString(1), result.getString(2)});
    }
    return telemetries;
}

qel::db::Database* BaseTelemetryTable::getDb() const
{
    return database;
}

std::string BaseTelemetryTable::joinBindNames(const std::vector<std::string>& names)
{
    std::string joined;
    for (const auto& name : names) {
        if (!joined.empty()) {
            joined += " , ";
        }
        joined += name;
    }
    return joined;
}

} // namespace qel::archive::dao::base
