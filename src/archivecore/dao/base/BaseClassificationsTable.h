/*
 * Common base of the classification tables: the operations are implemented once, and a derived
 * class adds only the SQL text of its dialect. The static helpers make the placeholder names, bind
 * an event to them and turn rows back into events, so the derived texts must agree with them on
 * names and column order.
 */
#pragma once

#include "archivecore/dao/base/TableWrites.h"

#include "archivecore/dao/ClassificationsTable.h"

#include <gsl/gsl>

#include <string>

namespace qel::db {
class Database;
class SelectResult;
class SqlStatement;
} // namespace qel::db

namespace qel::archive::dao::base {

class BaseClassificationsTable : public ClassificationsTable
{
public:
    // Placeholder names as one statement gave them, to be used in the text and the binding of that
    // same statement.
    struct InsertBindNames
    {
        std::string track_id;
        std::string object_class;
        std::string unit_type;
        std::string timestamp;
    };

    // The pointer is kept but not owned, so the database must outlive the table.
    explicit BaseClassificationsTable(gsl::not_null<qel::db::Database*> database);

    void clear() override;
    bool insert(const QList<qelcore::ClassificationEvent>& events, int columnId, RefusedRows refused) override;
    void insertWithTransaction(const QList<qelcore::ClassificationEvent>& events, int columnId) override;
    QList<qelcore::ClassificationEvent> select(int columnId) const override;
    void updateWithUnitType(const qelcore::ClassificationEvent& event, int columnId) override;
    void remove(qelcore::DeviceUnitType::Value unitType, int columnId) override;

    static InsertBindNames makeInsertBindNames(qel::db::SqlStatement& statement);
    static void bindInsertValues(qel::db::SqlStatement& statement, const InsertBindNames& names,
                                 const qelcore::ClassificationEvent& event, int columnId);
    static QList<qelcore::ClassificationEvent> handleResult(qel::db::SelectResult& result);

protected:
    virtual std::string insertSql(const InsertBindNames& names) const = 0;
    // The batch as one statement of arrays, one per placeholder of names (each cast to its array type), where
    // the dialect writes a batch so; empty where it writes row by row.
    virtual std::string insertArraysSql(const InsertBindNames& names) const;
    // Must give object class, unit type and timestamp in this order, as handleResult reads them.
    virtual std::string selectSql(const std::string& trackIdBind) const = 0;
    virtual std::string updateWithUnitTypeSql(const InsertBindNames& names) const = 0;
    virtual std::string removeSql(const std::string& unitTypeBind, const std::string& trackIdBind) const = 0;
    // Used by clear, which passes no names, so the text has to be complete without bound values.
    virtual std::string deleteSql() const = 0;

    qel::db::Database* db() const;

private:
    gsl::not_null<qel::db::Database*> database;
    // Belongs to the table rather than to one batch; each insert passes its address on, so it
    // lasts from one insert to the next.
    RefusedRowsLog refusals{"classifications"};
};

} // namespace qel::archive::dao::base
