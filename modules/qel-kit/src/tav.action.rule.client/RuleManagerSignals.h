#pragma once

#include "tav.action.rule.client/Rule.h"

#include <QObject>

namespace tav::action::rule::core {

// Every change of a rule manager's local list; "about to" signals come before the change is applied.
// Argument types are written in full: queued connections find them by these names.
class RuleManagerSignals : public QObject
{
    Q_OBJECT

public:
    explicit RuleManagerSignals(QObject* parent = nullptr);

signals:
    void rulesUpdated(tav::action::rule::core::Rules rules);
    void ruleAdded(tav::action::rule::core::Rule rule);
    void ruleAboutToRemove(tav::action::rule::core::RuleIdentifier ruleToDelete);
    void ruleRemoved(tav::action::rule::core::RuleIdentifier ruleToDelete);
    void ruleAboutToUpdate(tav::action::rule::core::RuleToUpdate ruleToUpdate);
    void ruleUpdated(tav::action::rule::core::RuleToUpdate ruleToUpdate);
    void runTest(tav::action::rule::core::Rule rule);
};

} // namespace tav::action::rule::core
