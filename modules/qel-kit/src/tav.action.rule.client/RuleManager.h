#pragma once

#include "tav.action.rule.client/Rule.h"
#include "tav.action.rule.client/RuleManagerSignals.h"

#include <vector>

namespace tav::action::rule::core {

// The platform's rules as the rest of the system sees them.
class RuleManager
{
public:
    virtual ~RuleManager() = default;

    virtual void add(const Rule& rule) = 0;
    virtual void remove(const RuleIdentifier& rule) = 0;
    virtual void update(const RuleToUpdate& rule) = 0;
    virtual std::vector<Rule> rules() const = 0;
    virtual void test(const RuleIdentifier& rule) = 0;
    virtual RuleManagerSignals* ruleManagerSignals() const = 0;
};

} // namespace tav::action::rule::core
