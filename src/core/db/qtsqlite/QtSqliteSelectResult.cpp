#include "core/db/qtsqlite/QtSqliteSelectResult.h"

#include "log/Logger.h"
#include "qttypes/Strings.h"

#include <optional>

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

// The form every statement binds ("yyyy-MM-ddTHH:mm:ss.zzzZ"), read field by field: a search reads one per row,
// and the general parser costs several times as much. Anything else is left to it.
std::optional<QDateTime> parseBoundForm(const QString& text)
{
    static const char pattern[] = "dddd-dd-ddTdd:dd:dd.dddZ";
    constexpr int length = sizeof(pattern) - 1;
    if (text.size() != length) {
        return std::nullopt;
    }
    const QChar* chars = text.constData();
    for (int i = 0; i < length; ++i) {
        const bool digit = chars[i] >= QLatin1Char('0') && chars[i] <= QLatin1Char('9');
        if (pattern[i] == 'd' ? !digit : chars[i] != QLatin1Char(pattern[i])) {
            return std::nullopt;
        }
    }
    const auto number = [chars](int from, int count) {
        int value = 0;
        for (int i = from; i < from + count; ++i) {
            value = value * 10 + (chars[i].unicode() - '0');
        }
        return value;
    };
    const QDate date(number(0, 4), number(5, 2), number(8, 2));
    const QTime time(number(11, 2), number(14, 2), number(17, 2), number(20, 3));
    if (!date.isValid() || !time.isValid()) {
        return std::nullopt;
    }
    return QDateTime(date, time, Qt::UTC);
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
    if (const auto bound = parseBoundForm(getVariant(column).toString())) {
        return *bound;
    }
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
