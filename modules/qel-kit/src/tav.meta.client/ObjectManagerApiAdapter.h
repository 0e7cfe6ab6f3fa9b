#pragma once

#include "tav.meta.client/ObjectManager.h"

#include <QJsonObject>

#include <gsl/gsl>

#include <memory>
#include <string>
#include <unordered_map>

namespace zef::rest {
class Client;
} // namespace zef::rest

namespace tav::meta::client {

// The platform's object list and one proxy per listed object, rebuilt at every accepted list; a proxy
// whose object is no longer listed is dropped. Lives on the thread of its client's connection.
class ObjectManagerApiAdapter : public core::ObjectManager
{
public:
    explicit ObjectManagerApiAdapter(gsl::not_null<const zef::rest::Client*> client);
    ~ObjectManagerApiAdapter() override;
    ObjectManagerApiAdapter(const ObjectManagerApiAdapter&) = delete;
    ObjectManagerApiAdapter& operator=(const ObjectManagerApiAdapter&) = delete;

    // Asks for the list; the reply replaces descriptions and proxies.
    void loadObjects() const;

    // Asks for the list again and gives the descriptions held now.
    core::ObjectsData findAll() const override;
    core::Object* find(const std::string& id) const override;
    void forEachObject(const std::function<void(core::Object&)>& fn) override;
    void forEachObject(const std::function<void(const core::Object&)>& fn) const override;
    core::ObjectManagerSignals* objectManagerSignals() const override;

    std::unique_ptr<core::Object> convert(const core::ObjectData& description) const;

private:
    void handleFindAll(const QJsonObject& reply) const;

    std::unique_ptr<core::ObjectManagerSignals> m_signals;
    gsl::not_null<const zef::rest::Client*> m_client;
    mutable core::ObjectsData m_descriptions;
    mutable std::unordered_map<std::string, std::unique_ptr<core::Object>> m_objects;
    // List replies hold it weakly: once the manager is gone they find it expired and are dropped.
    std::shared_ptr<const ObjectManagerApiAdapter*> m_guard;
};

} // namespace tav::meta::client
