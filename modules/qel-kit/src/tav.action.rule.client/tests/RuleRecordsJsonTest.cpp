/*
 * Checks the JSON form of the rule records, from the whole rule list down to one event parameter,
 * in both directions. Sample records and their hand-written JSON texts sit at the top and are
 * reused inside larger rows, so one sample serves several nesting levels. Two value-parameterized
 * suites take their rows from tables: the first pairs records with JSON text, the second pairs bad
 * input with the expected failure kind, key path and sometimes detail text. The tests hold no
 * logic of their own and hand each row to a shared runner.
 */
#include "tav.action.rule.client/ActionVsJson.h"
#include "tav.action.rule.client/ConditionVsJson.h"
#include "tav.action.rule.client/RuleVsJson.h"

#include "testsupport/RecordCases.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace rule_records_json_test {

using namespace tav::action::rule::core;
using tav::meta::core::Message;
using jsoncases::Failure;
using jsoncases::golden;
using jsoncases::malformed;
using jsoncases::MalformedCase;
using jsoncases::readsAs;
using jsoncases::RecordCase;
using jsoncases::writesAs;

// Carries one argument with a value and one without, so that both forms of an argument pass
// through each record that embeds this action. The missing value of "delay" appears in the JSON as
// an explicit null, not as a left-out key.
const Action switchOn{"lamp-1", "switch", Message{{{"on", "true"}, {"delay", std::nullopt}}}};
// Keys stand in alphabetical order, message before method before object, because QJsonObject keeps
// its keys sorted; the member order of the struct does not matter. The two literals join into one
// text without any whitespace between tokens.
constexpr const char* switchOnJson =
    R"({"message":{"args":[{"name":"on","value":"true"},{"name":"delay","value":null}]},)"
    R"("method":"switch","object":"lamp-1"})";

// Fills every member of a rule, and its text twin is nightRuleJson. The rows for a rule list, a
// single rule and a rule update all build on this pair, so a change here needs the same change in
// that text.
Rule nightRule()
{
    Rule rule;
    rule.name = "night";
    // The number 600 becomes the string "600" in JSON. The finish action has no message, and its
    // JSON then has no "message" key at all.
    rule.activation = Activation{600, {Action{"lamp-1", "off", std::nullopt}}};
    // The two events cover both forms of the parameter list: the first has entries, with a
    // positive and a negative expression and one absent value, while the second has none and so
    // loses its "params" key.
    rule.conditions = {Condition{Event{"door-1", "opened", {{"zone", "3", 1}, {"level", std::nullopt, -2}}}},
                       Condition{Event{"clock", "tick", {}}}};
    // One action with a message and one without, in this order; the JSON array keeps the order of
    // the vector.
    rule.actions = {switchOn, Action{"siren", "beep", std::nullopt}};
    return rule;
}

// Within each object the keys are sorted, so "actions" comes first and "name" last although the
// code above sets the name first, and "expression" precedes "name" and "value" in a parameter.
// Array elements are not sorted. The text has no enclosing list or trailing comma, which lets rows
// splice it into a longer text by concatenation.
constexpr const char* nightRuleJson =
    R"({"actions":[)"
    R"({"message":{"args":[{"name":"on","value":"true"},{"name":"delay","value":null}]},"method":"switch","object":"lamp-1"},)"
    R"({"method":"beep","object":"siren"}],)"
    R"("activation":{"duration":"600","finish_actions":[{"method":"off","object":"lamp-1"}]},)"
    R"("conditions":[)"
    R"({"event":{"object":"door-1","params":[{"expression":1,"name":"zone","value":"3"},)"
    R"({"expression":-2,"name":"level","value":null}],"signal":"opened"}},)"
    R"({"event":{"object":"clock","signal":"tick"}}],)"
    R"("name":"night"})";

// A default rule still writes all four keys: an absent activation becomes null, and empty lists
// become []. This differs from an event, which drops an empty "params", and from an action, which
// drops an absent "message".
constexpr const char* emptyRuleJson = R"({"actions":[],"activation":null,"conditions":[],"name":""})";

