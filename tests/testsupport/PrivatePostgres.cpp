#include "testsupport/PrivatePostgres.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include <unistd.h>

namespace testsupport {

std::optional<std::string> runPgScript(const std::string& snippet, bool failureIsFatal)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("QEL_PG_DIR");
    process.setProcessEnvironment(environment);
    // The server may run as another user, who cannot enter the test's owner-only working folder.
    process.setWorkingDirectory(QStringLiteral("/"));
    process.start("bash", {"-c", QString::fromStdString("set -e; source '" QEL_PG_SCRIPT "'; " + snippet)});
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        if (failureIsFatal) {
            ADD_FAILURE() << "test server script failed: " << snippet << "\n"
                          << process.readAllStandardError().toStdString();
        }
        return std::nullopt;
    }
    return process.readAllStandardOutput().toStdString();
}

PrivatePostgres::~PrivatePostgres()
{
    // Only a folder of the test server functions is ever stopped and removed.
    if (m_folder.rfind("/tmp/qel-pg.", 0) == 0) {
        runPgScript("QEL_PG_DIR='" + m_folder + "'; qel_pg_stop");
    }
}

std::string PrivatePostgres::serverPrograms()
{
    const QString bin = QProcessEnvironment::systemEnvironment().value("QEL_PG_BIN");
    return bin.isEmpty() ? "/usr/lib/postgresql/15/bin" : bin.toStdString();
}

bool PrivatePostgres::available()
{
    return std::filesystem::exists(std::filesystem::path(serverPrograms()) / "initdb");
}

bool PrivatePostgres::start()
{
    // The functions choose a port that is free when asked; another server may take it before the new one binds
    // it. Such a start is cleaned up and tried again. The ports come from a block of this process's own, apart
    // from the shared test server's: a server this test stops for an outage must find its port free again, not
    // taken meanwhile by a server of a test running beside it.
    const std::string firstPort = std::to_string(56000 + (::getpid() % 100) * 20);
    std::optional<std::string> started;
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
        started = runPgScript("QEL_PG_FIRST_PORT=" + firstPort + "; if ! qel_pg_start >/dev/null; then qel_pg_stop; exit 1; fi; "
                              "printf '%s\\n' \"$QEL_TEST_PG_PORT\" \"$QEL_TEST_PG_PASSWORD\" \"$QEL_PG_DIR\"",
                              attempt == 2);
    }
    if (!started) {
        return false;
    }
    std::istringstream lines(*started);
    std::getline(lines, m_port);
    std::getline(lines, m_password);
    std::getline(lines, m_folder);
    const bool made = m_folder.rfind("/tmp/qel-pg.", 0) == 0 && !m_port.empty() && !m_password.empty();
    EXPECT_TRUE(made) << *started;
    return made;
}

bool PrivatePostgres::stop()
{
    return runPgScript("QEL_PG_DIR='" + m_folder
                       + "'; qel_pg_as_owner \"$QEL_PG_BIN/pg_ctl\" -D \"$QEL_PG_DIR/data\" -m fast -w stop "
                         ">/dev/null")
        .has_value();
}

bool PrivatePostgres::startAgain()
{
    // As the test server functions start it.
    return runPgScript("QEL_PG_DIR='" + m_folder
                       + "'; qel_pg_as_owner \"$QEL_PG_BIN/pg_ctl\" -D \"$QEL_PG_DIR/data\" "
                         "-l \"$QEL_PG_DIR/server.log\" -w -t 60 -o \"-p " + m_port + " -k $QEL_PG_DIR "
                       "-c listen_addresses=127.0.0.1 -c fsync=off\" start >/dev/null")
        .has_value();
}

std::string PrivatePostgres::port() const
{
    return m_port;
}

std::string PrivatePostgres::password() const
{
    return m_password;
}

std::string PrivatePostgres::folder() const
{
    return m_folder;
}

std::string PrivatePostgres::serviceSettings() const
{
    return "driver: postgres\nhost: 127.0.0.1\nport: " + m_port + "\ndb: qel_test\nuser: qel\npassword: \"" + m_password
        + "\"\n";
}

} // namespace testsupport
