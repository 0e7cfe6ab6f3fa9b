/*
 * Runs SQL through a QSqlQuery in three ways: as plain text, as a prepared query, or as a batch of
 * rows sent as arrays or streamed as a copy. The batch in m_arrays decides where bind() puts a
 * value: into the batch while there is one, else into the query. A batch runs through
 * prepareArrays() or prepareCopy(), then binds and endArrayRow() for each row, then
 * executeArrays(); a prepare that returns false leaves no batch. A failed query passes through
 * noteQueryFailure(), a log record and checkConnection(), in that order. The batch hooks have no
 * effect here until a dialect overrides them.
 */
#include "core/db/qtbase/QtBaseStatement.h"

#include "core/db/qtbase/FailureWatch.h"
#include "core/db/qtbase/LogText.h"
#include "core/db/qtbase/SelectResult.h"

#include "log/Logger.h"
#include "qttypes/Strings.h"

#include <QSqlDriver>
#include <QSqlError>

#include <algorithm>
#include <iterator>

namespace qel::db {

using appkit::logger::SeverityLevel;

namespace {

// Passes a value through unchanged. The plain overload for QString wins over this template, so
// only texts are cut and escaped.
template <typename T>
const T& loggable(const T& value)
{
    return value;
}

// Bound values can be large (messages, geometry text) and hold the texts of devices and clients: the log keeps their
// start only, escaped on one line.
std::string loggable(const QString& value)
{
    const std::string start = strings::cutForLog(strings::toUtf8(value));
    return strings::escapedForLog(start, start.size());
}

// Statements can be long (lists, many rows): a record keeps their first KiB, on one line, whatever the level.
constexpr std::size_t maxLoggedSqlBytes = 1024;
constexpr std::size_t maxLoggedErrorBytes = 256;

std::string loggedSql(const std::string& sql)
{
    return strings::escapedForLog(sql, maxLoggedSqlBytes);
}

std::string loggedSql(const QString& sql)
{
    return loggedSql(strings::toUtf8(sql));
}

// The server's texts span lines: one line, as every other server text is logged.
std::string loggedError(const QSqlError& error)
{
    return oneLineForLog(error.text(), maxLoggedErrorBytes);
}

// What a value adds to an array text, about: a text by its length, bytes in hex, any other a few bytes.
std::size_t boundBytes(const QVariant& value)
{
    // An estimate for the batch's running total, not an exact size: a text of 10 UTF-16 units
    // counts 13, 10 bytes count 26, and an int or an empty variant counts 24.
    switch (static_cast<QMetaType::Type>(value.userType())) {
    case QMetaType::QString:
        return static_cast<std::size_t>(value.toString().size()) + 3;
    case QMetaType::QByteArray:
        return 2 * static_cast<std::size_t>(value.toByteArray().size()) + 6;
    default:
        return 24;
    }
}

// A caller that keeps its work and logs a lasting failure itself makes the layer's records DEBUG.
SeverityLevel statementFailureLevel()
{
    return QuietFailures::active() ? SeverityLevel::DEBUG : SeverityLevel::ERROR;
}

QString fromUtf8(const std::string& text)
{
    // The length is passed because the text may hold a NUL: read as a C string it would end there,
    // and bind() could not put U+FFFD in the NUL's place.
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

// Enough for any insert; the long IN lists of a select convert the names beyond it on every bind, so that a
// look-up stays short.
constexpr std::size_t maxKeptBindNames = 32;

} // namespace

QtBaseStatement::QtBaseStatement(const QSqlDatabase& database, std::string connectionName)
    : m_query(database)
    , m_connectionName(std::move(connectionName))
{
}

std::unique_ptr<SelectResult> QtBaseStatement::runSelect(const std::string& sql)
{
    // Every run and prepare starts with this: a copy still open holds the connection in its copy
    // state, so it is given up before other SQL is sent.
    endOpenCopy();
    // From here rowsAffected() reads the query's count again, not that of an earlier batch.
    m_arraysRanLast = false;
    m_refusedData = false;
    if (m_query.exec(fromUtf8(sql))) {
        logSql(sql);
    } else {
        noteQueryFailure();
        APPKIT_LOG(statementFailureLevel()) << m_connectionName << " : Error run query: " << loggedSql(sql)
                                   << " error: " << failureText();
        checkConnection();
    }
    // Reached after a failure too: the caller learns of it from FailureWatch, since no error is
    // returned here.
    return convertResult();
}

bool QtBaseStatement::execute(const std::string& sql)
{
    endOpenCopy();
    m_arraysRanLast = false;
    m_refusedData = false;
    if (!m_query.exec(fromUtf8(sql))) {
        noteQueryFailure();
        APPKIT_LOG(statementFailureLevel()) << m_connectionName << " : Error execute query: " << loggedSql(sql)
                                   << " error: " << failureText();
        // Last, so that the statement's own failure is recorded before the lost-connection handler
        // runs.
        checkConnection();
        return false;
    }
    logSql(sql);
    return true;
}

bool QtBaseStatement::executeScripts(const std::vector<std::string>& scripts)
{
    // Stops at the first script that fails; those before it have run and are not undone here. An
    // empty list succeeds.
    for (const auto& script : scripts) {
        if (!execute(script)) {
            return false;
        }
    }
    return true;
}

bool QtBaseStatement::prepare(const std::string& sql)
{
    endOpenCopy();
    // A batch left over from prepareArrays() would otherwise take the binds meant for the new
    // query.
    m_arrays.reset();
    m_refusedData = false;
    // The kept names belong to the previous SQL; without this they would fill the limited list and
    // leave no room for the new ones.
    m_qtBindNames.clear();
    if (!m_query.prepare(fromUtf8(sql))) {
        noteQueryFailure();
        APPKIT_LOG(statementFailureLevel()) << m_connectionName << " : Error prepare query: " << loggedSql(sql)
                                   << " error: " << failureText();
        checkConnection();
        return false;
    }
    logSql(sql);
    return true;
}

bool QtBaseStatement::execute()
{
    endOpenCopy();
    m_arraysRanLast = false;
    m_refusedData = false;
    if (!m_query.exec()) {
        // Must come before the log record: it sets m_refusedData, on which both the stored refusal
        // and quietFailure() depend.
        noteQueryFailure();
        if (m_refusedData) {
            // Copied now, because the next run of m_query replaces its last error.
            m_refusal = failureText();
        }
        APPKIT_LOG(quietFailure() ? SeverityLevel::DEBUG : statementFailureLevel()) << m_connectionName << " : Error execute prepared query: "
                                   << loggedSql(m_query.lastQuery()) << " error :" << failureText();
        checkConnection();
        return false;
    }
    return true;
}

std::unique_ptr<SelectResult> QtBaseStatement::runSelect()
{
    endOpenCopy();
    m_arraysRanLast = false;
    m_refusedData = false;
    if (!m_query.exec()) {
        noteQueryFailure();
        APPKIT_LOG(statementFailureLevel()) << m_connectionName << " : Error execute prepared query:"
                                   << loggedSql(m_query.lastQuery()) << " error :" << failureText();
        checkConnection();
    }
    return convertResult();
}

std::string QtBaseStatement::toBindName(const std::string& name) const
{
    return ":" + name;
}

std::vector<std::string> QtBaseStatement::toBindNames(const std::string& name, int count) const
{
    std::vector<std::string> names;
    if (count <= 0) {
        return names;
    }
    names.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        // For the name "id" and a count of 3 this gives ":id0", ":id1" and ":id2".
        names.push_back(toBindName(name + std::to_string(i)));
    }
    return names;
}

void QtBaseStatement::bind(const std::string& name, const std::string& value)
{
    // Goes through the QString overload, so that NULs are replaced and the value is logged there
    // too.
    bind(name, fromUtf8(value));
}

void QtBaseStatement::bind(const std::string& name, const QString& value)
{
    logBind(name, value);
    // PostgreSQL's text holds no NUL: both dialects store U+FFFD in its place, so that a text reads back the
    // same from either and no row is refused for it.
    if (value.contains(QChar(u'\0'))) {
        QString mapped = value;
        mapped.replace(QChar(u'\0'), QChar(QChar::ReplacementCharacter));
        bind(name, QVariant(mapped));
        return;
    }
    bind(name, QVariant(value));
}

void QtBaseStatement::bind(const std::string& name, const QDateTime& value)
{
    logBind(name, value);
    // The log shows the time as the caller gave it; the query or batch gets the form that
    // convert() makes of it.
    bind(name, convert(value));
}

void QtBaseStatement::bind(const std::string& name, int value)
{
    logBind(name, value);
    bind(name, QVariant(value));
}

void QtBaseStatement::bind(const std::string& name, long long value)
{
    logBind(name, value);
    bind(name, QVariant(value));
}

void QtBaseStatement::bind(const std::string& name, double value)
{
    logBind(name, value);
    bind(name, QVariant(value));
}

void QtBaseStatement::bind(const std::string& name, const QByteArray& value)
{
    // Bytes (images, raw messages) never go into the log.
    bind(name, QVariant(value));
}

bool QtBaseStatement::prepareArrays(const std::string& sql)
{
    endOpenCopy();
    m_arrays.reset();
    // After false the binds go to the prepared query, so the caller has to prepare() one and run
    // it row by row.
    if (sql.empty() || !takesArrays()) {
        return false;
    }
    logSql(sql);
    // The batch starts without columns: bindToArray() adds each one when its name is first bound.
    m_arrays.emplace();
    m_arrays->sql = sql;
    return true;
}

bool QtBaseStatement::takesCopy() const
{
    return false;
}

bool QtBaseStatement::prepareCopy(const std::string& sql, const std::vector<std::string>& bindNames)
{
    endOpenCopy();
    m_arrays.reset();
    m_refusedData = false;
    if (sql.empty() || bindNames.empty() || !takesCopy()) {
        return false;
    }
    logSql(sql);
    // Started before m_arrays is set: if the start fails there is no open copy on record, and
    // endOpenCopy() will not try to abandon one.
    if (!startCopy(sql)) {
        return false;
    }
    ArrayBatch batch;
    batch.sql = sql;
    batch.copy = true;
    for (const auto& name : bindNames) {
        // The order of bindNames fixes the order of the values in each row sent, whatever the
        // order of the binds.
        batch.columns.push_back(ArrayColumn{name, {}});
    }
    // Columns not bound yet are NULL.
    batch.row.resize(bindNames.size());
    m_arrays = std::move(batch);
    return true;
}

void QtBaseStatement::endOpenCopy()
{
    // Only a copy is ended. An array batch has sent nothing yet, so it stays and can still be
    // executed after other SQL has run.
    if (m_arrays && m_arrays->copy) {
        // Cleared first, so that SQL run from within abandonCopy() does not find the copy still
        // open and come back here.
        m_arrays.reset();
        abandonCopy();
    }
}

void QtBaseStatement::endArrayRow()
{
    if (!m_arrays) {
        return;
    }
    if (m_arrays->copy) {
        ++m_arrays->rows;
        // The row is sent at once and not kept, but its values are not cleared: a column not bound
        // again sends its previous value in the next row.
        sendCopyRow(m_arrays->row);
        return;
    }
    // A placeholder not bound again keeps its value, as a prepared query's binds do.
    const std::size_t rows = ++m_arrays->rows;
    for (auto& column : m_arrays->columns) {
        if (column.values.size() < rows) {
            // With a column holding {7} and no new bind in the second row, rows is 2 and the
            // column becomes {7, 7}. All columns thus have the same length at the end of a row.
            column.values.resize(rows, column.values.empty() ? QVariant() : column.values.back());
        }
    }
}

bool QtBaseStatement::executeArrays()
{
    m_refusedData = false;
    if (!m_arrays) {
        QuietFailures::noteReason("array query not prepared");
        APPKIT_LOG(statementFailureLevel()) << m_connectionName << " : Error execute array query: not prepared";
        FailureWatch::report();
        return false;
    }
    // Taken out of m_arrays before anything runs, so the batch is used up on success and on
    // failure alike, and a second call reports "not prepared". It also keeps endOpenCopy() from
    // abandoning the copy while it is being finished.
    const ArrayBatch batch = std::move(*m_arrays);
    m_arrays.reset();
    m_arraysRanLast = true;
    // A batch that fails or gives no count must not show the count of the one before.
    m_arrayRowsAffected.reset();
    if (batch.copy) {
        APPKIT_LOG(SeverityLevel::TRACE) << "Copy rows: " << batch.rows << " rows of " << batch.columns.size()
                                         << " columns";
        if (!batch.unknown.empty()) {
            // The rows sent so far lack the value bound to the unknown name, so the copy is given
            // up instead of finished.
            abandonCopy();
            APPKIT_LOG(SeverityLevel::ERROR) << m_connectionName << " : Error execute copy: " << loggedSql(batch.sql)
                                             << " error :placeholder " << batch.unknown << " is none of its columns";
            FailureWatch::report();
            return false;
        }
        return finishCopy(batch.sql, m_arrayRowsAffected);
    }
    APPKIT_LOG(SeverityLevel::TRACE) << "Bind arrays: " << batch.rows << " rows of " << batch.columns.size()
                                     << " columns";
    return runArrays(batch.sql, batch.columns, batch.rows, m_arrayRowsAffected);
}

std::size_t QtBaseStatement::arrayBytes() const
{
    // Grows with every bind until the batch ends: sending a copy row does not lower it, and a
    // value repeated by endArrayRow() adds nothing. Zero without a batch.
    return m_arrays ? m_arrays->bytes : 0;
}

bool QtBaseStatement::refusedData() const
{
    return m_refusedData;
}

bool QtBaseStatement::refusesData(const QSqlError&) const
{
    // By default no error is blamed on the values, so each failure counts as one of the statement.
    return false;
}

void QtBaseStatement::setRefusalsQuiet(bool quiet)
{
    m_refusalsQuiet = quiet;
}

std::string QtBaseStatement::refusal() const
{
    // Empty unless the latest run was refused, so a text kept from an earlier refusal does not
    // show after a success.
    return m_refusedData ? m_refusal : std::string();
}

void QtBaseStatement::setRefusal(std::string reason)
{
    m_refusal = std::move(reason);
}

bool QtBaseStatement::quietFailure() const
{
    return m_refusedData && m_refusalsQuiet;
}

void QtBaseStatement::setRefusedData(bool refused)
{
    m_refusedData = refused;
    if (refused) {
        // Sent in addition to the plain report() that noteQueryFailure() makes first.
        FailureWatch::reportRefusedData();
    }
}

bool QtBaseStatement::takesArrays() const
{
    return false;
}

bool QtBaseStatement::runArrays(const std::string&, const std::vector<ArrayColumn>&, std::size_t,
                                std::optional<int>&)
{
    // A dialect whose takesArrays() returns true must override this as well, or each of its
    // batches fails here without a log record.
    return false;
}

bool QtBaseStatement::startCopy(const std::string&)
{
    // The four copy hooks belong together: a dialect whose takesCopy() returns true has to supply
    // them all, since this one refuses the start.
    return false;
}

void QtBaseStatement::sendCopyRow(const std::vector<QVariant>&) {}

bool QtBaseStatement::finishCopy(const std::string&, std::optional<int>&)
{
    return false;
}

void QtBaseStatement::abandonCopy() {}

std::optional<int> QtBaseStatement::rowsAffected() const
{
    // A batch does not go through m_query here, whose own count may belong to an earlier
    // statement.
    if (m_arraysRanLast) {
        return m_arrayRowsAffected;
    }
    const int rows = m_query.numRowsAffected();
    // Qt gives -1 when the number is not known; 0 is a real count and is returned as such.
    if (rows < 0) {
        return std::nullopt;
    }
    return rows;
}

std::optional<long long> QtBaseStatement::lastInsertId() const
{
    const QVariant id = m_query.lastInsertId();
    bool converted = false;
    const long long value = id.toLongLong(&converted);
    // No value when the driver knows no id, or when the id is not a whole number that fits, such
    // as a text key.
    if (!id.isValid() || !converted) {
        return std::nullopt;
    }
    return value;
}

const std::string& QtBaseStatement::connectionName() const
{
    return m_connectionName;
}

void QtBaseStatement::setConnectionLostHandler(std::function<void(const std::string& reason)> handler)
{
    m_connectionLost = std::move(handler);
}

void QtBaseStatement::setClosedReason(std::function<std::string()> reason)
{
    m_closedReason = std::move(reason);
}

const QSqlQuery& QtBaseStatement::query() const
{
    return m_query;
}

void QtBaseStatement::reportConnectionLost(const std::string& reason)
{
    if (m_connectionLost) {
        m_connectionLost(reason);
    }
}

void QtBaseStatement::setForwardOnly()
{
    // To be called before the query is run: Qt then need not cache the rows, but the result can
    // only be read from first to last.
    m_query.setForwardOnly(true);
}

void QtBaseStatement::bind(const std::string& name, const QVariant& value)
{
    if (m_arrays) {
        bindToArray(name, value);
        return;
    }
    m_query.bindValue(qtBindName(name), value, QSql::In);
}

void QtBaseStatement::bindToArray(const std::string& name, const QVariant& value)
{
    // Counted before the name is looked up, so a value bound twice in a row, or to an unknown
    // name, counts each time.
    m_arrays->bytes += boundBytes(value);
    if (m_arrays->copy) {
        const auto& columns = m_arrays->columns;
        const auto column = std::find_if(columns.begin(), columns.end(),
                                         [&name](const ArrayColumn& each) { return each.name == name; });
        if (column == columns.end()) {
            // Only the first unknown name is kept. The failure is raised in executeArrays(),
            // because bind() returns nothing.
            if (m_arrays->unknown.empty()) {
                m_arrays->unknown = name;
            }
            return;
        }
        m_arrays->row[static_cast<std::size_t>(column - columns.begin())] = value;
        return;
    }
    const std::size_t row = m_arrays->rows;
    auto& columns = m_arrays->columns;
    auto column = std::find_if(columns.begin(), columns.end(),
                               [&name](const ArrayColumn& each) { return each.name == name; });
    if (column == columns.end()) {
        columns.push_back(ArrayColumn{name, {}});
        column = std::prev(columns.end());
        // Rows before the first bind of a name have no value.
        column->values.resize(row);
        column->values.reserve(64);
    }
    // With two rows ended, row is 2. A column of 3 values was already bound in this row, so its
    // third is replaced; a column of 2 values gets the new one appended.
    if (column->values.size() > row) {
        column->values[row] = value;
    } else {
        column->values.resize(row, column->values.empty() ? QVariant() : column->values.back());
        column->values.push_back(value);
    }
}

const QString& QtBaseStatement::qtBindName(const std::string& name)
{
    for (const auto& [kept, qtName] : m_qtBindNames) {
        if (kept == name) {
            return qtName;
        }
    }
    if (m_qtBindNames.size() < maxKeptBindNames) {
        return m_qtBindNames.emplace_back(name, fromUtf8(name)).second;
    }
    // One slot serves every name beyond the limit, so the returned reference must be used before
    // the next call overwrites it.
    m_uncachedBindName = fromUtf8(name);
    return m_uncachedBindName;
}

std::string QtBaseStatement::sqlForLog(const std::string& sql)
{
    return loggedSql(sql);
}

void QtBaseStatement::logSql(const std::string& sql)
{
    APPKIT_LOG(SeverityLevel::TRACE) << "SQL query: " << loggedSql(sql);
}

// The values of an array batch are not logged one by one: a batch of 100,000 rows would write 400,000
// records; executeArrays logs the batch's size instead.
template <typename T>
void QtBaseStatement::logBind(const std::string& name, const T& value)
{
    if (!m_arrays) {
        APPKIT_LOG(SeverityLevel::TRACE) << "Bind: " << name << " " << loggable(value);
    }
}

template <>
void QtBaseStatement::logBind<QDateTime>(const std::string& name, const QDateTime& value)
{
    if (!m_arrays) {
        APPKIT_LOG(SeverityLevel::TRACE) << "Bind: " << name << " " << value.toString(Qt::ISODateWithMs);
    }
}

void QtBaseStatement::noteQueryFailure()
{
    FailureWatch::report();
    const QSqlDriver* driver = m_query.driver();
    // Asked only while the connection is open: an error met on a closed one says nothing about the
    // values.
    setRefusedData(driver != nullptr && driver->isOpen() && refusesData(m_query.lastError()));
    // A refusal is the values' own: the rows around it are written, so it is no cause of a failed write.
    if (!m_refusedData) {
        QuietFailures::noteReason(failureText());
    }
}

void QtBaseStatement::checkConnection()
{
    const QSqlDriver* driver = m_query.driver();
    // An ordinary SQL error leaves the driver open and does not reach the handler; only a closed
    // or absent driver counts as a loss.
    if (m_connectionLost && (driver == nullptr || !driver->isOpen())) {
        // The driver's own text: a connection closed before the statement has its reason already.
        m_connectionLost(loggedError(m_query.lastError()));
    }
}

std::string QtBaseStatement::failureText() const
{
    const std::string text = loggedError(m_query.lastError());
    const QSqlDriver* driver = m_query.driver();
    // The driver's text wins when there is one. The closed-connection text stands in only if that
    // text is empty and the driver is closed or absent; an empty text on an open connection stays
    // empty.
    return text.empty() && (driver == nullptr || !driver->isOpen()) ? closedConnectionText() : text;
}

std::string QtBaseStatement::closedConnectionText() const
{
    // Works without a reason callback too: the text then just says that the connection is not
    // open.
    return notOpenText(m_closedReason ? m_closedReason() : std::string());
}

std::string QtBaseStatement::notOpenText(const std::string& why)
{
    // The reason "timeout" gives "the database connection is not open: timeout"; an empty one
    // leaves out the colon.
    return "the database connection is not open" + (why.empty() ? std::string() : ": " + why);
}

} // namespace qel::db
