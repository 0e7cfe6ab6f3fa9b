#pragma once

// The plain multi-row floor of the batched writes on PostgreSQL, through the client library: the best a plain loop
// of multi-row INSERTs gets, its values sent as parameters in text form, none formatted into the text.

#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QString>
#include <QVariant>

#include <libpq-fe.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace bench_support {

// The client library's connection under a Qt PostgreSQL connection.
inline PGconn* pgConnection(const QSqlDatabase& database)
{
    const QVariant handle = database.driver() != nullptr ? database.driver()->handle() : QVariant();
    if (!handle.isValid() || std::strcmp(handle.typeName(), "PGconn*") != 0) {
        throw std::runtime_error("not a PostgreSQL connection");
    }
    return *static_cast<PGconn* const*>(handle.constData());
}

// "INSERT INTO table ( a, b ) VALUES ( $1::type, $2::type ), ( $3::type, ... )" for rows rows of the columns,
// each given with its type.
inline std::string multiRowText(const std::string& table, const std::vector<std::pair<std::string, std::string>>& columns,
                                std::size_t rows)
{
    std::string names;
    for (const auto& column : columns) {
        names += (names.empty() ? "" : ", ") + column.first;
    }
    std::string text = "INSERT INTO " + table + " ( " + names + " ) VALUES ";
    std::size_t parameter = 0;
    for (std::size_t row = 0; row < rows; ++row) {
        text += row == 0 ? "( " : ", ( ";
        for (std::size_t column = 0; column < columns.size(); ++column) {
            text += (column == 0 ? "$" : ", $") + std::to_string(++parameter) + "::" + columns[column].second;
        }
        text += " )";
    }
    return text;
}

// Runs a multi-row text with the values row after row, inside the connection's transaction; throws on failure.
inline void runMultiRow(PGconn* connection, const std::string& text, const std::vector<std::string>& values)
{
    std::vector<const char*> pointers;
    pointers.reserve(values.size());
    for (const auto& value : values) {
        pointers.push_back(value.c_str());
    }
    PGresult* result = PQexecParams(connection, text.c_str(), static_cast<int>(pointers.size()), nullptr,
                                    pointers.data(), nullptr, nullptr, 0);
    const bool done = PQresultStatus(result) == PGRES_COMMAND_OK;
    const std::string error = done ? std::string() : std::string(PQerrorMessage(connection));
    PQclear(result);
    if (!done) {
        throw std::runtime_error("multi-row insert: " + error);
    }
}

// A UTC time as a TIMESTAMP parameter's text.
inline std::string timestampText(const QDateTime& time)
{
    return time.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toStdString();
}

} // namespace bench_support
