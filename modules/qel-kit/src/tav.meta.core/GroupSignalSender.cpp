/*
 * Keeps the slots of one signal in a map keyed by identifier and hands each emission to them in
 * turn.
 */
#include "tav.meta.core/GroupSignalSender.h"

#include "log/Logger.h"
#include "qttypes/Strings.h"

#include <utility>

namespace tav::meta::core {

using appkit::logger::SeverityLevel;

GroupSignalSender::GroupSignalSender(Signal signal)
    : m_signal(std::move(signal))
{
}

const Signal& GroupSignalSender::signal() const
{
    return m_signal;
}

void GroupSignalSender::distribute(const std::vector<Argument>& arguments) const
{
    // The loop stays inside m_slots while a slot runs: an insertion could rehash the map and an
    // erase could destroy the running slot.
    for (const auto& [slotId, slot] : m_slots) {
        APPKIT_LOG(SeverityLevel::DEBUG)
            << "Signal '" << strings::escapedForLog(m_signal.name, strings::maxLoggedTextBytes)
            << "' distribute slot '" << strings::escapedForLog(slotId, strings::maxLoggedTextBytes) << "'";
        // By value: a slot that changes its list changes nobody else's.
        slot(arguments);
    }
}

void GroupSignalSender::connect(const std::string& slotId, std::function<void(std::vector<Argument>)> slot)
{
    // try_emplace leaves a taken identifier as it is, so replacing a slot takes a disconnect first
    // and then a connect.
    m_slots.try_emplace(slotId, std::move(slot));
}

void GroupSignalSender::disconnect(const std::string& slotId)
{
    m_slots.erase(slotId);
}

} // namespace tav::meta::core
