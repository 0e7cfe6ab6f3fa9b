/*
 * Keeps a list of rules in step with the platform over REST. Each operation sends its request and
 * returns at once; the list changes and the signals go out later, in the handler of a successful
 * answer. The handlers for single rules work on a copy of the argument made when the request was
 * sent, and only the one for the whole list reads the reply.
 */
#include "tav.action.rule.client/RuleManagerApiAdapter.h"

#include "tav.action.rule.client/RuleVsJson.h"

#include "rest/Client.h"

#include "json/JsonConverter.h"
#include "log/Logger.h"
#include "qttypes/ExceptionText.h"

#include <QMetaType>

#include <algorithm>
#include <exception>
#include <utility>

namespace tav::action::rule::client {

using appkit::logger::SeverityLevel;
using core::Rule;
using core::RuleIdentifier;
using core::Rules;
using core::RuleToUpdate;

namespace rule_manager_api_adapter {

// A failed request changes nothing; the connection reports it.
const auto ignoreError = [](int) {};

} // namespace rule_manager_api_adapter

// The lambda holds a weak pointer to m_guard, which expires with the adapter, so a late reply
// finds nothing to lock and is dropped. The lock keeps only the stored pointer alive, not the
// adapter, so replies and destruction have to happen on the same thread. The return type is
// deduced, which is why this definition must stay above its first use.
template <class Handler>
auto RuleManagerApiAdapter::guarded(Handler handler) const
{
    return [guard = std::weak_ptr<RuleManagerApiAdapter*>(m_guard), handler = std::move(handler)](
               const QJsonObject& reply) {
        if (const auto self = guard.lock()) {
            handler(**self, reply);
        }
    };
}

RuleManagerApiAdapter::RuleManagerApiAdapter(gsl::not_null<zef::rest::Client*> client)
    : m_client(client)
    , m_signals(std::make_unique<core::RuleManagerSignals>())
    , m_guard(std::make_shared<RuleManagerApiAdapter*>(this))
{
    qRegisterMetaType<Rules>("tav::action::rule::core::Rules");
    qRegisterMetaType<Rule>("tav::action::rule::core::Rule");
    qRegisterMetaType<RuleIdentifier>("tav::action::rule::core::RuleIdentifier");
    qRegisterMetaType<RuleToUpdate>("tav::action::rule::core::RuleToUpdate");
}

// Members go in reverse order of declaration, so m_guard goes first and expires before the list
// and the signals are destroyed.
RuleManagerApiAdapter::~RuleManagerApiAdapter() = default;

void RuleManagerApiAdapter::loadObjects() const
{
    m_client->get(QStringLiteral("rule/find_all"),
        guarded([](RuleManagerApiAdapter& self, const QJsonObject& reply) { self.handleFindAll(reply); }));
}

void RuleManagerApiAdapter::add(const Rule& rule)
{
    // The handler owns its copy of the rule, so the caller may change or destroy its own before
    // the answer arrives.
    m_client->post(QStringLiteral("rule/add"), json::toJson(rule).toObject(),
        guarded([rule](RuleManagerApiAdapter& self, const QJsonObject&) { self.handleAdd(rule); }),
        rule_manager_api_adapter::ignoreError);
}

void RuleManagerApiAdapter::remove(const RuleIdentifier& rule)
{
    m_client->post(QStringLiteral("rule/delete"), json::toJson(rule).toObject(),
        guarded([rule](RuleManagerApiAdapter& self, const QJsonObject&) { self.handleRemove(rule); }),
        rule_manager_api_adapter::ignoreError);
}

void RuleManagerApiAdapter::update(const RuleToUpdate& rule)
{
    m_client->put(QStringLiteral("rule/update"), json::toJson(rule).toObject(),
        guarded([rule](RuleManagerApiAdapter& self, const QJsonObject&) { self.handleUpdate(rule); }),
        rule_manager_api_adapter::ignoreError);
}

std::vector<Rule> RuleManagerApiAdapter::rules() const
{
    // The reply comes only after this function has returned, so a first call on a new adapter
    // gives an empty list, and a call after the reply gives the loaded one.
    loadObjects();
    return m_rules;
}

void RuleManagerApiAdapter::test(const RuleIdentifier& rule)
{
    m_client->post(QStringLiteral("rule/test"), json::toJson(rule).toObject(),
        guarded([rule](RuleManagerApiAdapter& self, const QJsonObject&) { self.handleTest(rule); }),
        rule_manager_api_adapter::ignoreError);
}

core::RuleManagerSignals* RuleManagerApiAdapter::ruleManagerSignals() const
{
    return m_signals.get();
}

std::vector<Rule>::iterator RuleManagerApiAdapter::findRule(const std::string& name)
{
    return std::find_if(m_rules.begin(), m_rules.end(), [&name](const Rule& rule) { return rule.name == name; });
}

void RuleManagerApiAdapter::handleFindAll(const QJsonObject& reply) const
{
    try {
        // The whole reply is converted before m_rules is touched, so a reply with one bad rule
        // throws here and leaves the old list as it was.
        Rules listed = FromJsonConverter<Rules>::get(reply);
        m_rules = std::move(listed.rules);
        const Rules announced{m_rules};
        // The signal is sent inside the try block: an exception from a directly connected receiver
        // is logged below too, by which time the list has already been replaced.
        emit m_signals->rulesUpdated(announced);
    } catch (const std::exception& e) {
        APPKIT_LOG(SeverityLevel::ERROR) << "Can't cast rules from json: " << exception::logText(e);
    }
}

void RuleManagerApiAdapter::handleAdd(const Rule& rule)
{
    m_rules.push_back(rule);
    emit m_signals->ruleAdded(rule);
}

void RuleManagerApiAdapter::handleRemove(const RuleIdentifier& rule)
{
    emit m_signals->ruleAboutToRemove(rule);
    // Looked up only after the signal, because a receiver that changes the list could invalidate
    // an iterator taken earlier. With a, b, a held, removing "a" leaves b, a.
    const auto found = findRule(rule.name);
    if (found != m_rules.end()) {
        m_rules.erase(found);
    }
    emit m_signals->ruleRemoved(rule);
}

void RuleManagerApiAdapter::handleUpdate(const RuleToUpdate& rule)
{
    emit m_signals->ruleAboutToUpdate(rule);
    const auto found = findRule(rule.oldName);
    if (found != m_rules.end()) {
        *found = rule.newRule;
    }
    // Sent even when oldName was not in the list; in that case newRule is not added.
    emit m_signals->ruleUpdated(rule);
}

void RuleManagerApiAdapter::handleTest(const RuleIdentifier& rule)
{
    const auto found = findRule(rule.name);
    if (found != m_rules.end()) {
        const Rule tested = *found;
        emit m_signals->runTest(tested);
    }
}

} // namespace tav::action::rule::client
