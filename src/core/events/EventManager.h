#pragma once

#include "core/events/EventBox.h"
#include "core/events/EventProvider.h"
#include "core/events/EventStorage.h"

#include <memory>

namespace vigrel {

// Stamps posted events, stores them and announces them.
class EventManager : public EventProvider, public EventBox
{
    Q_OBJECT

public:
    // The storage must not be null; the manager owns it.
    EventManager(std::unique_ptr<EventStorage> storage, QObject* parent);
    ~EventManager() override;

    std::vector<vigrel::Event> fetch() const override;
    void post(const Event::Payload& payload, Event::Facility facility, Event::Priority priority) override;

private:
    std::unique_ptr<EventStorage> m_storage;
};

} // namespace vigrel
