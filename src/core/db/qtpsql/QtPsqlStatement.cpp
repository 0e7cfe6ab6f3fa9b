#include "core/db/qtpsql/QtPsqlStatement.h"

#include "core/db/qtpsql/QtPsqlSelectResult.h"

namespace qel::db {

QtPsqlStatement::QtPsqlStatement(const QSqlDatabase& database, std::string connectionName)
    : QtBaseStatement(database, std::move(connectionName))
{
}

std::unique_ptr<SelectResult> QtPsqlStatement::convertResult()
{
    return std::make_unique<QtPsqlSelectResult>(query());
}

QVariant QtPsqlStatement::convert(const QDateTime& value) const
{
    return QVariant(value.toTimeSpec(Qt::UTC));
}

} // namespace qel::db
