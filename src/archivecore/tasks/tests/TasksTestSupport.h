#pragma once

#include "ArchiveDbTestSupport.h"
#include "archivecore/dao/TableProvider.h"

#include <QDateTime>

#include <memory>

namespace qel::archive::tasks::tests {

using testsupport::Dialect;

// 2024-03-31 12:00:00 UTC, the moment every task run of these tests sees.
QDateTime fixedNow();

// A prepared archive of one dialect in a working folder of its own, with one connected session for the
// tests' own reads and writes.
class TaskDbTest : public ::testing::TestWithParam<Dialect>, public qel::archive::db::tests::ArchiveDbFixture
{
protected:
    void SetUp() override;
    void TearDown() override;

    qel::archive::dao::TableProvider& tables() const;

    std::unique_ptr<qel::archive::db::ArchiveDbSession> session;
};

} // namespace qel::archive::tasks::tests
