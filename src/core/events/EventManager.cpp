/*
 * Turns a post into one stored event and one newEvent signal with the same id and time; fetch
 * copies the stored events out in the storage's order.
 */
#include "core/events/EventManager.h"

namespace vigrel {

EventManager::EventManager(std::unique_ptr<EventStorage> storage, QObject* parent)
    : EventProvider(parent)
    , m_storage(std::move(storage))
{
    Q_ASSERT(m_storage);
}

EventManager::~EventManager() = default;

std::vector<Event> EventManager::fetch() const
{
    return std::vector<Event>(m_storage->begin(), m_storage->end());
}

void EventManager::post(const Event::Payload& payload, Event::Facility facility, Event::Priority priority)
{
    Event event;
    event.id = QUuid::createUuid();
    event.time = QDateTime::currentDateTime();
    event.payload = payload;
    event.priority = priority;
    event.facility = facility;
    // Stored before the signal, so a directly connected listener calling fetch already finds it.
    m_storage->add(event);
    emit newEvent(event);
}

} // namespace vigrel
