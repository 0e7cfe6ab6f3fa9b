#pragma once

// The PostgreSQL server of the benchmarks: the test command's private server, named by the QEL_TEST_PG_*
// variables.

#include "core/db/qtpsql/QtPsqlDatabase.h"
#include "zef.net/StableLinkPolicySettings.h"

#include <QProcessEnvironment>
#include <QString>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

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

