#pragma once

#include "archivecore/dao/base/BaseTableProvider.h"

namespace qel::archive::dao::psql {

// Every table and the view live in the schema "qel_archive".
class PsqlTableProvider : public base::BaseTableProvider
{
public:
    explicit PsqlTableProvider(gsl::not_null<qel::db::Database*> database);

    bool initSchema() override;

private:
    gsl::not_null<qel::db::Database*> database;
};

} // namespace qel::archive::dao::psql
