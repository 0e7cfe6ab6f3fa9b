#include "core/db/qtsqlite/QtSqliteSelectResult.h"

#include "log/Logger.h"
#include "qttypes/Strings.h"

namespace qel::db {

using appkit::logger::SeverityLevel;

QtSqliteSelectResult::QtSqliteSelectResult(const QSqlQuery& query)
    : QtBaseSelectResult(query)
{
}

namespace {

// Length of the date part "yyyy-MM-dd"; the time, if any, follows one separator.
constexpr int dateLength = 10;

bool hasZoneDesignator(const QString& text)
{
    for (int i = dateLength + 1; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('Z') || c == QLatin1Char('+') || c == QLatin1Char('-')) {
            return true;
        }
    }
    return false;
}

// A text without a designator holds UTC fields. It is never parsed as local time: a time that
// falls in the local zone's daylight-saving gap does not exist there and would not parse.
QDateTime parseDateTime(const QString& text)
{
    if (text.size() == dateLength) {
        const QDate date = QDate::fromString(text, Qt::ISODate);
        return date.isValid() ? QDateTime(date, QTime(0, 0), Qt::UTC) : QDateTime();
    }
    if (hasZoneDesignator(text)) {
        return QDateTime::fromString(text, Qt::ISODateWithMs).toUTC();
    }
    return QDateTime::fromString(text + QLatin1Char('Z'), Qt::ISODateWithMs);
}

} // namespace

QDateTime QtSqliteSelectResult::getDateTime(int column) const
{
    const QString text = getQString(column);
    const QDateTime value = parseDateTime(text);
    if (!value.isValid()) {
        APPKIT_LOG(SeverityLevel::WARNING) << "String isn't valid for date time: " << text;
    }
    return value;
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
