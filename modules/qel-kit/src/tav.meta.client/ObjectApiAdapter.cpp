/*
 * Stands in locally for an object that lives on the platform, turning calls into REST requests and
 * incoming topic messages into local signals. Construction creates one sender and one topic
 * subscription per signal of the object's type, and destruction gives the topics back. Messages
 * are parsed into arguments and passed to the slots connected to the sender. Property reads answer
 * from the value held by the base class while a request fetches a newer one. Client callbacks
 * reach the adapter through a weak guard, so they do nothing once it is gone.
 */
#include "tav.meta.client/ObjectApiAdapter.h"

#include "tav.meta.core/ArgumentVsJson.h"
#include "tav.meta.core/GroupSignalSender.h"
#include "tav.meta.core/MethodCallVsJson.h"
#include "tav.meta.core/ObjectPropertyVsJson.h"

#include "rest/Client.h"

#include "json/JsonConverter.h"
#include "log/Logger.h"
#include "qttypes/Strings.h"
#include "qttypes/ExceptionText.h"

#include <QJsonDocument>

#include <exception>
#include <utility>

namespace tav::meta::client {

using appkit::logger::SeverityLevel;
using core::Argument;

namespace object_api_adapter {

// Ids and names come from the platform: one log line each, control bytes escaped.
std::string forLog(const std::string& text)
{
    return strings::escapedForLog(text, strings::maxLoggedTextBytes);
}

const QString getPropertyPath = QStringLiteral("periphery_unit/get_property");
const QString changePropertyPath = QStringLiteral("periphery_unit/change_property");
const QString invokeMethodPath = QStringLiteral("periphery_unit/invoke_method");
const std::string propertyChangedSignal = "propertyChanged";

} // namespace object_api_adapter

// The client is held as a plain pointer and is used again in the destructor, so it must outlive
// the adapter. The guard has to exist before setupSignals runs, because each subscription copies a
// weak reference to it.
ObjectApiAdapter::ObjectApiAdapter(core::ObjectData data, gsl::not_null<const zef::rest::Client*> client)
    : SchemedObject(std::move(data))
    , m_client(client)
    , m_guard(std::make_shared<ObjectApiAdapter*>(this))
{
    try {
        setupSignals();
    } catch (...) {
        // No destructor runs for a proxy that was never built: its topics go back here.
        unsubscribeSignals();
        throw;
    }
}

ObjectApiAdapter::~ObjectApiAdapter()
{
    unsubscribeSignals();
}

// Only sends the request: no reply is handled here and no result comes back to the caller.
void ObjectApiAdapter::invoke(const std::string& method, const std::vector<Argument>& arguments)
{
    const core::MethodCall call{id(), method, arguments};
    m_client->post(object_api_adapter::invokeMethodPath, json::toJson(call).toObject());
}

// An unknown signal name is logged and otherwise ignored, so the caller gets no sign that the slot
// was not attached.
void ObjectApiAdapter::connect(const std::string& signal, const std::string& slotId,
                               const std::function<void(std::vector<Argument>)>& slot)
{
    if (core::SignalSender* sender = findSignalSender(signal)) {
        sender->connect(slotId, slot);
    }
}

void ObjectApiAdapter::disconnect(const std::string& signal, const std::string& slotId)
{
    if (core::SignalSender* sender = findSignalSender(signal)) {
        sender->disconnect(slotId);
    }
}

// Returns what the base class holds at this moment; a reply that arrives after the return is seen
// only by a later call.
std::optional<std::string> ObjectApiAdapter::property(const std::string& name) const
{
    const core::ObjectProperty request{id(), name};
    std::weak_ptr<ObjectApiAdapter*> guard = m_guard;
    m_client->get(object_api_adapter::getPropertyPath, json::toJson(request).toObject(),
                  [guard, name](const QJsonObject& reply) {
                      if (const auto self = guard.lock()) {
                          (*self)->setProperty(name, reply);
                      }
                  });
    return SchemedObject::property(name);
}

// Posts the new value but leaves the locally held one untouched.
void ObjectApiAdapter::setProperty(const std::string& name, const std::string& value)
{
    const core::ObjectPropertyValue request{id(), name, value};
    m_client->post(object_api_adapter::changePropertyPath, json::toJson(request).toObject());
}

// Works only for types whose schema lists a "propertyChanged" signal. The slots get a single
// argument, whose name is the property and whose value is the new value.
void ObjectApiAdapter::notifyPropertyChanged(const std::string& name, const std::string& value) const
{
    core::SignalSender* sender = findSignalSender(object_api_adapter::propertyChangedSignal);
    if (sender == nullptr) {
        return;
    }
    APPKIT_LOG(SeverityLevel::DEBUG) << "Object property changed '" << object_api_adapter::forLog(id()) << "."
                                     << object_api_adapter::forLog(name) << "' = '"
                                     << object_api_adapter::forLog(value) << "'";
    sender->distribute({Argument{name, value}});
}

// The returned pointer stays owned by m_senders; callers must check it for null and not delete it.
core::SignalSender* ObjectApiAdapter::findSignalSender(const std::string& name) const
{
    const auto found = m_senders.find(name);
    if (found == m_senders.end()) {
        APPKIT_LOG(SeverityLevel::ERROR) << "Can't find signal '" << object_api_adapter::forLog(name)
                                         << "' in object '" << object_api_adapter::forLog(id()) << "'";
        return nullptr;
    }
    return found->second.get();
}

void ObjectApiAdapter::setupSignals()
{
    for (const core::Signal& signal : type().signalList) {
        // The sender gets a signal that carries the name alone; the rest of the schema entry stays
        // behind.
        core::Signal bare;
        bare.name = signal.name;
        // The sender is stored before the subscription, so that a message finds it from the first
        // delivery on.
        m_senders.try_emplace(signal.name, std::make_unique<core::GroupSignalSender>(std::move(bare)));
        // Also for a repeated name: the dispatcher refuses the second topic, and the schema with it.
        subscribeToSignal(signal);
    }
}

void ObjectApiAdapter::subscribeToSignal(const core::Signal& signal)
{
    const QString name = topic(signal.name);
    std::weak_ptr<ObjectApiAdapter*> guard = m_guard;
    m_client->subscribe(name, [guard, signal = signal.name](const QJsonObject& message) {
        if (const auto self = guard.lock()) {
            (*self)->distributeSignal(signal, message);
        }
    });
    // Recorded only after subscribe has returned, so a topic whose subscription threw is not among
    // those given back.
    m_subscribed.push_back(name);
}

void ObjectApiAdapter::unsubscribeSignals()
{
    for (const QString& name : m_subscribed) {
        m_client->unsubscribe(name);
    }
    m_subscribed.clear();
}

void ObjectApiAdapter::distributeSignal(const std::string& signal, const QJsonObject& message)
{
    core::SignalSender* sender = findSignalSender(signal);
    if (sender == nullptr) {
        return;
    }
    // Slots run inside this block too, so a std::exception from one of them is logged here like a
    // parse error and does not reach the client.
    try {
        const auto arguments = json::fromObject<std::vector<Argument>>(message, QStringLiteral("data"));
        sender->distribute(arguments);
        APPKIT_LOG(SeverityLevel::DEBUG)
            << "Distribute object signal '" << object_api_adapter::forLog(id()) << "."
            << object_api_adapter::forLog(signal) << "' = '"
            << strings::cutForLog(QJsonDocument(message).toJson(QJsonDocument::Indented).toStdString()) << "'";
    } catch (const std::exception& e) {
        APPKIT_LOG(SeverityLevel::ERROR) << "Object signal notifying error: " << exception::logText(e);
    }
}

void ObjectApiAdapter::setProperty(const std::string& name, const QJsonObject& reply) const
{
    try {
        const auto value = json::fromObject<std::optional<std::string>>(reply, QStringLiteral("value"));
        // A null value in the reply leaves the held value as it was.
        if (value) {
            mutableSetProperty(name, *value);
        }
    } catch (const std::exception& e) {
        APPKIT_LOG(SeverityLevel::ERROR) << "Get property handling error: " << exception::logText(e);
    }
}

// For id "lamp-1" and signal "opened" the topic is "lamp-1/opened".
QString ObjectApiAdapter::topic(const std::string& signal) const
{
    return QString::fromStdString(id() + "/" + signal);
}

} // namespace tav::meta::client
