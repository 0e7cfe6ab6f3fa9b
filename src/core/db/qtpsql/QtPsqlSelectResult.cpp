#include "core/db/qtpsql/QtPsqlSelectResult.h"

#include <QSqlField>

namespace qel::db {

namespace {

// PostgreSQL's type oid of TIMESTAMP WITH TIME ZONE.
constexpr int timestampTzOid = 1184;

} // namespace

QtPsqlSelectResult::QtPsqlSelectResult(const QSqlQuery& query)
    : QtBaseSelectResult(query)
{
}

QDateTime QtPsqlSelectResult::getDateTime(int column) const
{
    const QDateTime value = getVariant(column).toDateTime();
    if (value.isNull()) {
        return QDateTime();
    }
    if (isTimestampWithTimeZone(column)) {
        return value.toUTC();
    }
    // Built from the fields, so that a time that does not exist in the local zone stays as delivered.
    return QDateTime(value.date(), value.time(), Qt::UTC);
}

QDate QtPsqlSelectResult::getDate(int column) const
{
    return getVariant(column).toDate();
}

bool QtPsqlSelectResult::isTimestampWithTimeZone(int column) const
{
    if (!m_record) {
        m_record = query().record();
    }
    return m_record->field(column).typeID() == timestampTzOid;
}

} // namespace qel::db
