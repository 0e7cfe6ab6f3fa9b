/*
 * Reads the PostgreSQL test settings and the CI flag from the process environment afresh on each
 * call, keeping nothing between calls.
 */
#include "testsupport/TestDatabase.h"

#include <QProcessEnvironment>

namespace testsupport {

std::optional<PgTestSettings> pgTestSettings()
{
    const auto env = QProcessEnvironment::systemEnvironment();
    PgTestSettings settings;
    settings.host = env.value("QEL_TEST_PG_HOST");
    bool portOk = false;
    settings.port = env.value("QEL_TEST_PG_PORT").toInt(&portOk);
    settings.database = env.value("QEL_TEST_PG_DB");
    settings.user = env.value("QEL_TEST_PG_USER");
    settings.password = env.value("QEL_TEST_PG_PASSWORD");
    // The password may be empty; an unset or non-numeric port such as "54x" leaves portOk false.
    if (settings.host.isEmpty() || !portOk || settings.port <= 0 || settings.database.isEmpty()
        || settings.user.isEmpty()) {
        return std::nullopt;
    }
    return settings;
}

bool runningInCi()
{
    // The match is exact: CI=1 or CI=TRUE gives false.
    return QProcessEnvironment::systemEnvironment().value("CI") == QLatin1String("true");
}

} // namespace testsupport
