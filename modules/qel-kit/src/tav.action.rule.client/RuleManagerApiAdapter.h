#pragma once

#include "tav.action.rule.client/RuleManager.h"

#include <QJsonObject>

#include <gsl/gsl>

#include <memory>
#include <string>
#include <vector>

namespace zef::rest {
class Client;
} // namespace zef::rest

namespace tav::action::rule::client {

// A local copy of the platform's rules, changed only by the platform's successful answers and then
// with the values this client sent, not the reply. Rules are found by name, the first one that
// matches. Lives on the thread of its client's connection.
class RuleManagerApiAdapter : public core::RuleManager
{
public:
    // Registers the record types under their full names, so that the signals may be queued.
    explicit RuleManagerApiAdapter(gsl::not_null<zef::rest::Client*> client);
    ~RuleManagerApiAdapter() override;
    RuleManagerApiAdapter(const RuleManagerApiAdapter&) = delete;
    RuleManagerApiAdapter& operator=(const RuleManagerApiAdapter&) = delete;

    // Asks for the list; the reply replaces the local one.
    void loadObjects() const;

    void add(const core::Rule& rule) override;
    void remove(const core::RuleIdentifier& rule) override;
    void update(const core::RuleToUpdate& rule) override;
    // Asks for the list again and gives the one held now.
    std::vector<core::Rule> rules() const override;
    // Announces runTest once the platform accepted it, for a rule of the local list only.
    void test(const core::RuleIdentifier& rule) override;
    core::RuleManagerSignals* ruleManagerSignals() const override;

    std::vector<core::Rule>::iterator findRule(const std::string& name);

private:
    void handleFindAll(const QJsonObject& reply) const;
    void handleAdd(const core::Rule& rule);
    void handleRemove(const core::RuleIdentifier& rule);
    void handleUpdate(const core::RuleToUpdate& rule);
    void handleTest(const core::RuleIdentifier& rule);

    // Wraps a handler so that it runs only while this manager lives.
    template <class Handler>
    auto guarded(Handler handler) const;

    gsl::not_null<zef::rest::Client*> m_client;
    std::unique_ptr<core::RuleManagerSignals> m_signals;
    mutable std::vector<core::Rule> m_rules;
    std::shared_ptr<RuleManagerApiAdapter*> m_guard;
};

} // namespace tav::action::rule::client
