#pragma once

#include "archivecore/dao/BroadcastMessagesTable.h"
#include "archivecore/dao/base/TableWrites.h"

#include <gsl/gsl>

#include <string>
#include <vector>

namespace qel::db {
class Database;
class SelectResult;
class SqlStatement;
}

namespace qel::archive::dao::base {

class BaseBroadcastMessagesTable : public BroadcastMessagesTable
{
public:
    struct InsertBindNames
    {
        std::string sourceId;
        std::string message;
        std::string dateMsg;
    };
    struct SelectBindNames
    {
        std::string afterTime;
        std::string afterRowId;
        std::string endTo;
        std::string sourceId;
    };
    using DeleteBindNames = UntilBindNames;

    explicit BaseBroadcastMessagesTable(gsl::not_null<qel::db::Database*> database);

    using BroadcastMessagesTable::loadSince;

    void clear() override;
    bool insert(const std::vector<qel::archive::broadcastmessage::BroadcastMessage>& messages,
                int sourceId) override;
    std::vector<qel::archive::broadcastmessage::BroadcastMessage> loadSince(int sourceId,
                                                                           BroadcastReplayPosition& position,
                                                                           const QDateTime& end) override;
    void deleteUntil(const QDateTime& time) override;

    static InsertBindNames makeInsertBindNames(qel::db::SqlStatement& statement);
    static SelectBindNames makeSelectBindNames(qel::db::SqlStatement& statement);
    static DeleteBindNames makeDeleteBindNames(qel::db::SqlStatement& statement);
    static void bindInsertNames(qel::db::SqlStatement& statement, const InsertBindNames& names,
                                const qel::archive::broadcastmessage::BroadcastMessage& message, int sourceId);
    static void bindDeleteNames(qel::db::SqlStatement& statement, const DeleteBindNames& names,
                                const QDateTime& time);
    // Appends every row (time, text, row id) and moves the position to each row read.
    static void convertSqlResult(qel::db::SelectResult& result,
                                 std::vector<qel::archive::broadcastmessage::BroadcastMessage>& messages,
                                 BroadcastReplayPosition& position);

    qel::db::Database* getDb() const;

protected:
    virtual std::string insertSql(const InsertBindNames& names) const = 0;
    // The batch as one statement of arrays, one per placeholder of names (each cast to its array type), where
    // the dialect writes a batch so; empty where it writes row by row.
    virtual std::string insertArraysSql(const InsertBindNames& names) const;
    // The batch streamed into the table, its columns in the order of copyBindNames; empty where the dialect
    // has no such form.
    virtual std::string insertCopySql() const;
    static std::vector<std::string> copyBindNames(const InsertBindNames& names);
    // Columns time, text and row id of the rows after (afterTime, afterRowId) up to endTo, ordered by
    // receive time and then by row id, so that paging by position never skips or repeats messages of equal
    // receive times; an index on (source, time, row id) serves it wherever the position is.
    virtual std::string selectSql(const SelectBindNames& names) const = 0;
    virtual std::string deleteSql(const DeleteBindNames& names) const = 0;
    virtual std::string clearSql() const = 0;

private:
    gsl::not_null<qel::db::Database*> database;
    RefusedRowsLog refusals{"broadcast messages"};
};

} // namespace qel::archive::dao::base
