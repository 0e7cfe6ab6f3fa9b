#pragma once

// The PostgreSQL server of the benchmarks: the test command's private server, named by the QEL_TEST_PG_*
// variables; and the plain multi-row floor of the batched writes, through the client library.

#include "core/db/qtpsql/QtPsqlDatabase.h"
#include "zef.net/StableLinkPolicySettings.h"

#include <QDateTime>
#include <QProcessEnvironment>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QString>
#include <QVariant>

#include <libpq-fe.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace bench_support {

// A connected database "DB for bench"; null, with a note on the console, when the variables do not name a
// server; throws when the named server cannot be reached.
inline std::unique_ptr<qel::db::QtPsqlDatabase> connectTestPostgres()
{
    const auto env = QProcessEnvironment::systemEnvironment();
    bool portOk = false;
    const int port = env.value(QStringLiteral("QEL_TEST_PG_PORT")).toInt(&portOk);
    const QString host = env.value(QStringLiteral("QEL_TEST_PG_HOST"));
    const QString database = env.value(QStringLiteral("QEL_TEST_PG_DB"));
    const QString user = env.value(QStringLiteral("QEL_TEST_PG_USER"));
    if (host.isEmpty() || !portOk || port <= 0 || database.isEmpty() || user.isEmpty()) {
        std::printf("PostgreSQL skipped: QEL_TEST_PG_HOST, _PORT, _DB and _USER are not all set\n");
        return nullptr;
    }
    auto db = std::make_unique<qel::db::QtPsqlDatabase>("DB for bench", zef::net::StableLinkPolicySettings{},
                                                        nullptr);
    db->setupConnection(host.toStdString(), database.toStdString(), user.toStdString(),
                        env.value(QStringLiteral("QEL_TEST_PG_PASSWORD")).toStdString(), port);
    if (!db->syncConnect()) {
        throw std::runtime_error("cannot open PostgreSQL: " + db->databaseError());
    }
    return db;
}

} // namespace bench_support

namespace bench_support {

// The client library's connection under a Qt PostgreSQL connection, for the plain multi-row floor: the best a
// plain loop of multi-row INSERTs gets, its values sent as parameters in text form, none formatted into the text.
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
