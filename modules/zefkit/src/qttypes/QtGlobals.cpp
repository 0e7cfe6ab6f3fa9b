/*
 * Calls Qt functions for the state they leave behind, not for their results, and names the local
 * zone through the environment.
 */
#include "qttypes/QtGlobals.h"

#include <QCalendar>
#include <QDateTime>
#include <QLocale>
#include <QTimeZone>

#include <cstdlib>
#include <ctime>

namespace qt {

void initialiseLazyGlobals()
{
    // Registers every calendar backend, the Gregorian one included.
    QCalendar::availableCalendars();
    (void)QCalendar().name();
    (void)QLocale::system().name();
    (void)QLocale().toString(QDate(2000, 1, 1));
    (void)QTimeZone::systemTimeZone().id();
    (void)QTimeZone::utc().id();
    (void)QTimeZone::isTimeZoneIdAvailable(QByteArrayLiteral("UTC"));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    (void)now.toString(Qt::ISODateWithMs);
    (void)now.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
    (void)now.toLocalTime().toString(Qt::ISODate);
}

void nameLocalZone()
{
    // A TZ that is set but empty also counts as set. tzset() makes glibc take the new value over
    // at once.
    if (std::getenv("TZ") == nullptr) {
        ::setenv("TZ", ":/etc/localtime", 0);
        ::tzset();
    }
}

} // namespace qt
