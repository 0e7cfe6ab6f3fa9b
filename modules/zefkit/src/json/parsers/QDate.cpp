#include "json/parsers/QDate.h"

namespace json {

namespace {

// Length of the date part "yyyy-MM-dd" of an ISO 8601 text.
constexpr int isoDateLength = 10;

// Whether an ISO 8601 text names its zone: "Z" or a signed offset after the date, where Qt looks for them.
bool hasIsoZoneDesignator(const QString& text)
{
    for (int i = isoDateLength; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('Z') || c == QLatin1Char('z') || c == QLatin1Char('+') || c == QLatin1Char('-')) {
            return true;
        }
    }
    return false;
}

}  // namespace

QDateTime utcDateTimeFromString(const QString& text, Qt::DateFormat format)
{
    const bool iso = format == Qt::ISODate || format == Qt::ISODateWithMs;
    if (iso && !hasIsoZoneDesignator(text)) {
        // Never parsed in the local zone: UTC fields in its daylight-saving gap would not parse there.
        if (text.size() == isoDateLength) {
            const QDate date = QDate::fromString(text, Qt::ISODate);
            return date.isValid() ? QDateTime(date, QTime(0, 0), Qt::UTC) : QDateTime();
        }
        return QDateTime::fromString(text + QLatin1Char('Z'), format);
    }
    // Other forms go through Qt's parser; a reading without a zone is relabelled as UTC.
    const QDateTime parsed = QDateTime::fromString(text, format);
    if (!parsed.isValid()) {
        return QDateTime();
    }
    if (parsed.timeSpec() == Qt::LocalTime) {
        return QDateTime(parsed.date(), parsed.time(), Qt::UTC);
    }
    return parsed.toUTC();
}

}  // namespace json
