#pragma once

#include "archivecore/dao/base/TableWrites.h"

#include "archivecore/dao/AlarmsTable.h"

#include <gsl/gsl>

#include <string>

namespace qel::db {
class Database;
class SelectResult;
class SqlStatement;
} // namespace qel::db

namespace qel::archive::dao::base {

class BaseAlarmsTable : public AlarmsTable
{
public:
    struct InsertBindNames
    {
        std::string track_id;
        std::string alarm_timestamp;
        std::string alarm_current_level;
        std::string alarm_previous_level;
        std::string priority_score;
    };

    explicit BaseAlarmsTable(gsl::not_null<qel::db::Database*> database);

    void clear() override;
    bool insert(const QList<qelcore::AlarmEvent>& events, int columnId, RefusedRows refused) override;
    QList<qelcore::AlarmEvent> select(int columnId) const override;

    static InsertBindNames makeInsertBindNames(qel::db::SqlStatement& statement);
    // Levels go in as their key texts; a level without one throws exception::InvalidValue.
    static void bindInsertValues(const qelcore::AlarmEvent& event, int columnId, const InsertBindNames& names,
                                 qel::db::SqlStatement& statement);
    // A stored level other than the four keys throws exception::InvalidValue.
    static QList<qelcore::AlarmEvent> handleResult(qel::db::SelectResult& result);

protected:
    virtual std::string insertSql(const InsertBindNames& names) const = 0;
    // The batch as one statement of arrays, one per placeholder of names (each cast to its array type), where
    // the dialect writes a batch so; empty where it writes row by row.
    virtual std::string insertArraysSql(const InsertBindNames& names) const;
    virtual std::string selectSql(const std::string& trackIdBind) const = 0;
    virtual std::string deleteSql() const = 0;

    qel::db::Database* db() const;

private:
    gsl::not_null<qel::db::Database*> database;
    RefusedRowsLog refusals{"alarms"};
};

} // namespace qel::archive::dao::base
