#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qel::db {

class SelectResult;

// A statement on one connection: SQL text run as it is, or prepared with named placeholders
// (":name") and typed binds. Never throws: failures show as false or an empty result, and as one
// ERROR record. Used only while the caller holds the connection lock.
class SqlStatement
{
public:
    virtual ~SqlStatement() = default;

    // Never null; after a failure the result has no rows.
    virtual std::unique_ptr<SelectResult> runSelect(const std::string& sql) = 0;
    virtual bool execute(const std::string& sql) = 0;
    // Runs the texts in order and stops at the first that fails; an empty list succeeds.
    virtual bool executeScripts(const std::vector<std::string>& scripts) = 0;
    virtual bool prepare(const std::string& sql) = 0;
    // Executes the prepared text with the values bound so far.
    virtual bool execute() = 0;
    virtual std::unique_ptr<SelectResult> runSelect() = 0;
    // ":" followed by the name.
    virtual std::string toBindName(const std::string& name) const = 0;
    // count placeholders name0 .. name(count-1), for IN lists; empty for count <= 0.
    virtual std::vector<std::string> toBindNames(const std::string& name, int count) const = 0;
    // name is the placeholder as toBindName gave it, colon included; a later bind replaces the value.
    virtual void bind(const std::string& name, const std::string& value) = 0;
    virtual void bind(const std::string& name, const QString& value) = 0;
    virtual void bind(const std::string& name, const QDateTime& value) = 0;
    virtual void bind(const std::string& name, int value) = 0;
    virtual void bind(const std::string& name, long long value) = 0;
    virtual void bind(const std::string& name, double value) = 0;
    virtual void bind(const std::string& name, const QByteArray& value) = 0;
    // A batch as one statement where the dialect has one (PostgreSQL): in the text given to prepareArrays
    // each placeholder stands for an array (cast to its array type in the text); the binds of each row,
    // closed by endArrayRow, append one element to each array, and executeArrays runs the text once for
    // all rows. prepareArrays is false where the dialect writes a batch row by row; it sends nothing.
    virtual bool prepareArrays(const std::string& sql)
    {
        static_cast<void>(sql);
        return false;
    }
    virtual void endArrayRow() {}
    virtual bool executeArrays()
    {
        return false;
    }
    // A batch streamed into one table where the dialect can (PostgreSQL's COPY ... FROM STDIN), the rows
    // bound as for prepareArrays: bindNames[i] feeds the i-th column the text lists; endArrayRow sends the
    // row, executeArrays ends the statement and stores the rows, and fails for them all where the server
    // refuses one. Unlike prepareArrays, prepareCopy starts the statement: false when the server does not
    // take it (the table's lock not had in time), refusedData and refusal as for a run. takesCopy tells
    // whether the dialect has the form at all; where it has not, prepareCopy sends nothing.
    virtual bool takesCopy() const
    {
        return false;
    }
    virtual bool prepareCopy(const std::string& sql, const std::vector<std::string>& bindNames)
    {
        static_cast<void>(sql);
        static_cast<void>(bindNames);
        return false;
    }
    // About the bytes the values bound into the arrays (or the copy) since prepareArrays (prepareCopy) take (a text by its length), so
    // that a batch can be cut into statements within a budget; 0 where the dialect writes row by row.
    virtual std::size_t arrayBytes() const
    {
        return 0;
    }
    // The last run failed for the values bound: the server refused them (a constraint, a value of the wrong
    // form, out of range or too large) and the connection and the session stay usable. Such a failure comes
    // back however often the same rows are tried, and the same rows in smaller parts store all but the
    // refused ones; any other failure (the connection, a lock, a time-out) may pass. False after a success.
    virtual bool refusedData() const
    {
        return false;
    }
    // While quiet, a refusal is logged at DEBUG instead of ERROR: a caller that splits a refused batch names
    // the refused rows itself, at a bounded rate.
    virtual void setRefusalsQuiet(bool quiet)
    {
        static_cast<void>(quiet);
    }
    // The server's reason for the last refusal, on one line and escaped; empty when the last run was none.
    virtual std::string refusal() const
    {
        return {};
    }
    // Rows changed by the last statement; empty where the driver cannot tell.
    virtual std::optional<int> rowsAffected() const = 0;
    // The row id the connection's last insert gave its row (SQLite's last_insert_rowid()); empty where the
    // driver keeps none (PostgreSQL: an insert says its new key with RETURNING).
    virtual std::optional<long long> lastInsertId() const = 0;
};

} // namespace qel::db
