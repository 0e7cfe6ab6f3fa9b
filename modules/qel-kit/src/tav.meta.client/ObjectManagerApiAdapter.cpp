/*
 * Keeps the platform's object list and a map of proxies in step with the replies to
 * periphery_unit/find_all. A load only sends the request; its reply comes later into
 * handleFindAll, which parses the list, drops and rebuilds proxies and then emits objectsUpdated.
 * Lookups and visits read the map as the last handled reply left it.
 */
#include "tav.meta.client/ObjectManagerApiAdapter.h"

#include "tav.meta.client/ObjectApiAdapter.h"
#include "tav.meta.core/ObjectDataVsJson.h"

#include "rest/Client.h"

#include "json/JsonConverter.h"
#include "log/Logger.h"
#include "qttypes/ExceptionText.h"

#include <exception>
#include <unordered_set>
#include <utility>

namespace tav::meta::client {

using appkit::logger::SeverityLevel;

ObjectManagerApiAdapter::ObjectManagerApiAdapter(gsl::not_null<const zef::rest::Client*> client)
    : m_signals(std::make_unique<core::ObjectManagerSignals>())
    , m_client(client)
    , m_guard(std::make_shared<const ObjectManagerApiAdapter*>(this))
{
}

// Proxies go first, while the client through which they give their topics back is still there.
ObjectManagerApiAdapter::~ObjectManagerApiAdapter() = default;

void ObjectManagerApiAdapter::loadObjects() const
{
    std::weak_ptr<const ObjectManagerApiAdapter*> guard = m_guard;
    m_client->get(QStringLiteral("periphery_unit/find_all"), [guard](const QJsonObject& reply) {
        if (const auto self = guard.lock()) {
            (*self)->handleFindAll(reply);
        }
    });
}

core::ObjectsData ObjectManagerApiAdapter::findAll() const
{
    // The copy returned below predates the reply to this request, so the first call gives an empty
    // list.
    loadObjects();
    return m_descriptions;
}

// The map owns the object: the pointer dies when a later list is handled, even if the id is still
// listed, because the proxy is replaced.
core::Object* ObjectManagerApiAdapter::find(const std::string& id) const
{
    const auto found = m_objects.find(id);
    return found == m_objects.end() ? nullptr : found->second.get();
}

// fn runs while the map is iterated, so it must not let a list reply be handled, for instance in a
// nested event loop.
void ObjectManagerApiAdapter::forEachObject(const std::function<void(core::Object&)>& fn)
{
    for (const auto& [id, object] : m_objects) {
        fn(*object);
    }
}

void ObjectManagerApiAdapter::forEachObject(const std::function<void(const core::Object&)>& fn) const
{
    for (const auto& [id, object] : m_objects) {
        fn(*object);
    }
}

core::ObjectManagerSignals* ObjectManagerApiAdapter::objectManagerSignals() const
{
    return m_signals.get();
}

std::unique_ptr<core::Object> ObjectManagerApiAdapter::convert(const core::ObjectData& description) const
{
    return std::make_unique<ObjectApiAdapter>(description, m_client);
}

void ObjectManagerApiAdapter::handleFindAll(const QJsonObject& reply) const
{
    try {
        // Parsed into a local first: a reply that does not convert throws before the held list or
        // a proxy is touched.
        core::ObjectsData listed = FromJsonConverter<core::ObjectsData>::get(reply);
        m_descriptions = std::move(listed);
        // Objects that are gone go first, so that find and forEachObject agree with the list, and so
        // that their topics are free for the objects built next.
        std::unordered_set<std::string> ids;
        for (const core::ObjectData& description : m_descriptions.peripheryUnits) {
            ids.insert(description.id);
        }
        for (auto it = m_objects.begin(); it != m_objects.end();) {
            it = ids.count(it->first) == 0 ? m_objects.erase(it) : std::next(it);
        }
        for (const core::ObjectData& description : m_descriptions.peripheryUnits) {
            // The old proxy goes before the new one subscribes the same topics.
            m_objects.erase(description.id);
            // This can throw, for example on a repeated signal name. The loop then ends: earlier
            // objects are rebuilt, this one has no proxy, later ones keep their old proxy, and
            // objectsUpdated is not emitted.
            std::unique_ptr<core::Object> proxy = convert(description);
            const std::string id = proxy->id();
            m_objects.try_emplace(id, std::move(proxy));
        }
        // Receivers get a copy, since m_descriptions could be replaced while they run.
        const core::ObjectsData announced = m_descriptions;
        emit m_signals->objectsUpdated(announced);
    } catch (const std::exception& e) {
        // An exception from a directly connected receiver also ends here, after the list has been
        // applied.
        APPKIT_LOG(SeverityLevel::ERROR) << "Can't cast ObjectsData from json: " << exception::logText(e);
    }
}

} // namespace tav::meta::client
