#include "core/db/qtpsql/PsqlArrays.h"

#include "core/db/qtbase/LogText.h"
#include "qttypes/Strings.h"

#include <libpq-fe.h>

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>

namespace qel::db::psql_arrays {

namespace {

// Inside a quoted array element only the quote and the backslash need a backslash.
void appendQuoted(std::string& out, const char* data, std::size_t size)
{
    out += '"';
    for (std::size_t i = 0; i < size; ++i) {
        const char c = data[i];
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    out += '"';
}

void appendDouble(std::string& out, double value)
{
    if (std::isnan(value)) {
        out += "NaN";
    } else if (std::isinf(value)) {
        out += value > 0 ? "Infinity" : "-Infinity";
    } else {
        char buffer[32];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
        out.append(buffer, result.ptr);
    }
}

template <typename Integer>
void appendInteger(std::string& out, Integer value)
{
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

// The UTC fields, as a TIMESTAMP column stores them; the session's zone is UTC for TIMESTAMPTZ ones. Quoted as an
// array element, bare as a COPY value.
void appendDateTime(std::string& out, const QDateTime& value, bool quoted = true)
{
    const QDateTime utc = value.toUTC();
    const QDate date = utc.date();
    const QTime time = utc.time();
    // QDate has no year 0: year -1 is 1 BC.
    const int year = date.year();
    char buffer[48];
    const char* quote = quoted ? "\"" : "";
    const int length = std::snprintf(buffer, sizeof buffer, "%s%04d-%02d-%02d %02d:%02d:%02d.%03d%s%s", quote,
                                     year > 0 ? year : -year, date.month(), date.day(), time.hour(), time.minute(),
                                     time.second(), time.msec(), year > 0 ? "" : " BC", quote);
    out.append(buffer, static_cast<std::size_t>(length));
}

void appendBytes(std::string& out, const QByteArray& value)
{
    // bytea's hex form, its backslash escaped inside the quotes.
    const QByteArray hex = value.toHex();
    out += "\"\\\\x";
    out.append(hex.constData(), static_cast<std::size_t>(hex.size()));
    out += '"';
}

void appendValue(std::string& out, const QVariant& value)
{
    if (!value.isValid() || value.isNull()) {
        out += "NULL";
        return;
    }
    switch (static_cast<QMetaType::Type>(value.userType())) {
    case QMetaType::Int:
        appendInteger(out, value.toInt());
        return;
    case QMetaType::UInt:
        appendInteger(out, value.toUInt());
        return;
    case QMetaType::LongLong:
        appendInteger(out, value.toLongLong());
        return;
    case QMetaType::ULongLong:
        appendInteger(out, value.toULongLong());
        return;
    case QMetaType::Double:
    case QMetaType::Float:
        appendDouble(out, value.toDouble());
        return;
    case QMetaType::Bool:
        out += value.toBool() ? "t" : "f";
        return;
    case QMetaType::QDateTime:
        appendDateTime(out, value.toDateTime());
        return;
    case QMetaType::QByteArray:
        appendBytes(out, value.toByteArray());
        return;
    default: {
        const QByteArray text = value.toString().toUtf8();
        appendQuoted(out, text.constData(), static_cast<std::size_t>(text.size()));
        return;
    }
    }
}

bool isNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

struct ResultDeleter
{
    void operator()(PGresult* result) const
    {
        PQclear(result);
    }
};

// The server's texts hold the failing row's values, device texts among them: cut on a character boundary and
// escaped, on one line.
std::string oneLine(const char* text)
{
    std::string line = text == nullptr ? std::string() : std::string(text);
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) {
        line.pop_back();
    }
    const std::string cut = strings::cutForLog(line);
    return oneLineForLog(cut, cut.size()) + (cut.size() < line.size() ? "..." : "");
}

// What a failed result, or the connection where there is none, says of the failure.
void noteFailure(ArraysOutcome& outcome, PGconn* connection, const PGresult* result)
{
    outcome.succeeded = false;
    if (result != nullptr) {
        if (const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE)) {
            outcome.sqlState = state;
        }
    }
    if (result != nullptr && PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) != nullptr) {
        outcome.error = oneLine(PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY));
        // The detail names the failing row, with the device's text in it: escaped and cut like any.
        if (const char* detail = PQresultErrorField(result, PG_DIAG_MESSAGE_DETAIL)) {
            outcome.error += " (" + oneLine(detail) + ")";
        }
    } else {
        outcome.error = oneLine(PQerrorMessage(connection));
    }
    outcome.connectionLost = PQstatus(connection) != CONNECTION_OK;
}

