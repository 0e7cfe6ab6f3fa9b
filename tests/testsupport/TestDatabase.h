#pragma once

#include <QString>

#include <optional>

namespace testsupport {

// Connection settings of the private PostgreSQL server that scripts/test.sh starts.
struct PgTestSettings
{
    QString host;
    int port = 0;
    QString database;
    QString user;
    QString password;
};

// The settings from QEL_TEST_PG_HOST, _PORT, _DB, _USER and _PASSWORD; empty when any is missing.
std::optional<PgTestSettings> pgTestSettings();

// True when running under CI (CI=true): a missing server is then a failure, not a skip.
bool runningInCi();

} // namespace testsupport

// Skips the current test when no PostgreSQL server is configured, and fails it under CI.
#define QEL_REQUIRE_POSTGRES()                                                                    \
    do {                                                                                          \
        if (!::testsupport::pgTestSettings()) {                                                   \
            if (::testsupport::runningInCi()) {                                                   \
                GTEST_FAIL() << "PostgreSQL test server is not configured (QEL_TEST_PG_*)";      \
            }                                                                                     \
            GTEST_SKIP() << "PostgreSQL test server is not configured (QEL_TEST_PG_*)";          \
        }                                                                                         \
    } while (false)
