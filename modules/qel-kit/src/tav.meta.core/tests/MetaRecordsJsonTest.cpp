/*
 * Pins down the JSON form of the meta records: parameters, signatures, schemas, arguments,
 * messages, calls and object data. Two tables drive it: one pairs records with texts to be written
 * exactly or read leniently, the other pairs bad texts with the expected failure kind, key path
 * and sometimes message. Rows are reduced to a common case type and run by a shared helper, so
 * adding a case means adding a row. A last test sends a full object through writer and reader with
 * several property values at once.
 */
#include "tav.meta.core/ArgumentVsJson.h"
#include "tav.meta.core/MessageVsJson.h"
#include "tav.meta.core/MethodCallVsJson.h"
#include "tav.meta.core/ObjectDataVsJson.h"
#include "tav.meta.core/ObjectPropertyVsJson.h"
#include "tav.meta.core/TypeSchemaVsJson.h"

#include "testsupport/RecordCases.h"

#include "json/JsonConverter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace meta_records_json_test {

using namespace tav::meta::core;
using jsoncases::Failure;
using jsoncases::golden;
using jsoncases::malformed;
using jsoncases::MalformedCase;
using jsoncases::readsAs;
using jsoncases::RecordCase;

// One sample with both shapes of parameter list: "switch" takes two parameters and "reset" takes
// none. Its text is spelled out in lampSchemaKeys and again in the ObjectDataIsOneFlatObject row,
// so a change here has to be made in both.
TypeSchema lampSchema()
{
    TypeSchema schema;
    schema.type = "Lamp";
    schema.methods = {Method{{"switch", {{"on"}, {"delay"}}}}, Method{{"reset", {}}}};
    schema.signalList = {Signal{{"changed", {{"state"}}}}};
    schema.properties = {{"brightness"}, {"colour"}};
    return schema;
}

// The keys stand in alphabetical order, as QJsonObject keeps them. The enclosing braces are left
// out and added by the FullSchema row. The object data row can't reuse this piece, because there
// "name" and "property_values" fall between the schema's own keys.
constexpr const char* lampSchemaKeys =
    R"("methods":[{"name":"switch","params":[{"name":"on"},{"name":"delay"}]},{"name":"reset","params":[]}],)"
    R"("properties":[{"name":"brightness"},{"name":"colour"}],)"
    R"("signals":[{"name":"changed","params":[{"name":"state"}]}],"type":"Lamp")";

// Only the values vary between callers; the id, name and schema are fixed, so a test can compare
// them with literals. The values needn't match the properties the schema lists.
ObjectData lamp(std::unordered_map<std::string, std::string> values)
{
    return ObjectData{"lamp-1", "Hall lamp", lampSchema(), std::move(values)};
}

// Holds no state, since a row carries both the record and its text; it exists to give this table a
// suite of its own.
class MetaRecordJson : public ::testing::TestWithParam<RecordCase>
{
};

// The body names no record type: rows for Parameter, Message, ObjectsData and the rest arrive as
// RecordCase, which lets one test serve the whole table.
TEST_P(MetaRecordJson, WritesAndReadsTheExactForm)
{
    jsoncases::runRecordCase(GetParam());
}