// COPY's text form of a text: the backslash, and the tab, newline and carriage return that would end the
// value or the row, escaped; the runs between them appended whole.
void appendCopyText(std::string& out, const char* data, std::size_t size)
{
    std::size_t runStart = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const char c = data[i];
        if (c != '\\' && c != '\t' && c != '\n' && c != '\r') {
            continue;
        }
        out.append(data + runStart, i - runStart);
        out += '\\';
        out += c == '\t' ? 't' : c == '\n' ? 'n' : c == '\r' ? 'r' : '\\';
        runStart = i + 1;
    }
    out.append(data + runStart, size - runStart);
}

void appendCopyValue(std::string& out, const QVariant& value)
{
    if (!value.isValid() || value.isNull()) {
        out += "\\N";
        return;
    }
    switch (static_cast<QMetaType::Type>(value.userType())) {
    case QMetaType::QDateTime:
        appendDateTime(out, value.toDateTime(), false);
        return;
    case QMetaType::QByteArray: {
        // bytea's hex form, its backslash escaped.
        const QByteArray hex = value.toByteArray().toHex();
        out += "\\\\x";
        out.append(hex.constData(), static_cast<std::size_t>(hex.size()));
        return;
    }
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Bool:
        // Numbers and truth values have no character to escape.
        appendValue(out, value);
        return;
    default: {
        // Texts, and anything else by its text.
        const QByteArray text = value.toString().toUtf8();
        appendCopyText(out, text.constData(), static_cast<std::size_t>(text.size()));
        return;
    }
    }
}

// Reads the results left of a statement, up to the next one; stops at a copy still open, whose state a
// further read would not change.
void drainResults(PGconn* connection)
{
    while (PGresult* rest = PQgetResult(connection)) {
        const ExecStatusType status = PQresultStatus(rest);
        PQclear(rest);
        if (status == PGRES_COPY_IN || status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH) {
            return;
        }
    }
}

// Rows are sent in chunks of about this size: the server stores the first while the next is made. libpq's output
// buffer grows to the largest chunk sent and keeps that size for the connection's life, so a backlog written after an
// outage would leave each feed session holding it: small chunks keep it at what a second's feed needs.
constexpr std::size_t copyChunkBytes = 64 * 1024;

} // namespace

bool refusesData(const std::string& sqlState)
{
    if (sqlState.size() != 5) {
        return false;
    }
    const std::string sqlClass = sqlState.substr(0, 2);
    return sqlClass == "22" || sqlClass == "23" || sqlClass == "54";
}

std::string arrayText(const std::vector<QVariant>& values)
{
    std::string out;
    out.reserve(values.size() * 16 + 2);
    out += '{';
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        appendValue(out, values[i]);
    }
    out += '}';
    return out;
}

