/*
 * Declares the shared base of the preview tables: subclasses write the SQL, while this class does
 * the locking, binding and reading of rows. A dialect can build its select with selectSqlFor,
 * which keeps the columns in the order handleResult expects.
 */
#pragma once

#include "archivecore/dao/PreviewTable.h"

#include <gsl/gsl>

#include <string>
#include <vector>

namespace qel::db {
class Database;
class SelectResult;
class SqlStatement;
} // namespace qel::db

namespace qel::archive::dao::base {

class BasePreviewTable : public PreviewTable
{
public:
    // Placeholder names for one insert, made by the statement that will run it, so they belong
    // with that statement.
    struct BindNames
    {
        std::string track_id;
        std::string preview_data;
    };

    explicit BasePreviewTable(gsl::not_null<qel::db::Database*> database);

    void clear() override;
    void insert(const Preview& preview) override;
    std::vector<Preview> select(std::vector<int> columnIds) const override;

    static BindNames createBindNames(const qel::db::SqlStatement& statement);
    static void bind(const Preview& preview, const BindNames& names, qel::db::SqlStatement& statement);
    static std::vector<Preview> handleResult(qel::db::SelectResult& result);

protected:
    virtual std::string insertSql(const BindNames& names) const = 0;
    // Called with at least one bind name.
    virtual std::string selectSql(const std::vector<std::string>& trackIdBinds) const = 0;
    virtual std::string deleteSql() const = 0;

    // "SELECT track_id, preview_data FROM <table> WHERE track_id IN ( ... )" for both dialects.
    static std::string selectSqlFor(const std::string& table, const std::vector<std::string>& trackIdBinds);

    qel::db::Database* db() const;

private:
    // Not owned: the database object must outlive this table.
    gsl::not_null<qel::db::Database*> database;
};

} // namespace qel::archive::dao::base
