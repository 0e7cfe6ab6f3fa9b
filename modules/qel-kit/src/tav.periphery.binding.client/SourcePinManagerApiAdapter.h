#pragma once

#include "tav.periphery.binding.client/SourcePinManager.h"

#include <QJsonObject>

#include <gsl/gsl>

#include <memory>
#include <string>

namespace zef::rest {
class Client;
} // namespace zef::rest

namespace tav::periphery::binding::client {

// A local copy of the platform's source-pin bindings, changed only by the platform's successful answers
// and then with the values this client sent, not the reply. Bindings are found by name, the first one
// that matches. Lives on the thread of its client's connection.
class SourcePinManagerApiAdapter : public core::SourcePinManager
{
public:
    explicit SourcePinManagerApiAdapter(gsl::not_null<zef::rest::Client*> client);
    ~SourcePinManagerApiAdapter() override;
    SourcePinManagerApiAdapter(const SourcePinManagerApiAdapter&) = delete;
    SourcePinManagerApiAdapter& operator=(const SourcePinManagerApiAdapter&) = delete;

    // Asks for the list; the reply replaces the local one.
    void loadObjects() const;

    void add(const core::SourcePin& sourcePin) override;
    void remove(const core::SourcePinIdentifier& sourcePin) override;
    void update(const core::SourcePinToUpdate& sourcePin) override;
    // Asks for the list again and gives the one held now.
    core::SourcePins sourcePins() const override;
    core::SourcePinManagerSignals* sourcePinManagerSignals() const override;

    core::SourcePins::iterator findSourcePin(const std::string& name);

private:
    void handleFindAll(const QJsonObject& reply) const;
    void handleAdd(const core::SourcePin& sourcePin);
    void handleRemove(const core::SourcePinIdentifier& sourcePin);
    void handleUpdate(const core::SourcePinToUpdate& sourcePin);

    // Wraps a handler so that it runs only while this manager lives.
    template <class Handler>
    auto guarded(Handler handler) const;

    gsl::not_null<zef::rest::Client*> m_client;
    std::unique_ptr<core::SourcePinManagerSignals> m_signals;
    mutable core::SourcePins m_sourcePins;
    std::shared_ptr<SourcePinManagerApiAdapter*> m_guard;
};

} // namespace tav::periphery::binding::client
