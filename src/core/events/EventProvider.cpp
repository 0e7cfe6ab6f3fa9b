#include "core/events/EventProvider.h"

namespace vigrel {

EventProvider::EventProvider(QObject* parent)
    : QObject(parent)
{
    // Lets newEvent travel through queued connections and signal spies.
    qRegisterMetaType<vigrel::Event>("vigrel::Event");
}

} // namespace vigrel
