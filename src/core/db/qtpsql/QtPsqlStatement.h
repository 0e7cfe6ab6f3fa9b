#pragma once

#include "core/db/qtbase/QtBaseStatement.h"

namespace qel::db {

// PostgreSQL statement: date-times are bound as the same instant in UTC; a batch can be one statement of
// array parameters.
class QtPsqlStatement : public QtBaseStatement
{
public:
    QtPsqlStatement(const QSqlDatabase& database, std::string connectionName);

protected:
    // Array texts run through the client library on the driver's own connection, inside its transaction.
    bool takesArrays() const override;
    bool runArrays(const std::string& sql, const std::vector<ArrayColumn>& columns, std::size_t rows,
                   std::optional<int>& rowsAffected) override;
    bool refusesData(const QSqlError& error) const override;
    std::unique_ptr<SelectResult> convertResult() override;
    QVariant convert(const QDateTime& value) const override;
};

} // namespace qel::db
