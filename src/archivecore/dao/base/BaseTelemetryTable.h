#pragma once

#include "archivecore/dao/TelemetryTable.h"
#include "archivecore/dao/base/TableWrites.h"

#include <gsl/gsl>

#include <string>

namespace qel::db {
class Database;
class SelectResult;
class SqlStatement;
}

namespace qel::archive::dao::base {

class BaseTelemetryTable : public TelemetryTable
{
public:
    struct SelectBindNames
    {
        std::string fromTime;
        std::string toTime;
        std::vector<std::string> tags; // one name for the whole list, none for every tag
    };
    struct InsertBindNames
    {
        std::string sourceId;
        std::string time;
        std::string tag;
        std::string data;
    };
    using DeleteBindNames = UntilBindNames;

    explicit BaseTelemetryTable(gsl::not_null<qel::db::Database*> database);

    void clear() override;
    bool insert(const std::vector<qel::archive::telemetries::Telemetry>& telemetries, int sourceId) override;
    std::vector<qel::archive::telemetries::Telemetry> select(const TelemetryFilter& filter) override;
    void deleteUntil(const QDateTime& time) override;

    SelectBindNames makeSelectBindNames(qel::db::SqlStatement& statement, const TelemetryFilter& filter) const;
    InsertBindNames makeInsertBindNames(qel::db::SqlStatement& statement) const;
    DeleteBindNames makeDeleteBindNames(qel::db::SqlStatement& statement) const;
    void bindFilter(qel::db::SqlStatement& statement, const TelemetryFilter& filter,
                    const SelectBindNames& names) const;
    void bindTelemetry(qel::db::SqlStatement& statement, const qel::archive::telemetries::Telemetry& telemetry,
                       int sourceId, const InsertBindNames& names) const;
    void bindDeleteNames(qel::db::SqlStatement& statement, const DeleteBindNames& names,
                         const QDateTime& time) const;
    std::vector<qel::archive::telemetries::Telemetry> convertSqlResult(qel::db::SelectResult& result) const;

    qel::db::Database* getDb() const;

protected:
    virtual std::string prepageSelectSql(const TelemetryFilter& filter, const SelectBindNames& names) const = 0;
    virtual std::string insertSql(const InsertBindNames& names) const = 0;
    // The batch as one statement of arrays, one per placeholder of names (each cast to its array type), where
    // the dialect writes a batch so; empty where it writes row by row.
    virtual std::string insertArraysSql(const InsertBindNames& names) const;
    virtual std::string deleteSql(const DeleteBindNames& names) const = 0;
    virtual std::string clearSql() const = 0;

    // The tags as one JSON array, bound under the one tag name, so that their number costs the statement only its
    // reading; a NUL in a tag is U+FFFD, as the statement stores it.
    static std::string tagsValue(const std::vector<std::string>& tags);

private:
    gsl::not_null<qel::db::Database*> database;
    RefusedRowsLog refusals{"telemetries"};
};

} // namespace qel::archive::dao::base
