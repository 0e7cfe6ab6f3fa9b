#include "core/db/qtsqlite/QtSqliteSelectResult.h"

#include "log/Logger.h"
#include "qttypes/Strings.h"

namespace qel::db {

using appkit::logger::SeverityLevel;

QtSqliteSelectResult::QtSqliteSelectResult(const QSqlQuery& query)
    : QtBaseSelectResult(query)
{
}

QDateTime QtSqliteSelectResult::getDateTime(int column) const
{
    const QString text = getQString(column);
    QDateTime value = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!value.isValid()) {
        APPKIT_LOG(SeverityLevel::WARNING) << "String isn't valid for date time: " << text;
        return value;
    }
    if (value.timeSpec() == Qt::LocalTime) {
        // No zone designator: the fields are UTC already.
        return QDateTime(value.date(), value.time(), Qt::UTC);
    }
    return value.toUTC();
}

QDate QtSqliteSelectResult::getDate(int column) const
{
    const QString text = getQString(column);
    const QDate value = QDate::fromString(text, Qt::ISODate);
    if (!value.isValid()) {
        APPKIT_LOG(SeverityLevel::WARNING) << "String isn't valid for date: " << text;
    }
    return value;
}

} // namespace qel::db
