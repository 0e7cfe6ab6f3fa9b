#pragma once

#include <QVariant>

#include <optional>
#include <string>
#include <vector>

typedef struct pg_conn PGconn;

// A batch as one statement on PostgreSQL: each column of the batch is sent as one array parameter, so that
// a batch costs one round trip and no value is formatted into the statement's text.
namespace qel::db::psql_arrays {

// The text form of a PostgreSQL array of the values: NULL for a null value, texts and times quoted and
// escaped, numbers in their shortest exact form (NaN and infinities by name), times as UTC fields.
std::string arrayText(const std::vector<QVariant>& values);

// The text with each ":name" placeholder of names replaced by "$n", n its place in names (from 1);
// "::" casts stay. Empty, with the unknown name in unknown, when the text holds a placeholder not in names.
std::string numberedText(const std::string& sql, const std::vector<std::string>& names, std::string& unknown);

// How one run of an array text ended.
struct ArraysOutcome
{
    bool succeeded = false;
    std::optional<int> rowsAffected;
    // The server's or the client library's reason on one line; empty on success.
    std::string error;
    // The connection is gone after the failure.
    bool connectionLost = false;
    // It was not open when the statement came: nothing was sent, and the error names no cause.
    bool notOpen = false;
    // The server's SQLSTATE of the failure; empty where it gave none.
    std::string sqlState;
};

// Whether a failure of this SQLSTATE is the server refusing the values of the statement: a data exception
// (class 22: a value of the wrong form or out of range), an integrity constraint (class 23) or a program
// limit (class 54: a value or statement too large). Others (the connection, locks, time-outs, the server's
// resources or state) are not the rows' fault.
bool refusesData(const std::string& sqlState);

// Runs the numbered text with the arrays as its parameters, in text form, on the connection as it is
// (inside its transaction, if one is open).
ArraysOutcome run(PGconn* connection, const std::string& numberedSql, const std::vector<std::string>& arrays);

// One row of COPY's text form appended to out: the values tab-separated in the order of the statement's
// columns, ended by a newline; NULL as \N, the backslash and the control characters that end a value or a
// row escaped, numbers, times and bytes as arrayText writes them, without the quotes.
void appendCopyRow(std::string& out, const std::vector<QVariant>& values);

// A "COPY ... FROM STDIN" on the connection as it is (inside its transaction, if one is open), its rows
// sent as they come so that neither side holds the statement whole. A copy not finished is to be abandoned
// before the connection runs anything else; the object going only forgets it.
class CopyIn
{
public:
    CopyIn() = default;
    CopyIn(const CopyIn&) = delete;
    CopyIn& operator=(const CopyIn&) = delete;

    // Sends the text and waits for the server to take rows; on failure (the table's lock not had in
    // time, a text it refuses) the outcome says why and nothing is open.
    ArraysOutcome start(PGconn* connection, const std::string& sql);
    bool isOpen() const;
    // Queues one row (the values in the order of the statement's columns); sent once enough is queued.
    // After a failure the rest is not sent: finish says why.
    void sendRow(const std::vector<QVariant>& values);
    // Sends what is queued and ends the statement: its outcome, the rows it stored counted.
    ArraysOutcome finish();
    // Ends an open copy without storing anything (the server fails the statement), where it was started on
    // current; a copy of another connection is only forgotten.
    void abandon(PGconn* current);

private:
    void flush();

    PGconn* connection = nullptr;
    std::string queued;
    bool sendFailed = false;
};

} // namespace qel::db::psql_arrays
