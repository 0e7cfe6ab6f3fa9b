#pragma once

#include "core/db/qtbase/QtBaseStatement.h"

namespace qel::db {

// SQLite statement: date-times are bound as UTC ISO 8601 text with milliseconds and "Z"; results are forward-only.
class QtSqliteStatement : public QtBaseStatement
{
public:
    QtSqliteStatement(const QSqlDatabase& database, std::string connectionName);

protected:
    bool refusesData(const QSqlError& error) const override;
    std::unique_ptr<SelectResult> convertResult() override;
    QVariant convert(const QDateTime& value) const override;
};

} // namespace qel::db
