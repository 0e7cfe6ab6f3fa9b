/*
 * Sends changes of bindings as REST requests and applies them to the held list in the handler for
 * the reply, so a change is not in the list before the platform has answered. Handlers are wrapped
 * by guarded(), then alter m_sourcePins and emit on m_signals. The list starts empty: the
 * constructor does not load it, and it is first filled through loadObjects(), called directly or
 * by sourcePins().
 */
#include "tav.periphery.binding.client/SourcePinManagerApiAdapter.h"

#include "tav.periphery.binding.client/SourcePinVsJson.h"

#include "rest/Client.h"

#include "json/JsonConverter.h"
#include "log/Logger.h"
#include "qttypes/ExceptionText.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace tav::periphery::binding::client {

using appkit::logger::SeverityLevel;
using core::SourcePin;
using core::SourcePinIdentifier;
using core::SourcePins;
using core::SourcePinToUpdate;

namespace source_pin_manager_api_adapter {

// A failed request changes nothing; the connection reports it.
const auto ignoreError = [](int) {};

} // namespace source_pin_manager_api_adapter

// The return type is deduced, so this definition must stand above the methods that call it. The
// wrapper holds a weak_ptr to m_guard, which goes with the adapter: a reply that comes later finds
// lock() empty and is dropped.
template <class Handler>
auto SourcePinManagerApiAdapter::guarded(Handler handler) const
{
    return [guard = std::weak_ptr<SourcePinManagerApiAdapter*>(m_guard), handler = std::move(handler)](
               const QJsonObject& reply) {
        if (const auto self = guard.lock()) {
            handler(**self, reply);
        }
    };
}

// m_guard points back at this object, which stays valid because copying is deleted. As the last
// member it is destroyed first, before the list and the signals that the handlers use.
SourcePinManagerApiAdapter::SourcePinManagerApiAdapter(gsl::not_null<zef::rest::Client*> client)
    : m_client(client)
    , m_signals(std::make_unique<core::SourcePinManagerSignals>(nullptr))
    , m_guard(std::make_shared<SourcePinManagerApiAdapter*>(this))
{
}

SourcePinManagerApiAdapter::~SourcePinManagerApiAdapter() = default;

void SourcePinManagerApiAdapter::loadObjects() const
{
    m_client->get(QStringLiteral("binding/find_all"),
        guarded([](SourcePinManagerApiAdapter& self, const QJsonObject& reply) { self.handleFindAll(reply); }));
}

void SourcePinManagerApiAdapter::add(const SourcePin& sourcePin)
{
    // The binding is captured by value, as the caller's reference may be gone when the reply
    // arrives.
    m_client->post(QStringLiteral("binding/add"), json::toJson(sourcePin).toObject(),
        guarded([sourcePin](SourcePinManagerApiAdapter& self, const QJsonObject&) { self.handleAdd(sourcePin); }),
        source_pin_manager_api_adapter::ignoreError);
}

void SourcePinManagerApiAdapter::remove(const SourcePinIdentifier& sourcePin)
{
    m_client->post(QStringLiteral("binding/delete"), json::toJson(sourcePin).toObject(),
        guarded(
            [sourcePin](SourcePinManagerApiAdapter& self, const QJsonObject&) { self.handleRemove(sourcePin); }),
        source_pin_manager_api_adapter::ignoreError);
}

void SourcePinManagerApiAdapter::update(const SourcePinToUpdate& sourcePin)
{
    m_client->put(QStringLiteral("binding/update"), json::toJson(sourcePin).toObject(),
        guarded(
            [sourcePin](SourcePinManagerApiAdapter& self, const QJsonObject&) { self.handleUpdate(sourcePin); }),
        source_pin_manager_api_adapter::ignoreError);
}

SourcePins SourcePinManagerApiAdapter::sourcePins() const
{
    loadObjects();
    return m_sourcePins;
}

core::SourcePinManagerSignals* SourcePinManagerApiAdapter::sourcePinManagerSignals() const
{
    return m_signals.get();
}

SourcePins::iterator SourcePinManagerApiAdapter::findSourcePin(const std::string& name)
{
    return std::find_if(m_sourcePins.begin(), m_sourcePins.end(),
                        [&name](const SourcePin& sourcePin) { return sourcePin.name == name; });
}

void SourcePinManagerApiAdapter::handleFindAll(const QJsonObject& reply) const
{
    // Parsing fills a local list first, so a malformed reply leaves the held one as it was and
    // emits nothing.
    SourcePins listed;
    try {
        listed = json::fromObject<SourcePins>(reply, QStringLiteral("data"));
    } catch (const std::exception& e) {
        APPKIT_LOG(SeverityLevel::ERROR) << "Can't cast SourcePins from json: " << exception::logText(e);
        return;
    }
    m_sourcePins = std::move(listed);
    const SourcePins announced = m_sourcePins;
    emit m_signals->sourcePinsUpdated(announced);
}

void SourcePinManagerApiAdapter::handleAdd(const SourcePin& sourcePin)
{
    m_sourcePins.push_back(sourcePin);
    emit m_signals->sourcePinAdded(sourcePin);
}

void SourcePinManagerApiAdapter::handleRemove(const SourcePinIdentifier& sourcePin)
{
    emit m_signals->sourcePinAboutToRemove(sourcePin);
    // Looked up after the signal, since a slot may change the list and so invalidate an earlier
    // iterator. A name that is not held erases nothing, yet both signals are still sent.
    const auto found = findSourcePin(sourcePin.name);
    if (found != m_sourcePins.end()) {
        m_sourcePins.erase(found);
    }
    emit m_signals->sourcePinRemoved(sourcePin);
}

void SourcePinManagerApiAdapter::handleUpdate(const SourcePinToUpdate& sourcePin)
{
    emit m_signals->sourcePinAboutToUpdate(sourcePin);
    const auto found = findSourcePin(sourcePin.oldName);
    // The entry is overwritten where it stands, so the order of the list is kept.
    if (found != m_sourcePins.end()) {
        *found = sourcePin.newSourcePin;
    }
    emit m_signals->sourcePinUpdated(sourcePin);
}

} // namespace tav::periphery::binding::client
