/*
 * Writes, reads and deletes telemetry rows, with the SQL text left to the dialect's overrides.
 * Each operation follows the same path: a fresh statement gives the bind names, the dialect builds
 * its SQL around those names, and the values are bound under them. Insert and select hold the
 * connection lock from before the statement is created until they return, and clear and
 * deleteUntil hand their work to shared helpers. The names used to build a text must be the ones
 * used for binding it, or placeholders and values no longer meet.
 */
#include "archivecore/dao/base/BaseTelemetryTable.h"

#include "core/db/qtbase/Database.h"
#include "core/db/qtbase/SelectResult.h"
#include "core/db/qtbase/SqlStatement.h"
#include "log/Logger.h"
#include "qttypes/Strings.h"

#include <QJsonArray>
#include <QJsonDocument>

using appkit::logger::SeverityLevel;
using qel::archive::telemetries::Telemetry;

namespace qel::archive::dao::base {

BaseTelemetryTable::BaseTelemetryTable(gsl::not_null<qel::db::Database*> database)
    : database(database)
{
}

void BaseTelemetryTable::clear()
{
    clearRows(*database, QEL_SOURCE_LOCATION(), clearSql(), "telemetries");
}

bool BaseTelemetryTable::insert(const std::vector<Telemetry>& telemetries, int sourceId)
{
    APPKIT_LOG(SeverityLevel::DEBUG) << "Insert telemetries ...";
    // Declared before the statement, so it is released after the statement has been destroyed.
    const auto lock = database->lockConnection(QEL_SOURCE_LOCATION());
    if (!lock.isLocked()) {
        return false;
    }
    const auto statement = database->createStatement();
    const InsertBindNames names = makeInsertBindNames(*statement);
    BatchRows batch;
    batch.rows = "telemetries";
    // The log of refused rows is a member, so it lives on from one insert to the next.
    batch.refusals = &refusals;
    batch.sql = insertSql(names);
    batch.arraySql = insertArraysSql(names);
    batch.count = telemetries.size();
    // The callbacks refer to locals of this call, so the batch must not be kept beyond it. Each
    // row is bound to the same statement under the same names, the index choosing the telemetry.
    batch.bindRow = [&](std::size_t index, std::size_t) {
        bindTelemetry(*statement, telemetries[index], sourceId, names);
    };
    batch.nameRow = [&](std::size_t index) {
        // The tag is the device's text.
        const Telemetry& telemetry = telemetries[index];
        // Cut first, then escaped with the length of the cut text as the limit, so the escaping
        // works on the shortened tag only.
        const std::string tag = strings::cutForLog(telemetry.tag);
        return "tag \"" + strings::escapedForLog(tag, tag.size()) + "\" at "
            + telemetry.time.toString(Qt::ISODateWithMs).toStdString() + " of source " + std::to_string(sourceId);
    };
    if (!writeBatch(*database, *statement, batch)) {
        return false;
    }
    APPKIT_LOG(SeverityLevel::DEBUG) << "Finish insert telemetries";
    return true;
}

std::string BaseTelemetryTable::insertArraysSql(const InsertBindNames&) const
{
    // The empty text stands for a dialect without the array form; insert passes it on in the batch
    // as it is.
    return {};
}

std::vector<Telemetry> BaseTelemetryTable::select(const TelemetryFilter& filter)
{
    APPKIT_LOG(SeverityLevel::DEBUG) << "Select telemetries ...";
    const auto lock = database->lockConnection(QEL_SOURCE_LOCATION());
    if (!lock.isLocked()) {
        // A failed lock, a failed prepare and a filter without matches all give an empty list; the
        // caller cannot tell them apart by the result.
        return {};
    }
    const auto statement = database->createStatement();
    // The filter shapes the names as well as the SQL, so the same filter has to go into all three
    // steps: names, text and binding.
    const SelectBindNames names = makeSelectBindNames(*statement, filter);
    if (!statement->prepare(prepageSelectSql(filter, names))) {
        return {};
    }
    bindFilter(*statement, filter, names);
    const auto result = statement->runSelect();
    // Copies the rows into plain values while the statement and the lock are still held.
    auto telemetries = convertSqlResult(*result);
    APPKIT_LOG(SeverityLevel::DEBUG) << "Finish select telemetries";
    return telemetries;
}

void BaseTelemetryTable::deleteUntil(const QDateTime& time)
{
    // A delete that failed ends the clean-up without its closing records.
    deleteRowsUntil(*database, QEL_SOURCE_LOCATION(), time, "telemetries", AfterFailedDelete::Stop,
                    [this](const DeleteBindNames& names) { return deleteSql(names); });
}

BaseTelemetryTable::SelectBindNames BaseTelemetryTable::makeSelectBindNames(qel::db::SqlStatement& statement,
                                                                            const TelemetryFilter& filter) const
{
    SelectBindNames names;
    names.fromTime = statement.toBindName("from_time");
    names.toTime = statement.toBindName("to_time");
    // An empty tag list means no restriction. No name is made then, and bindFilter takes the
    // missing name as its sign to bind nothing.
    if (!filter.tags.empty()) {
        names.tags = {statement.toBindName("tags")};
    }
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
    return makeUntilBindNames(statement);
}

// Binds only what the filter sets. With a start, no end and two tags it binds two values: the
// start and one JSON text for both tags.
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
    if (!names.tags.empty()) {
        statement.bind(names.tags.front(), tagsValue(filter.tags));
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
    bindUntil(statement, names, time);
}

std::vector<Telemetry> BaseTelemetryTable::convertSqlResult(qel::db::SelectResult& result) const
{
    std::vector<Telemetry> telemetries;
    while (result.next()) {
        // Columns are read by position: the select has to return the time first and then two
        // texts, in the order of Telemetry's members.
        telemetries.push_back(Telemetry{result.getDateTime(0), result.getString(1), result.getString(2)});
    }
    return telemetries;
}

qel::db::Database* BaseTelemetryTable::getDb() const
{
    return database;
}

std::string BaseTelemetryTable::tagsValue(const std::vector<std::string>& tags)
{
    // Building the text through QJsonArray takes care of quotes and backslashes inside tags. The
    // tags a and b become ["a","b"], in the order given and with duplicates kept.
    QJsonArray array;
    for (const auto& tag : tags) {
        // As a stored tag holds it.
        array.append(QString::fromStdString(tag).replace(QChar(u'\0'), QChar(QChar::ReplacementCharacter)));
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact).toStdString();
}

} // namespace qel::archive::dao::base
