#pragma once

#include "core/events/Event.h"

#include <QObject>

#include <vector>

namespace vigrel {

// Announcing and fetching side of the event facility.
class EventProvider : public QObject
{
    Q_OBJECT

public:
    explicit EventProvider(QObject* parent);

    virtual std::vector<vigrel::Event> fetch() const = 0;

signals:
    void newEvent(vigrel::Event event);
};

} // namespace vigrel