// A golden row gives the record first and its exact text after it; a readsAs row gives a text that
// differs from the written form, then the record it reads as. For example {"name":12} reads as
// Parameter "12", though a name is written in quotes. An Argument keeps null and "" apart: null is
// no value, "" is an empty one. In FirstPropertyValueWins "mode" comes as "on" and then "off", and
// "on" stays, while the number 3 becomes "3". The flat object row holds one property value, which
// keeps its text independent of the map's iteration order.
INSTANTIATE_TEST_SUITE_P(
    Records, MetaRecordJson,
    ::testing::Values(
        golden("Parameter", Parameter{"on"}, R"({"name":"on"})"),
        readsAs("ParameterWithoutName", "{}", Parameter{}),
        readsAs("ParameterNameFromNumber", R"({"name":12})", Parameter{"12"}),
        golden("MethodWithParams", Method{{"switch", {{"on"}, {"delay"}}}},
               R"({"name":"switch","params":[{"name":"on"},{"name":"delay"}]})"),
        golden("SignalWithoutParams", Signal{{"changed", {}}}, R"({"name":"changed","params":[]})"),
        readsAs("SignatureParamsNull", R"({"name":"changed","params":null})", Signal{{"changed", {}}}),
        readsAs("SignatureNameFromBool", R"({"name":true})", Method{{"true", {}}}),
        golden("Property", Property{"brightness"}, R"({"name":"brightness"})"),
        readsAs("PropertyIgnoresUnknownKeys", R"({"name":"colour","writable":true})", Property{"colour"}),
        golden("EmptySchema", TypeSchema{"Lamp", {}, {}, {}},
               R"({"methods":[],"properties":[],"signals":[],"type":"Lamp"})"),
        readsAs("SchemaOfTypeOnly", R"({"type":"Lamp"})", TypeSchema{"Lamp", {}, {}, {}}),
        readsAs("SchemaListsNull", R"({"type":"Lamp","methods":null,"signals":null,"properties":null})",
                TypeSchema{"Lamp", {}, {}, {}}),
        golden("FullSchema", lampSchema(), std::string("{") + lampSchemaKeys + "}"),
        golden("ArgumentWithoutValue", Argument{"state", std::nullopt}, R"({"name":"state","value":null})"),
        golden("ArgumentWithEmptyValue", Argument{"state", ""}, R"({"name":"state","value":""})"),
        golden("ArgumentWithValue", Argument{"state", "on"}, R"({"name":"state","value":"on"})"),
        readsAs("ArgumentOfNothing", "{}", Argument{"", std::nullopt}),
        readsAs("ArgumentValueFromNumber", R"({"name":"n","value":5})", Argument{"n", "5"}),
        readsAs("ArgumentValueFromBool", R"({"name":"n","value":false})", Argument{"n", "false"}),
        readsAs("ArgumentNameNull", R"({"name":null,"value":"x"})", Argument{"", "x"}),
        golden("EmptyMessage", Message{}, R"({"args":[]})"),
        golden("Message", Message{{{"a", "1"}, {"b", std::nullopt}}},
               R"({"args":[{"name":"a","value":"1"},{"name":"b","value":null}]})"),
        readsAs("MessageOfNothing", "{}", Message{}),
        readsAs("MessageArgsNull", R"({"args":null})", Message{}),
        golden("MethodCall", MethodCall{"lamp-1", "switch", {{"on", "true"}, {"delay", std::nullopt}}},
               R"({"arguments":[{"name":"on","value":"true"},{"name":"delay","value":null}],)"
               R"("method":"switch","object":"lamp-1"})"),
        golden("EmptyMethodCall", MethodCall{}, R"({"arguments":[],"method":"","object":""})"),
        readsAs("MethodCallOfNothing", "{}", MethodCall{}),
        golden("ObjectProperty", ObjectProperty{"lamp-1", "brightness"},
               R"({"object":"lamp-1","property":"brightness"})"),
        readsAs("ObjectPropertyOfNulls", R"({"object":null,"property":null})", ObjectProperty{}),
        golden("ObjectPropertyValue", ObjectPropertyValue{"lamp-1", "brightness", "70"},
               R"({"object":"lamp-1","property":"brightness","value":"70"})"),
        readsAs("PropertyValueFromNumber", R"({"object":"o","property":"p","value":5})",
                ObjectPropertyValue{"o", "p", "5"}),
        readsAs("PropertyValueFromBool", R"({"object":"o","property":"p","value":true})",
                ObjectPropertyValue{"o", "p", "true"}),
        readsAs("PropertyValueOfNothing", "{}", ObjectPropertyValue{}),
        golden("ObjectDataIsOneFlatObject", lamp({{"brightness", "70"}}),
               R"({"id":"lamp-1",)"
                   R"("methods":[{"name":"switch","params":[{"name":"on"},{"name":"delay"}]},{"name":"reset","params":[]}],)"
                   R"("name":"Hall lamp","properties":[{"name":"brightness"},{"name":"colour"}],)"
                   R"("property_values":[{"first":"brightness","second":"70"}],)"
                   R"("signals":[{"name":"changed","params":[{"name":"state"}]}],"type":"Lamp"})"),
        golden("ObjectDataWithoutValues", ObjectData{"", "", TypeSchema{"T", {}, {}, {}}, {}},
               R"({"id":"","methods":[],"name":"","properties":[],"property_values":[],"signals":[],"type":"T"})"),
        readsAs("ObjectDataOfTypeOnly", R"({"type":"T"})", ObjectData{"", "", TypeSchema{"T", {}, {}, {}}, {}}),
        readsAs("FirstPropertyValueWins",
                R"({"type":"T","property_values":[{"first":"mode","second":"on"},{"first":"mode","second":"off"},)"
                R"({"first":"level","second":3}]})",
                ObjectData{"", "", TypeSchema{"T", {}, {}, {}}, {{"mode", "on"}, {"level", "3"}}}),
        golden("NoObjects", ObjectsData{}, R"({"periphery_units":[]})"),
        golden("OneObject", ObjectsData{{ObjectData{"a", "A", TypeSchema{"T", {}, {}, {}}, {}}}},
               R"({"periphery_units":[{"id":"a","methods":[],"name":"A","properties":[],"property_values":[],)"
               R"("signals":[],"type":"T"}]})")),
    jsoncases::rowName<RecordCase>);

