#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <cstdint>

namespace vigrel {

// One posted event; the manager stamps its id and time.
class Event
{
    Q_GADGET

public:
    enum Priority
    {
        HIGHEST = 0,
        VERYHIGH = 1,
        HIGH = 2,
        MEDIUM = 3,
        LOW = 4,
        VERYLOW = 5,
        LOWEST = 6
    };
    Q_ENUM(Priority)

    enum Facility
    {
        RADAR = 0,
        TARGET = 1
    };
    Q_ENUM(Facility)

    struct Payload
    {
        QString text;
        QUrl link;
    };

    QUuid id;
    QDateTime time;
    Payload payload;
    // Not given a meaning yet; posting leaves it 0.
    std::int32_t reserved = 0;
    Priority priority = HIGHEST;
    Facility facility = RADAR;
};

} // namespace vigrel

Q_DECLARE_METATYPE(vigrel::Event)
