#pragma once

#include "tav.action.rule.client/Action.h"
#include "tav.action.rule.client/Condition.h"

#include <QMetaType>

#include <optional>
#include <string>
#include <vector>

namespace tav::action::rule::core {

// The duration's unit belongs to the platform: passed through, never interpreted.
struct Activation
{
    long long duration = 0;
    std::vector<Action> finishActions;
};

struct Rule
{
    std::string name;
    std::optional<Activation> activation;
    std::vector<Condition> conditions;
    std::vector<Action> actions;
};

struct Rules
{
    std::vector<Rule> rules;
};

// The rule meant by a request, by name.
struct RuleIdentifier
{
    std::string name;
};

// A rule known as oldName replaced by newRule, whose name may differ.
struct RuleToUpdate
{
    std::string oldName;
    Rule newRule;
};

bool operator==(const Activation& a, const Activation& b);
bool operator!=(const Activation& a, const Activation& b);
bool operator==(const Rule& a, const Rule& b);
bool operator!=(const Rule& a, const Rule& b);
bool operator==(const Rules& a, const Rules& b);
bool operator!=(const Rules& a, const Rules& b);
bool operator==(const RuleIdentifier& a, const RuleIdentifier& b);
bool operator!=(const RuleIdentifier& a, const RuleIdentifier& b);
bool operator==(const RuleToUpdate& a, const RuleToUpdate& b);
bool operator!=(const RuleToUpdate& a, const RuleToUpdate& b);

} // namespace tav::action::rule::core

Q_DECLARE_METATYPE(tav::action::rule::core::Rules)
Q_DECLARE_METATYPE(tav::action::rule::core::Rule)
Q_DECLARE_METATYPE(tav::action::rule::core::RuleIdentifier)
Q_DECLARE_METATYPE(tav::action::rule::core::RuleToUpdate)
