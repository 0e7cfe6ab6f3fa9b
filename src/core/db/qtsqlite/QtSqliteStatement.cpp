#include "core/db/qtsqlite/QtSqliteStatement.h"

#include "core/db/qtsqlite/QtSqliteSelectResult.h"

namespace qel::db {

QtSqliteStatement::QtSqliteStatement(const QSqlDatabase& database, std::string connectionName)
    : QtBaseStatement(database, std::move(connectionName))
{
    // Every result is read once, forward (SelectResult has no way back); otherwise Qt's SQLite driver keeps a
    // copy of every row it hands out.
    setForwardOnly();
}

bool QtSqliteStatement::refusesData(const QSqlError& error) const
{
    // The driver gives SQLite's result code as the error's native code; its low byte is the primary code:
    // SQLITE_TOOBIG (18), SQLITE_CONSTRAINT (19) and SQLITE_MISMATCH (20) are the values' fault, a busy or
    // locked file, a full disk or an I/O error are not.
    bool converted = false;
    const int code = error.nativeErrorCode().toInt(&converted) & 0xff;
    return converted && (code == 18 || code == 19 || code == 20);
}

std::unique_ptr<SelectResult> QtSqliteStatement::convertResult()
{
    return std::make_unique<QtSqliteSelectResult>(query());
}

QVariant QtSqliteStatement::convert(const QDateTime& value) const
{
    // One form for every stored time, so that the SQL can compare them as text.
    // An invalid value gives a null text, bound as NULL.
    return QVariant(value.toUTC().toString(Qt::ISODateWithMs));
}

} // namespace qel::db
