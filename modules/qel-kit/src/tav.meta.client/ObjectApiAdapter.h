#pragma once

#include "tav.meta.core/SignalSender.h"
#include "tav.meta.core/impl/SchemedObject.h"

#include <QJsonObject>
#include <QString>

#include <gsl/gsl>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace zef::rest {
class Client;
} // namespace zef::rest

namespace tav::meta::client {

// One platform object on the client side: property reads, changes and method calls go to the platform
// as requests, and its signals arrive as feed messages of the type id + "/" + signal. Lives on the
// thread of its client's connection; slots run there and must not destroy the proxy that calls them.
class ObjectApiAdapter : public core::SchemedObject
{
public:
    // Subscribes every signal of the schema. A repeated signal name or a topic already taken throws
    // exception::DuplicateEntity, after the topics subscribed so far have been given back.
    ObjectApiAdapter(core::ObjectData data, gsl::not_null<const zef::rest::Client*> client);
    ~ObjectApiAdapter() override;
    ObjectApiAdapter(const ObjectApiAdapter&) = delete;
    ObjectApiAdapter& operator=(const ObjectApiAdapter&) = delete;

    void invoke(const std::string& method, const std::vector<core::Argument>& arguments) override;
    void connect(const std::string& signal, const std::string& slotId,
                 const std::function<void(std::vector<core::Argument>)>& slot) override;
    void disconnect(const std::string& signal, const std::string& slotId) override;
    // Asks the platform for the value and gives the one stored now; the reply updates the store later.
    std::optional<std::string> property(const std::string& name) const override;
    // Asks the platform to change the value; the store follows only a later read.
    void setProperty(const std::string& name, const std::string& value) override;
    void notifyPropertyChanged(const std::string& name, const std::string& value) const override;

    // Null, with an ERROR record, when the schema has no signal of that name.
    core::SignalSender* findSignalSender(const std::string& name) const;

private:
    void setupSignals();
    void subscribeToSignal(const core::Signal& signal);
    void unsubscribeSignals();
    void distributeSignal(const std::string& signal, const QJsonObject& message);
    // The reply to a property read.
    void setProperty(const std::string& name, const QJsonObject& reply) const;
    QString topic(const std::string& signal) const;

    gsl::not_null<const zef::rest::Client*> m_client;
    std::unordered_map<std::string, std::unique_ptr<core::SignalSender>> m_senders;
    // The topics this proxy holds in the client's dispatcher, so that exactly these are given back.
    std::vector<QString> m_subscribed;
    // Replies and messages hold it weakly: once the proxy is gone they find it expired and are dropped.
    std::shared_ptr<ObjectApiAdapter*> m_guard;
};

} // namespace tav::meta::client
