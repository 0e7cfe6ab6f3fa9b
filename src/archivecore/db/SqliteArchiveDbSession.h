/*
 * Supplies the SQLite side of an archive session by overriding two factory hooks of the base
 * session; the connection hook may return null, the table hook needs an existing database.
 */
#pragma once

#include "archivecore/db/BaseArchiveDbSession.h"

namespace qel::archive::db {

class SqliteArchiveDbSession : public BaseArchiveDbSession
{
public:
    SqliteArchiveDbSession(gsl::not_null<QThread*> databaseThread, const std::string& name);

protected:
    std::unique_ptr<qel::db::QtBaseDatabase> makeConnection(const DbSettings& settings) const override;
    std::unique_ptr<qel::archive::dao::TableProvider> makeTableProvider(qel::db::Database& database) const override;
};

} // namespace qel::archive::db
