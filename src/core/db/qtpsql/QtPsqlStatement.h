#pragma once

#include "core/db/qtbase/QtBaseStatement.h"

namespace qel::db {

// PostgreSQL statement: date-times are bound as the same instant in UTC.
class QtPsqlStatement : public QtBaseStatement
{
public:
    QtPsqlStatement(const QSqlDatabase& database, std::string connectionName);

protected:
    std::unique_ptr<SelectResult> convertResult() override;
    QVariant convert(const QDateTime& value) const override;
};

} // namespace qel::db
