#pragma once

#include <optional>
#include <string>

namespace testsupport {

// Runs a snippet of bash after sourcing the test server functions (scripts/pg.sh); its standard output, or empty
// when it failed (a test failure unless told otherwise). The shared test server is never named: the snippet gets no
// QEL_PG_DIR but the one it is given.
std::optional<std::string> runPgScript(const std::string& snippet, bool failureIsFatal = true);

// A PostgreSQL server of the test's own, made by the test server functions in a folder of its own, that the test
// stops and starts again on the same port to make an outage; the shared test server is never touched. Stopped
// and removed at destruction.
class PrivatePostgres
{
public:
    PrivatePostgres() = default;
    ~PrivatePostgres();
    PrivatePostgres(const PrivatePostgres&) = delete;
    PrivatePostgres& operator=(const PrivatePostgres&) = delete;

    // Whether the server programs are installed (QEL_PG_BIN, else Debian's PostgreSQL 15).
    static bool available();
    static std::string serverPrograms();

    // Makes and starts the server, with the test database qel_test of user qel; false (with a test failure) when
    // it did not start.
    bool start();
    // A fast stop: the server ends its sessions and is gone when this returns.
    bool stop();
    // Starts the stopped server again on its port.
    bool startAgain();

    std::string port() const;
    std::string password() const;
    std::string folder() const;
    // "qel-archive-db.yaml" of the service for the server's test database.
    std::string serviceSettings() const;

private:
    std::string m_port;
    std::string m_password;
    std::string m_folder;
};

} // namespace testsupport