std::string numberedText(const std::string& sql, const std::vector<std::string>& names, std::string& unknown)
{
    std::string out;
    out.reserve(sql.size());
    for (std::size_t i = 0; i < sql.size();) {
        const char c = sql[i];
        const bool cast = c == ':' && ((i + 1 < sql.size() && sql[i + 1] == ':') || (i > 0 && sql[i - 1] == ':'));
        if (c != ':' || cast || i + 1 >= sql.size() || !isNameChar(sql[i + 1])) {
            out += c;
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        while (end < sql.size() && isNameChar(sql[end])) {
            ++end;
        }
        const std::string name = sql.substr(i, end - i);
        std::size_t index = 0;
        while (index < names.size() && names[index] != name) {
            ++index;
        }
        if (index == names.size()) {
            unknown = name;
            return {};
        }
        out += '$';
        out += std::to_string(index + 1);
        i = end;
    }
    return out;
}

ArraysOutcome run(PGconn* connection, const std::string& numberedSql, const std::vector<std::string>& arrays)
{
    ArraysOutcome outcome;
    if (connection == nullptr || PQstatus(connection) != CONNECTION_OK) {
        outcome.error = "no open connection";
        outcome.connectionLost = true;
        outcome.notOpen = true;
        return outcome;
    }
    std::vector<const char*> values;
    values.reserve(arrays.size());
    for (const auto& array : arrays) {
        values.push_back(array.c_str());
    }
    const std::unique_ptr<PGresult, ResultDeleter> result(
        PQexecParams(connection, numberedSql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                     nullptr, nullptr, 0));
    const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
        outcome.succeeded = true;
        const char* tuples = PQcmdTuples(result.get());
        if (tuples != nullptr && *tuples != '\0') {
            outcome.rowsAffected = std::atoi(tuples);
        }
        return outcome;
    }
    noteFailure(outcome, connection, result.get());
    return outcome;
}

void appendCopyRow(std::string& out, const std::vector<QVariant>& values)
{
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) {
            out += '\t';
        }
        appendCopyValue(out, values[i]);
    }
    out += '\n';
}

ArraysOutcome CopyIn::start(PGconn* connection, const std::string& sql)
{
    abandon(connection);
    ArraysOutcome outcome;
    if (connection == nullptr || PQstatus(connection) != CONNECTION_OK) {
        outcome.error = "no open connection";
        outcome.connectionLost = true;
        outcome.notOpen = true;
        return outcome;
    }
    const std::unique_ptr<PGresult, ResultDeleter> result(PQexec(connection, sql.c_str()));
    if (result && PQresultStatus(result.get()) == PGRES_COPY_IN) {
        this->connection = connection;
        queued.clear();
        sendFailed = false;
        outcome.succeeded = true;
        return outcome;
    }
    noteFailure(outcome, connection, result.get());
    // A text that is no COPY may have run as a statement of its own: nothing is left waiting.
    drainResults(connection);
    return outcome;
}

bool CopyIn::isOpen() const
{
    return connection != nullptr;
}

void CopyIn::sendRow(const std::vector<QVariant>& values)
{
    if (connection == nullptr || sendFailed) {
        return;
    }
    appendCopyRow(queued, values);
    if (queued.size() >= copyChunkBytes) {
        flush();
    }
}

void CopyIn::flush()
{
    if (!queued.empty() && !sendFailed
        && PQputCopyData(connection, queued.data(), static_cast<int>(queued.size())) != 1) {
        // The server ended the copy (it refused a row) or the connection is gone: finish reads why.
        sendFailed = true;
    }
    queued.clear();
}

ArraysOutcome CopyIn::finish()
{
    ArraysOutcome outcome;
    if (connection == nullptr) {
        outcome.error = "no COPY in progress";
        return outcome;
    }
    PGconn* const open = connection;
    flush();
    connection = nullptr;
    // After a failure to send, the server has already said why, or the connection is gone.
    if (!sendFailed && PQputCopyEnd(open, nullptr) != 1) {
        sendFailed = true;
    }
    std::unique_ptr<PGresult, ResultDeleter> result(PQgetResult(open));
    if (result && PQresultStatus(result.get()) == PGRES_COMMAND_OK) {
        outcome.succeeded = true;
        const char* tuples = PQcmdTuples(result.get());
        if (tuples != nullptr && *tuples != '\0') {
            outcome.rowsAffected = std::atoi(tuples);
        }
    } else {
        noteFailure(outcome, open, result.get());
    }
    result.reset();
    drainResults(open);
    queued.clear();
    queued.shrink_to_fit();
    return outcome;
}

void CopyIn::abandon(PGconn* current)
{
    if (connection == nullptr) {
        return;
    }
    PGconn* const open = connection;
    connection = nullptr;
    queued.clear();
    queued.shrink_to_fit();
    if (open != current) {
        return;
    }
    // Where the server ended the copy already, its failure is still to be read.
    PQputCopyEnd(open, "the batch was abandoned");
    drainResults(open);
}

} // namespace qel::db::psql_arrays
