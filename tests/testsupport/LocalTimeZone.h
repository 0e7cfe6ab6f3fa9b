#pragma once

// Sets the process's local time zone (TZ) for the life of the object, so that a test of times
// sees the same zone whatever the zone it was started in.

#include <QByteArray>
#include <QtGlobal>

#include <ctime>

namespace testsupport {

class LocalTimeZone
{
public:
    explicit LocalTimeZone(const char* zone)
        : m_previous(qgetenv("TZ"))
        , m_hadPrevious(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }

    ~LocalTimeZone()
    {
        if (m_hadPrevious) {
            qputenv("TZ", m_previous);
        } else {
            qunsetenv("TZ");
        }
        tzset();
    }

    LocalTimeZone(const LocalTimeZone&) = delete;
    LocalTimeZone& operator=(const LocalTimeZone&) = delete;

private:
    QByteArray m_previous;
    bool m_hadPrevious;
};

}  // namespace testsupport