// Separate from MetaRecordJson because a parameterised fixture has a single parameter type, and
// these rows expect a failure instead of a record.
class MetaRecordMalformed : public ::testing::TestWithParam<MalformedCase>
{
};

// A row checks where reading failed as well as why, so a converter that drops a key or an index
// from the path fails here even if it still rejects the input.
TEST_P(MetaRecordMalformed, FailsWithTypeAndKeyPath)
{
    jsoncases::runMalformedCase(GetParam());
}

// The template argument names the record to read, as the text alone can't tell it. Indexes in a
// path count from 0: in [{"name":"a"},7] the number is at "args > 1". A failure at the root has no
// path, hence std::nullopt. An absent "type" is MissingNode, while a null one is UnexpectedType.
// Unlike the schema lists, "periphery_units" has no default when null or absent. A number as an
// entry of "property_values" is reported as a missing "first", not as a wrong type, and "second"
// can't be null, though an Argument's value can.
INSTANTIATE_TEST_SUITE_P(
    Inputs, MetaRecordMalformed,
    ::testing::Values(
        malformed<Message>("MessageArgsObject", R"({"args":{}})", Failure::UnexpectedType, "args",
                           "Expected QJsonValue::Array, got QJsonValue::Object"),
        malformed<Message>("MessageNotObject", "[]", Failure::UnexpectedType, std::nullopt,
                           "Expected QJsonValue::Object, got QJsonValue::Array"),
        malformed<Message>("MessageArgNotObject", R"({"args":[{"name":"a"},7]})", Failure::UnexpectedType, "args > 1",
                           "Expected QJsonValue::Object, got QJsonValue::Double"),
        malformed<TypeSchema>("SchemaOfNothing", "{}", Failure::MissingNode, "type"),
        malformed<TypeSchema>("SchemaTypeNull", R"({"type":null})", Failure::UnexpectedType, "type",
                              "Expected QJsonValue::Bool|QJsonValue::Double|QJsonValue::String, got QJsonValue::Null"),
        malformed<TypeSchema>("SchemaMethodsObject", R"({"type":"T","methods":{}})", Failure::UnexpectedType,
                              "methods"),
        malformed<TypeSchema>("SignalWithoutName", R"({"type":"T","signals":[{"name":"a"},{"params":[]}]})",
                              Failure::MissingNode, "signals > 1 > name"),
        malformed<TypeSchema>("SignalParamNotObject", R"({"type":"T","signals":[{"name":"a","params":[{},"p"]}]})",
                              Failure::UnexpectedType, "signals > 0 > params > 1"),
        malformed<TypeSchema>("PropertyNameArray", R"({"type":"T","properties":[{"name":[]}]})",
                              Failure::UnexpectedType, "properties > 0 > name"),
        malformed<Method>("MethodWithoutName", R"({"params":[]})", Failure::MissingNode, "name"),
        malformed<Parameter>("ParameterNameObject", R"({"name":{}})", Failure::UnexpectedType, "name"),
        malformed<Argument>("ArgumentValueArray", R"({"name":"a","value":["x"]})", Failure::UnexpectedType, "value"),
        malformed<Argument>("ArgumentNotObject", R"("a")", Failure::UnexpectedType, std::nullopt),
        malformed<MethodCall>("CallArgumentNameArray", R"({"arguments":[{},{"name":[]}]})", Failure::UnexpectedType,
                              "arguments > 1 > name"),
        malformed<MethodCall>("CallObjectObject", R"({"object":{}})", Failure::UnexpectedType, "object"),
        malformed<ObjectProperty>("PropertyNameObject", R"({"object":"o","property":{}})", Failure::UnexpectedType,
                                  "property"),
        malformed<ObjectPropertyValue>("ValueArray", R"({"value":[]})", Failure::UnexpectedType, "value"),
        malformed<ObjectsData>("ObjectsOfNothing", "{}", Failure::MissingNode, "periphery_units"),
        malformed<ObjectsData>("ObjectsNull", R"({"periphery_units":null})", Failure::UnexpectedType,
                               "periphery_units"),
        malformed<ObjectsData>("DeepParameterName",
                               R"({"periphery_units":[{"type":"T","methods":[{"name":"m","params":[{"name":[]}]}]}]})",
                               Failure::UnexpectedType, "periphery_units > 0 > methods > 0 > params > 0 > name"),
        malformed<ObjectsData>("ObjectWithoutType",
                               R"({"periphery_units":[{"type":"T"},{"id":"b","name":"B"}]})", Failure::MissingNode,
                               "periphery_units > 1 > type"),
        malformed<ObjectData>("ObjectDataNotObject", "5", Failure::UnexpectedType, std::nullopt,
                              "Expected QJsonValue::Object, got QJsonValue::Double"),
        malformed<ObjectData>("ObjectIdArray", R"({"type":"T","id":[]})", Failure::UnexpectedType, "id"),
        malformed<ObjectData>("PropertyValuesObject", R"({"type":"T","property_values":{}})", Failure::UnexpectedType,
                              "property_values"),
        malformed<ObjectData>("PropertyValueWithoutSecond",
                              R"({"type":"T","property_values":[{"first":"a","second":"1"},{"first":"b"}]})",
                              Failure::MissingNode, "property_values > 1 > second"),
        malformed<ObjectData>("PropertyValueNotObject", R"({"type":"T","property_values":[3]})", Failure::MissingNode,
                              "property_values > 0 > first"),
        malformed<ObjectData>("PropertyValueSecondNull",
                              R"({"type":"T","property_values":[{"first":"a","second":null}]})",
                              Failure::UnexpectedType, "property_values > 0 > second")),
    jsoncases::rowName<MalformedCase>);

// Compares records and not texts, so the iteration order of the unordered property map has no
// effect.
TEST(ObjectDataJson, KeepsEverythingThroughARoundTrip)
{
    // The empty "colour" must come back as an entry with empty text, not vanish; "mode" and "name"
    // aren't in the schema and must survive all the same.
    const ObjectData data = lamp({{"brightness", "70"}, {"colour", ""}, {"mode", "night"}, {"name", "x"}});
    const QJsonValue written = json::toJson(data);
    const ObjectData back = FromJsonConverter<ObjectData>::get(written);
    // The fields are compared one by one before the whole record, so a failure names the field
    // that was lost.
    EXPECT_EQ(back.id, "lamp-1");
    EXPECT_EQ(back.name, "Hall lamp");
    EXPECT_EQ(back.type, lampSchema());
    EXPECT_EQ(back.propertyValues, data.propertyValues);
    // A property called "name" stays a property value, beside the object's own name.
    EXPECT_EQ(written.toObject().value("property_values").toArray().size(), 4);
    EXPECT_EQ(back, data);
}

} // namespace meta_records_json_test
