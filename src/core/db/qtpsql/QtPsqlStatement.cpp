/*
 * Runs batches on PostgreSQL as one statement of array parameters or as a COPY stream, and adapts
 * results, date-times and error checks for statements run through Qt. Arrays and copies use the
 * PGconn behind the Qt driver, so they share its session and any open transaction. A copy goes
 * from startCopy through sendCopyRow to finishCopy or abandonCopy, its state kept in m_copy.
 * Failed outcomes of both go to noteFailure.
 */
#include "core/db/qtpsql/QtPsqlStatement.h"

#include "core/db/qtpsql/PsqlArrays.h"
#include "core/db/qtpsql/QtPsqlSelectResult.h"

#include "core/db/qtbase/DriverHandle.h"
#include "core/db/qtbase/FailureWatch.h"
#include "log/Logger.h"

namespace qel::db {

QtPsqlStatement::QtPsqlStatement(const QSqlDatabase& database, std::string connectionName)
    : QtBaseStatement(database, std::move(connectionName))
{
}

QtPsqlStatement::~QtPsqlStatement()
{
    // Done here while m_copy still exists; from the base class's destructor a virtual call would
    // no longer reach this class's abandonCopy.
    endOpenCopy();
}

namespace {

// The driver's connection; null when the driver has none open.
PGconn* connectionOf(const QSqlQuery& query)
{
    return openDriverHandle<PGconn>(query.driver(), "PGconn*");
}

} // namespace

bool QtPsqlStatement::takesArrays() const
{
    return true;
}

bool QtPsqlStatement::runArrays(const std::string& sql, const std::vector<ArrayColumn>& columns, std::size_t rows,
                                std::optional<int>& rowsAffected)
{
    using appkit::logger::SeverityLevel;
    // Both lists must keep the same order, since a name's place becomes its parameter number: for
    // columns a and b, :a becomes $1 with the first array and :b becomes $2 with the second.
    std::vector<std::string> names;
    std::vector<std::string> arrays;
    names.reserve(columns.size());
    arrays.reserve(columns.size());
    for (const auto& column : columns) {
        names.push_back(column.name);
        // A copy, so that padding leaves the caller's column alone. For 3 rows, the values 1, 2
        // become 1, 2, 2, and an empty column becomes three nulls.
        std::vector<QVariant> values = column.values;
        // A name first bound in a later row has no value before it; one not bound in the last rows keeps its last.
        values.resize(rows, values.empty() ? QVariant() : values.back());
        arrays.push_back(psql_arrays::arrayText(values));
    }
    std::string unknown;
    const std::string numbered = psql_arrays::numberedText(sql, names, unknown);
    // Nothing has been sent yet, so this failure leaves an open transaction on the server usable.
    if (numbered.empty()) {
        QuietFailures::noteReason("placeholder " + unknown + " not bound");
        APPKIT_LOG(QuietFailures::active() ? SeverityLevel::DEBUG : SeverityLevel::ERROR)
            << connectionName() << " : Error execute array query: " << sqlForLog(sql) << " error :placeholder "
            << unknown << " not bound";
        FailureWatch::report();
        return false;
    }
    const auto outcome = psql_arrays::run(connectionOf(query()), numbered, arrays);
    if (!outcome.succeeded) {
        noteFailure("array query", sql, outcome);
        return false;
    }
    rowsAffected = outcome.rowsAffected;
    return true;
}

bool QtPsqlStatement::takesCopy() const
{
    return true;
}

bool QtPsqlStatement::startCopy(const std::string& sql)
{
    // Until the copy is finished or abandoned, the connection can run no other statement.
    const auto outcome = m_copy.start(connectionOf(query()), sql);
    if (!outcome.succeeded) {
        noteFailure("copy", sql, outcome);
        return false;
    }
    return true;
}

void QtPsqlStatement::sendCopyRow(const std::vector<QVariant>& row)
{
    m_copy.sendRow(row);
}

bool QtPsqlStatement::finishCopy(const std::string& sql, std::optional<int>& rowsAffected)
{
    // COPY stores all its rows or none, so one refused row fails the whole batch here.
    const auto outcome = m_copy.finish();
    if (!outcome.succeeded) {
        noteFailure("copy", sql, outcome);
        return false;
    }
    rowsAffected = outcome.rowsAffected;
    return true;
}

// To the server this is a failed statement: a transaction open around it must be rolled back.
void QtPsqlStatement::abandonCopy()
{
    // A connection closed or opened again since the copy began has no copy of this statement's open.
    m_copy.abandon(connectionOf(query()));
}

void QtPsqlStatement::noteFailure(const std::string& what, const std::string& sql,
                                  const psql_arrays::ArraysOutcome& outcome)
{
    using appkit::logger::SeverityLevel;
    FailureWatch::report();
    // A connection closed before the statement gives no cause of its own: the closing's is named.
    const std::string error = outcome.notOpen ? closedConnectionText() : outcome.error;
    // Set before refusedData() is read below. SQLSTATE 23505, a duplicate key, counts as refused
    // data; 40P01, a deadlock, does not, nor does any failure that lost the connection.
    setRefusedData(!outcome.connectionLost && psql_arrays::refusesData(outcome.sqlState));
    setRefusal(error);
    if (!refusedData()) {
        QuietFailures::noteReason(error);
    }
    APPKIT_LOG(quietFailure() || QuietFailures::active() ? SeverityLevel::DEBUG : SeverityLevel::ERROR)
        << connectionName() << " : Error execute " << what << ": " << sqlForLog(sql) << " error :" << error;
    if (outcome.connectionLost) {
        reportConnectionLost(outcome.notOpen ? std::string() : error);
    }
}

// Lets statements run through Qt be judged by the same SQLSTATE classes as arrays and copies.
bool QtPsqlStatement::refusesData(const QSqlError& error) const
{
    // The driver gives the SQLSTATE as the error's native code.
    return psql_arrays::refusesData(error.nativeErrorCode().toStdString());
}

std::unique_ptr<SelectResult> QtPsqlStatement::convertResult()
{
    return std::make_unique<QtPsqlSelectResult>(query());
}

QVariant QtPsqlStatement::convert(const QDateTime& value) const
{
    // Keeps the instant and changes the fields: 11:11:12 in Berlin on 5 March is bound as
    // 10:11:12.
    return QVariant(value.toTimeSpec(Qt::UTC));
}

} // namespace qel::db
