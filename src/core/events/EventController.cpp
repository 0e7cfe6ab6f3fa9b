/*
 * Drops its shared references before the QObject base destructor deletes any children.
 */
#include "core/events/EventController.h"

namespace vigrel {

EventController::EventController(QObject* parent)
    : QObject(parent)
{
}

EventController::~EventController()
{
    m_third.reset();
    m_second.reset();
    m_first.reset();
}

} // namespace vigrel
