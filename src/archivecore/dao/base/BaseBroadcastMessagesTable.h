#pragma once

#include "archivecore/dao/BroadcastMessagesTable.h"
#include "archivecore/dao/base/TableWrites.h"

#include <gsl/gsl>

#include <string>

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
        std::string startFrom;
        std::string endTo;
        std::string offsetCount;
        std::string sourceId;
    };
    using DeleteBindNames = UntilBindNames;

    explicit BaseBroadcastMessagesTable(gsl::not_null<qel::db::Database*> database);

    void clear() override;
    bool insert(const std::vector<qel::archive::broadcastmessage::BroadcastMessage>& messages,
                int sourceId) override;
    std::vector<qel::archive::broadcastmessage::BroadcastMessage> loadSince(int sourceId,
                                                                           const QDateTime& start,
                                                                           const QDateTime& end,
                                                                           int offset) override;
    void deleteUntil(const QDateTime& time) override;

    static InsertBindNames makeInsertBindNames(qel::db::SqlStatement& statement);
    static SelectBindNames makeSelectBindNames(qel::db::SqlStatement& statement);
    static DeleteBindNames makeDeleteBindNames(qel::db::SqlStatement& statement);
    static void bindInsertNames(qel::db::SqlStatement& statement, const InsertBindNames& names,
                                const qel::archive::broadcastmessage::BroadcastMessage& message, int sourceId);
    static void bindDeleteNames(qel::db::SqlStatement& statement, const DeleteBindNames& names,
                                const QDateTime& time);
    static void convertSqlResult(qel::db::SelectResult& result,
                                 std::vector<qel::archive::broadcastmessage::BroadcastMessage>& messages);

    qel::db::Database* getDb() const;

protected:
    virtual std::string insertSql(const InsertBindNames& names) const = 0;
    // Ordered by receive time and then by the row's id, so that window-by-window paging with an
    // offset never skips or repeats messages of equal receive times.
    virtual std::string selectSql(const SelectBindNames& names) const = 0;
    virtual std::string deleteSql(const DeleteBindNames& names) const = 0;
    virtual std::string clearSql() const = 0;

private:
    gsl::not_null<qel::db::Database*> database;
};

} // namespace qel::archive::dao::base
