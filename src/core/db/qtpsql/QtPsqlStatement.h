#pragma once

#include "core/db/qtbase/QtBaseStatement.h"
#include "core/db/qtpsql/PsqlArrays.h"

namespace qel::db {

// PostgreSQL statement: date-times are bound as the same instant in UTC; a batch can be one statement of
// array parameters.
class QtPsqlStatement : public QtBaseStatement
{
public:
    QtPsqlStatement(const QSqlDatabase& database, std::string connectionName);
    ~QtPsqlStatement() override;
    QtPsqlStatement(const QtPsqlStatement&) = delete;
    QtPsqlStatement& operator=(const QtPsqlStatement&) = delete;

    // A batch of long texts costs the server less streamed by COPY than parsed out of one array literal.
    bool takesCopy() const override;

protected:
    // Array texts run through the client library on the driver's own connection, inside its transaction.
    bool takesArrays() const override;
    bool runArrays(const std::string& sql, const std::vector<ArrayColumn>& columns, std::size_t rows,
                   std::optional<int>& rowsAffected) override;
    bool startCopy(const std::string& sql) override;
    void sendCopyRow(const std::vector<QVariant>& row) override;
    bool finishCopy(const std::string& sql, std::optional<int>& rowsAffected) override;
    void abandonCopy() override;
    bool refusesData(const QSqlError& error) const override;
    std::unique_ptr<SelectResult> convertResult() override;
    QVariant convert(const QDateTime& value) const override;

private:
    // Records a failed run of an array text or a copy: whether it refused the rows, its reason, its log
    // record and a lost connection.
    void noteFailure(const std::string& what, const std::string& sql, const psql_arrays::ArraysOutcome& outcome);

    psql_arrays::CopyIn m_copy;
};

} // namespace qel::db
