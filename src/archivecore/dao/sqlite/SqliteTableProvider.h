#pragma once

#include "archivecore/dao/base/BaseTableProvider.h"

namespace qel::archive::dao::sqlite {

class SqliteTableProvider : public base::BaseTableProvider
{
public:
    explicit SqliteTableProvider(gsl::not_null<qel::db::Database*> database);

    // Switches foreign-key enforcement on for the connection: the age-out and source deletes cascade.
    bool initSchema() override;

private:
    gsl::not_null<qel::db::Database*> database;
};

} // namespace qel::archive::dao::sqlite
