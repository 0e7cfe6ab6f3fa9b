#pragma once

#include "archivecore/db/ArchiveDbManager.h"
#include "archivecore/db/ArchiveDbSession.h"
#include "testsupport/DialectDatabase.h"
#include "testsupport/LogCapture.h"
#include "testsupport/WorkingFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

namespace qel::archive::db::tests {

using testsupport::Dialect;

// Writes a text file, making its folders.
void writeFile(const std::filesystem::path& path, const std::string& content);

// The settings file's text for the dialect's test database: SQLite on "<file>" in the cache folder, or the
// private PostgreSQL server (QEL_TEST_PG_*) on the given port, or its own when none is given.
std::string settingsText(Dialect dialect, const std::string& sqliteFile = "archive.db",
                         std::optional<int> postgresPort = std::nullopt,
                         std::optional<std::string> postgresPassword = std::nullopt);

// Every case runs in a working folder of its own, with "../etc", "../cache" and the settings file of
// its dialect; PostgreSQL cases start from a database without the schema "qel_archive". The process-wide
// schema steps of the table providers run again in each case, as in a new process.
class ArchiveDbFixture
{
protected:
    void setUpArchiveDb(Dialect dialect);
    void tearDownArchiveDb();

    Dialect dialect() const;
    std::filesystem::path root() const;
    // "../share/resources/db_updates" as seen from the working folder.
    std::filesystem::path updatesFolder() const;
    // A script of a version for the fixture's dialect: <updates>/<version>/<driver>/<name>.
    void writeScript(const std::string& version, const std::string& name, const std::string& sql) const;
    // A name the dialect's SQL uses for an archive table ("qel_archive.<name>" in PostgreSQL).
    std::string table(const std::string& name) const;

    ArchiveDbManager& manager();
    // A new session of the manager, asserted connected.
    std::unique_ptr<ArchiveDbSession> connectedSession(const std::string& name);

    // A single number from the session's connection under its lock; empty when the query gives no row
    // or fails.
    static std::optional<long long> queryNumber(ArchiveDbSession& session, const std::string& sql);
    // Whether the dialect's catalogue holds a table or view of that name.
    bool relationExists(ArchiveDbSession& session, const std::string& name) const;
    static std::optional<int> storedSchemaVersion(ArchiveDbSession& session);
    static bool execute(ArchiveDbSession& session, const std::string& sql);

    testsupport::LogCapture log;

private:
    Dialect currentDialect = Dialect::Sqlite;
    std::optional<testsupport::WorkingFolder> folder;
    std::optional<ArchiveDbManager> dbManager;
};

class ArchiveDbTest : public ::testing::TestWithParam<Dialect>, public ArchiveDbFixture
{
protected:
    void SetUp() override
    {
        setUpArchiveDb(GetParam());
    }
    void TearDown() override
    {
        tearDownArchiveDb();
    }
};

template <class Case>
class ArchiveDbCaseTest : public ::testing::TestWithParam<std::tuple<Dialect, Case>>, public ArchiveDbFixture
{
protected:
    void SetUp() override
    {
        setUpArchiveDb(std::get<0>(this->GetParam()));
    }
    void TearDown() override
    {
        tearDownArchiveDb();
    }
    const Case& testCase() const
    {
        return std::get<1>(this->GetParam());
    }
};

template <class Case>
std::string dialectCaseName(const ::testing::TestParamInfo<std::tuple<Dialect, Case>>& info)
{
    return std::string(testsupport::toString(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
}

} // namespace qel::archive::db::tests
