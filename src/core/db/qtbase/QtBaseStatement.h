#pragma once

#include "core/db/qtbase/SqlStatement.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace qel::db {

// Statement over a Qt SQL query; the dialects choose the result class and how a date-time is bound.
// SQL texts and bound values are logged at TRACE (values cut to 256 bytes), failures at ERROR.
class QtBaseStatement : public SqlStatement
{
public:
    QtBaseStatement(const QSqlDatabase& database, std::string connectionName);

    std::unique_ptr<SelectResult> runSelect(const std::string& sql) override;
    bool execute(const std::string& sql) override;
    bool executeScripts(const std::vector<std::string>& scripts) override;
    bool prepare(const std::string& sql) override;
    bool execute() override;
    std::unique_ptr<SelectResult> runSelect() override;
    std::string toBindName(const std::string& name) const override;
    std::vector<std::string> toBindNames(const std::string& name, int count) const override;
    void bind(const std::string& name, const std::string& value) override;
    void bind(const std::string& name, const QString& value) override;
    void bind(const std::string& name, const QDateTime& value) override;
    void bind(const std::string& name, int value) override;
    void bind(const std::string& name, long long value) override;
    void bind(const std::string& name, double value) override;
    void bind(const std::string& name, const QByteArray& value) override;
    bool prepareArrays(const std::string& sql) override;
    bool takesCopy() const override;
    bool prepareCopy(const std::string& sql, const std::vector<std::string>& bindNames) override;
    void endArrayRow() override;
    bool executeArrays() override;
    std::size_t arrayBytes() const override;
    bool refusedData() const override;
    void setRefusalsQuiet(bool quiet) override;
    std::string refusal() const override;
    std::optional<int> rowsAffected() const override;
    std::optional<long long> lastInsertId() const override;

    const std::string& connectionName() const;

    // Called on the running thread after a failure that left the driver's connection closed, with the failure's
    // text, so that the connection's supervision hears of the loss at once and names it.
    void setConnectionLostHandler(std::function<void(const std::string& reason)> handler);
    // Why the connection is not open, for a failure on a closed connection, whose driver gives no text.
    void setClosedReason(std::function<std::string()> reason);
    // The text of such a failure: that the connection is not open, and why when known.
    static std::string notOpenText(const std::string& why);

protected:
    // A statement text as a log record holds it: its first KiB, escaped on one line.
    static std::string sqlForLog(const std::string& sql);

    // The values bound to one placeholder of an array text, one per row.
    struct ArrayColumn
    {
        std::string name;
        std::vector<QVariant> values;
    };

    // Whether the dialect runs array texts; without them a batch is written row by row.
    virtual bool takesArrays() const;
    // Runs the array text once with each column bound as one array; rowsAffected is set on success.
    // Only called where takesArrays.
    virtual bool runArrays(const std::string& sql, const std::vector<ArrayColumn>& columns, std::size_t rows,
                           std::optional<int>& rowsAffected);
    // The streamed form of a batch, where takesCopy: startCopy sends the text and is false when the server
    // does not take it; sendCopyRow hands over one row's values in the order of the text's columns;
    // finishCopy ends the statement, setting rowsAffected on success; abandonCopy ends an open one without
    // storing anything. Each failure sets refusedData and is logged by the dialect.
    virtual bool startCopy(const std::string& sql);
    virtual void sendCopyRow(const std::vector<QVariant>& row);
    virtual bool finishCopy(const std::string& sql, std::optional<int>& rowsAffected);
    virtual void abandonCopy();
    // Ends a copy still open, so that the connection can run other statements; every run, prepare and
    // the last dialect's destructor call it.
    void endOpenCopy();
    // Whether the dialect's driver error says that the server refused the values bound (see refusedData).
    virtual bool refusesData(const QSqlError& error) const;
    // For a dialect whose array runs fail outside the query: what refusedData tells until the next run.
    void setRefusedData(bool refused);
    // The server's reason of a refusal, on one line, as refusal() gives it.
    void setRefusal(std::string reason);
    // The last failure was a refusal while refusals are quiet: it is logged at DEBUG, not ERROR.
    bool quietFailure() const;
    // A new result that reads this statement's query.
    virtual std::unique_ptr<SelectResult> convertResult() = 0;
    // The value bound for a date-time.
    virtual QVariant convert(const QDateTime& value) const = 0;

    const QSqlQuery& query() const;
    // Tells the connection's supervision of a loss that the dialect saw outside the query, with its text.
    void reportConnectionLost(const std::string& reason);
    // The text of the query's last failure, on one line; on a connection that is not open, whose driver names
    // nothing, that and why.
    std::string failureText() const;
    // notOpenText with the connection's reason.
    std::string closedConnectionText() const;
    // Rows are handed to the result one at a time and not kept by the driver; before the first prepare or run.
    void setForwardOnly();

private:
    // The only place that hands a value to the query.
    void bind(const std::string& name, const QVariant& value);
    // The name as Qt takes it, converted once per prepared text.
    const QString& qtBindName(const std::string& name);
    void logSql(const std::string& sql);
    template <typename T>
    void logBind(const std::string& name, const T& value);
    void checkConnection();
    // Records a failure of the query: the failure watch hears of it, and whether it refused the values.
    void noteQueryFailure();
    void bindToArray(const std::string& name, const QVariant& value);

    QSqlQuery m_query;
    std::string m_connectionName;
    std::function<void(const std::string&)> m_connectionLost;
    std::function<std::string()> m_closedReason;
    // A batch binds the same few names for every row; converting each anew would cost more than the bind.
    std::vector<std::pair<std::string, QString>> m_qtBindNames;
    QString m_uncachedBindName;
    // Set between prepareArrays (prepareCopy) and executeArrays: binds go to the arrays (the copy's row),
    // not to the query.
    struct ArrayBatch
    {
        std::string sql;
        std::vector<ArrayColumn> columns;
        std::size_t rows = 0;
        std::size_t bytes = 0;
        // A copy: columns name the text's columns in order (their values unused) and row holds the values of
        // the row being bound, kept for the next as a prepared query keeps its binds.
        bool copy = false;
        std::vector<QVariant> row;
        // A name bound that is none of the copy's columns.
        std::string unknown;
    };
    std::optional<ArrayBatch> m_arrays;
    // What the last executeArrays changed, until the query runs again.
    std::optional<int> m_arrayRowsAffected;
    bool m_arraysRanLast = false;
    bool m_refusedData = false;
    bool m_refusalsQuiet = false;
    std::string m_refusal;
};

template <>
void QtBaseStatement::logBind<QDateTime>(const std::string& name, const QDateTime& value);

} // namespace qel::db
