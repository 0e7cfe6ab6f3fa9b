#include "archivecore/dao/base/TableWrites.h"

#include "core/db/qtbase/Database.h"
#include "log/Logger.h"

using appkit::logger::SeverityLevel;

namespace qel::archive::dao::base {

namespace {

void logDeleted(const qel::db::SqlStatement& statement, const std::string& rows)
{
    if (const auto count = statement.rowsAffected()) {
        APPKIT_LOG(SeverityLevel::DEBUG) << "Deleted " << *count << " " << rows;
    }
}

} // namespace

WriteOutcome writePrepared(qel::db::Database& database, qel::db::SqlStatement& statement, const std::string& sql,
                           const std::function<bool()>& work)
{
    if (!database.beginTransaction()) {
        return WriteOutcome::NotStarted;
    }
    if (!statement.prepare(sql)) {
        database.rollbackTransaction();
        return WriteOutcome::NotStarted;
    }
    if (!work()) {
        database.rollbackTransaction();
        return WriteOutcome::RolledBack;
    }
    // The connection rolls a failed commit back itself.
    return database.commitTransaction() ? WriteOutcome::Committed : WriteOutcome::CommitFailed;
}

void clearRows(qel::db::Database& database, const qelcore::SourceLocation& location, const std::string& sql,
               const std::string& rows)
{
    const auto lock = database.lockConnection(location);
    if (!lock.isLocked()) {
        return;
    }
    const auto statement = database.createStatement();
    if (!database.beginTransaction()) {
        return;
    }
    if (statement->execute(sql)) {
        database.commitTransaction();
    } else {
        database.rollbackTransaction();
    }
    logDeleted(*statement, rows);
}

UntilBindNames makeUntilBindNames(qel::db::SqlStatement& statement)
{
    UntilBindNames names;
    names.until = statement.toBindName("until");
    return names;
}

void bindUntil(qel::db::SqlStatement& statement, const UntilBindNames& names, const QDateTime& time)
{
    statement.bind(names.until, time);
}

void deleteRowsUntil(qel::db::Database& database, const qelcore::SourceLocation& location, const QDateTime& time,
                     const std::string& rows, AfterFailedDelete afterFailedDelete,
                     const std::function<std::string(const UntilBindNames&)>& deleteSql)
{
    APPKIT_LOG(SeverityLevel::INFO) << "Clean up " << rows << " until: " << time.toString(Qt::ISODate);
    const auto lock = database.lockConnection(location);
    if (!lock.isLocked()) {
        return;
    }
    const auto statement = database.createStatement();
    const UntilBindNames names = makeUntilBindNames(*statement);
    const WriteOutcome outcome = writePrepared(database, *statement, deleteSql(names), [&]() {
        bindUntil(*statement, names, time);
        return statement->execute();
    });
    if (outcome == WriteOutcome::NotStarted
        || (outcome == WriteOutcome::RolledBack && afterFailedDelete == AfterFailedDelete::Stop)) {
        return;
    }
    logDeleted(*statement, rows);
    APPKIT_LOG(SeverityLevel::INFO) << "Finish clean up " << rows;
}

} // namespace qel::archive::dao::base