// One parameter type covers rows of different record types, such as Rules, Activation and Event,
// so a single suite can run them all. The malformed rows have another parameter type and therefore
// need their own fixture.
class RuleRecordJson : public ::testing::TestWithParam<RecordCase>
{
};

TEST_P(RuleRecordJson, WritesAndReadsTheExactForm)
{
    jsoncases::runRecordCase(GetParam());
}

// Rows with golden give value then text; readsAs gives text then value, for input that differs
// from what would be written. For Rules and Rule, a missing key and a null both give the default.
// Numbers and booleans are accepted as text, so 42 reads as "42". Fractions in "expression" are
// cut toward zero: 2.9 gives 2 and -2.9 gives -2. A null "message" reads as a present but empty
// message, whereas a missing one stays absent. Row names must be unique within the suite, as
// GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(
    Records, RuleRecordJson,
    ::testing::Values(
        golden("NoRules", Rules{}, R"({"rules":[]})"),
        readsAs("RulesOfNothing", "{}", Rules{}),
        readsAs("RulesNull", R"({"rules":null})", Rules{}),
        golden("Rules", Rules{{nightRule(), Rule{}}},
               std::string(R"({"rules":[)") + nightRuleJson + "," + emptyRuleJson + "]}"),
        golden("EmptyRuleWrittenWithAllKeys", Rule{}, emptyRuleJson),
        readsAs("RuleOfNothing", "{}", Rule{}),
        readsAs("RuleOfNulls", R"({"name":null,"activation":null,"conditions":null,"actions":null})", Rule{}),
        readsAs("RuleIgnoresUnknownKeys", R"({"name":"r","priority":3,"enabled":true})", Rule{"r", {}, {}, {}}),
        golden("FullRule", nightRule(), nightRuleJson),
        golden("RuleIdentifier", RuleIdentifier{"night"}, R"({"name":"night"})"),
        readsAs("RuleIdentifierOfNothing", "{}", RuleIdentifier{}),
        readsAs("RuleIdentifierFromNumber", R"({"name":42})", RuleIdentifier{"42"}),
        golden("DefaultRuleToUpdate", RuleToUpdate{}, std::string(R"({"new_rule":)") + emptyRuleJson + R"(,"old_name":""})"),
        golden("RuleToUpdate", RuleToUpdate{"day", nightRule()},
               std::string(R"({"new_rule":)") + nightRuleJson + R"(,"old_name":"day"})"),
        readsAs("RuleToUpdateOfNothing", "{}", RuleToUpdate{}),
        readsAs("RuleToUpdateNewRuleNull", R"({"old_name":"a","new_rule":null})", RuleToUpdate{"a", Rule{}}),
        golden("NegativeDuration", Activation{-7, {}}, R"({"duration":"-7","finish_actions":[]})"),
        golden("LargestDuration", Activation{9223372036854775807LL, {}},
               R"({"duration":"9223372036854775807","finish_actions":[]})"),
        golden("ActivationWithFinishActions", Activation{30, {switchOn}},
               std::string(R"({"duration":"30","finish_actions":[)") + switchOnJson + "]}"),
        golden("ConditionOfDefaultEvent", Condition{}, R"({"event":{"object":"","signal":""}})"),
        readsAs("ConditionEventNull", R"({"event":null})", Condition{}),
        readsAs("ConditionOfNothing", "{}", Condition{}),
        golden("EventWithoutParamsLeavesThemOut", Event{"door-1", "opened", {}}, R"({"object":"door-1","signal":"opened"})"),
        golden("EventWithParams", Event{"door-1", "opened", {{"zone", "", 0}}},
               R"({"object":"door-1","params":[{"expression":0,"name":"zone","value":""}],"signal":"opened"})"),
        readsAs("EventEmptyParams", R"({"object":"o","signal":"s","params":[]})", Event{"o", "s", {}}),
        readsAs("EventTextsFromNumberAndBool", R"({"object":5,"signal":true})", Event{"5", "true", {}}),
        golden("ExpressionParamWithoutValue", ExpressionParam{"zone", std::nullopt, 0},
               R"({"expression":0,"name":"zone","value":null})"),
        golden("ExpressionParamWithEmptyValue", ExpressionParam{"zone", "", -3},
               R"({"expression":-3,"name":"zone","value":""})"),
        readsAs("ExpressionParamOfNameOnly", R"({"name":"zone"})", ExpressionParam{"zone", std::nullopt, 0}),
        readsAs("ExpressionTruncatedUp", R"({"expression":2.9})", ExpressionParam{"", std::nullopt, 2}),
        readsAs("ExpressionTruncatedDown", R"({"expression":-2.9})", ExpressionParam{"", std::nullopt, -2}),
        readsAs("ExpressionNull", R"({"expression":null,"value":null})", ExpressionParam{}),
        readsAs("ExpressionValueFromNumber", R"({"value":2.5})", ExpressionParam{"", "2.5", 0}),
        golden("ActionWithoutMessage", Action{"siren", "beep", std::nullopt}, R"({"method":"beep","object":"siren"})"),
        golden("ActionWithEmptyMessage", Action{"siren", "beep", Message{}},
               R"({"message":{"args":[]},"method":"beep","object":"siren"})"),
        golden("ActionWithMessage", switchOn, switchOnJson),
        readsAs("ActionMessageNullIsAnEmptyMessage", R"({"object":"siren","method":"beep","message":null})",
                Action{"siren", "beep", Message{}}),
        writesAs("ActionMessageNullWrittenBack", Action{"siren", "beep", Message{}},
                 R"({"message":{"args":[]},"method":"beep","object":"siren"})"),
        readsAs("ActionMessageArgsNull", R"({"message":{"args":null}})", Action{"", "", Message{}}),
        readsAs("ActionOfNothing", "{}", Action{}),
        readsAs("ActionTextsFromNumberAndBool", R"({"object":1.5,"method":false})", Action{"1.5", "false", {}})),
    jsoncases::rowName<RecordCase>);

