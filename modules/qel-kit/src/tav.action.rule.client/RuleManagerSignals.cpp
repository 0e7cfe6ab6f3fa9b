/*
 * Builds the signal emitter; a parent, when given, owns it.
 */
#include "tav.action.rule.client/RuleManagerSignals.h"

namespace tav::action::rule::core {

RuleManagerSignals::RuleManagerSignals(QObject* parent)
    : QObject(parent)
{
}

} // namespace tav::action::rule::core