// Bad input has no record value from which a type could be deduced, so each row names its target
// type as the template argument of malformed.
class RuleRecordMalformed : public ::testing::TestWithParam<MalformedCase>
{
};

// The expected path joins object keys and zero-based array indexes with " > ", from the outermost
// key inward. A fault in the event object of the second condition is thus "conditions > 1 > event
// > object". When the top-level value itself has the wrong type there is no key to name, and the
// path is nullopt.
TEST_P(RuleRecordMalformed, FailsWithTypeAndKeyPath)
{
    jsoncases::runMalformedCase(GetParam());
}

// MissingNode means a required key is absent, UnexpectedType a wrong JSON kind, UnexpectedValue a
// right kind whose content does not fit. So duration 7 fails by type, but "7s", "1.5" and
// "9223372036854775808", one above the signed 64-bit maximum, fail by value; 2147483648 does so
// for the 32-bit expression. Null is not always the same as missing: "params" may be left out of
// an event but not be null. An activation may be null, yet {} fails because duration is required
// once the object exists.
INSTANTIATE_TEST_SUITE_P(
    Inputs, RuleRecordMalformed,
    ::testing::Values(
        malformed<Rules>("RulesNotObject", "[]", Failure::UnexpectedType, std::nullopt,
                         "Expected QJsonValue::Object, got QJsonValue::Array"),
        malformed<Rules>("RulesObject", R"({"rules":{}})", Failure::UnexpectedType, "rules"),
        malformed<Rules>("FirstRuleActivationWithoutDuration",
                         R"({"rules":[{"name":"a","activation":{"finish_actions":[]}}]})", Failure::MissingNode,
                         "rules > 0 > activation > duration"),
        malformed<Rule>("ActivationEmptyObject", R"({"activation":{}})", Failure::MissingNode, "activation > duration"),
        malformed<Rule>("ActivationNotObject", R"({"activation":"600"})", Failure::UnexpectedType, "activation"),
        malformed<Rule>("SecondConditionEventObjectArray",
                        R"({"conditions":[{"event":{"object":"a","signal":"s"}},{"event":{"object":[],"signal":"s"}}]})",
                        Failure::UnexpectedType, "conditions > 1 > event > object"),
        malformed<Rule>("ConditionsObject", R"({"conditions":{}})", Failure::UnexpectedType, "conditions"),
        malformed<Rule>("ActionsString", R"({"actions":"x"})", Failure::UnexpectedType, "actions"),
        malformed<Rule>("ActionArgumentNameArray", R"({"actions":[{"message":{"args":[{"name":[]}]}}]})",
                        Failure::UnexpectedType, "actions > 0 > message > args > 0 > name"),
        malformed<Rule>("FinishActionNotObject", R"({"activation":{"duration":"1","finish_actions":[{},3]}})",
                        Failure::UnexpectedType, "activation > finish_actions > 1"),
        malformed<Rule>("NameArray", R"({"name":["a"]})", Failure::UnexpectedType, "name",
                        "Expected QJsonValue::Bool|QJsonValue::Double|QJsonValue::String, got QJsonValue::Array"),
        malformed<Activation>("DurationNumber", R"({"duration":7,"finish_actions":[]})", Failure::UnexpectedType,
                              "duration", "Expected QJsonValue::String, got QJsonValue::Double"),
        malformed<Activation>("DurationNotDecimal", R"({"duration":"7s","finish_actions":[]})",
                              Failure::UnexpectedValue, "duration", "7s"),
        malformed<Activation>("DurationFraction", R"({"duration":"1.5","finish_actions":[]})",
                              Failure::UnexpectedValue, "duration"),
        malformed<Activation>("DurationBeyond64Bits", R"({"duration":"9223372036854775808","finish_actions":[]})",
                              Failure::UnexpectedValue, "duration"),
        malformed<Activation>("DurationNull", R"({"duration":null,"finish_actions":[]})", Failure::UnexpectedType,
                              "duration"),
        malformed<Activation>("WithoutFinishActions", R"({"duration":"1"})", Failure::MissingNode, "finish_actions"),
        malformed<Activation>("FinishActionsNull", R"({"duration":"1","finish_actions":null})",
                              Failure::UnexpectedType, "finish_actions"),
        malformed<RuleToUpdate>("NewRuleActivationWithoutDuration", R"({"new_rule":{"activation":{}}})",
                                Failure::MissingNode, "new_rule > activation > duration"),
        malformed<RuleToUpdate>("OldNameObject", R"({"old_name":{}})", Failure::UnexpectedType, "old_name"),
        malformed<RuleIdentifier>("IdentifierNotObject", R"("night")", Failure::UnexpectedType, std::nullopt),
        malformed<Condition>("EventNotObject", R"({"event":[]})", Failure::UnexpectedType, "event"),
        malformed<Event>("EventWithoutSignal", R"({"object":"o"})", Failure::MissingNode, "signal"),
        malformed<Event>("EventWithoutObject", R"({"signal":"s"})", Failure::MissingNode, "object"),
        malformed<Event>("EventObjectNull", R"({"object":null,"signal":"s"})", Failure::UnexpectedType, "object"),
        malformed<Event>("EventParamsNull", R"({"object":"o","signal":"s","params":null})", Failure::UnexpectedType,
                         "params", "Expected QJsonValue::Array, got QJsonValue::Null"),
        malformed<Event>("EventParamValueObject", R"({"object":"o","signal":"s","params":[{"value":{}}]})",
                         Failure::UnexpectedType, "params > 0 > value"),
        malformed<ExpressionParam>("ExpressionString", R"({"expression":"2"})", Failure::UnexpectedType, "expression"),
        malformed<ExpressionParam>("ExpressionBeyond32Bits", R"({"expression":2147483648})",
                                   Failure::UnexpectedValue, "expression"),
        malformed<ExpressionParam>("ValueArray", R"({"value":[]})", Failure::UnexpectedType, "value"),
        malformed<Action>("MessageArray", R"({"message":[]})", Failure::UnexpectedType, "message"),
        malformed<Action>("MessageArgsObject", R"({"message":{"args":{}}})", Failure::UnexpectedType,
                          "message > args"),
        malformed<Action>("ObjectArray", R"({"object":[]})", Failure::UnexpectedType, "object"),
        malformed<Action>("ActionNotObject", "null", Failure::UnexpectedType, std::nullopt)),
    jsoncases::rowName<MalformedCase>);

} // namespace rule_records_json_test
