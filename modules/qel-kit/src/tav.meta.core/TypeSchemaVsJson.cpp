/*
 * Converts a type schema and its parts to and from JSON. The schema's converters hand each list to
 * the shared JSON helpers, which convert the elements through the converters for Method, Signal
 * and Property; methods and signals in turn go through Signature, and its parameters through
 * Parameter. The name of a type and of a signature must be present, while lists and the names of
 * parameters and properties fall back to empty.
 */
#include "tav.meta.core/TypeSchemaVsJson.h"

#include "json/JsonConverter.h"

#include <QJsonObject>
#include <QString>

#include <string>
#include <vector>

using namespace tav::meta::core;

// Methods and signals share their signature's form.
namespace type_schema_json {

// Takes the base by reference, so a Method or a Signal can be passed directly. A field added to
// either of them would not be written until its own converter handles it.
QJsonObject signatureObject(const Signature& signature)
{
    return QJsonObject{
        {QStringLiteral("name"), json::toJson(signature.name)},
        {QStringLiteral("params"), json::toJson(signature.params)},
    };
}

} // namespace type_schema_json

QJsonValue ToJsonConverter<Parameter>::convert(const Parameter& parameter)
{
    return QJsonObject{{QStringLiteral("name"), json::toJson(parameter.name)}};
}

Parameter FromJsonConverter<Parameter>::get(const QJsonValue& value)
{
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    return Parameter{json::fromObjectWithDefault<std::string>(object, QStringLiteral("name"), {})};
}

QJsonValue ToJsonConverter<Signature>::convert(const Signature& signature)
{
    return type_schema_json::signatureObject(signature);
}

Signature FromJsonConverter<Signature>::get(const QJsonValue& value)
{
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    Signature signature;
    // Required, unlike the name of a parameter or a property, which becomes "" when absent.
    signature.name = json::fromObject<std::string>(object, QStringLiteral("name"));
    // {"name": "start"} is therefore a complete signature, one without parameters.
    signature.params = json::fromObjectWithDefault<std::vector<Parameter>>(object, QStringLiteral("params"), {});
    return signature;
}

QJsonValue ToJsonConverter<Method>::convert(const Method& method)
{
    return type_schema_json::signatureObject(method);
}

Method FromJsonConverter<Method>::get(const QJsonValue& value)
{
    // Method is an aggregate whose only element is its Signature base, so the braces fill that
    // base with the result. A constructor declared in Method would end this form of
    // initialisation; the same holds for Signal below.
    return Method{FromJsonConverter<Signature>::get(value)};
}

QJsonValue ToJsonConverter<Signal>::convert(const Signal& signal)
{
    return type_schema_json::signatureObject(signal);
}

Signal FromJsonConverter<Signal>::get(const QJsonValue& value)
{
    return Signal{FromJsonConverter<Signature>::get(value)};
}

QJsonValue ToJsonConverter<Property>::convert(const Property& property)
{
    return QJsonObject{{QStringLiteral("name"), json::toJson(property.name)}};
}

Property FromJsonConverter<Property>::get(const QJsonValue& value)
{
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    return Property{json::fromObjectWithDefault<std::string>(object, QStringLiteral("name"), {})};
}

QJsonValue ToJsonConverter<TypeSchema>::convert(const TypeSchema& schema)
{
    return QJsonObject{
        {QStringLiteral("type"), json::toJson(schema.type)},
        {QStringLiteral("methods"), json::toJson(schema.methods)},
        {QStringLiteral("signals"), json::toJson(schema.signalList)},
        {QStringLiteral("properties"), json::toJson(schema.properties)},
    };
}

// Only the type name is required: {"type": "lamp", "methods": [{"name": "on"}]} gives type "lamp",
// one method "on" without parameters, and empty lists of signals and properties.
TypeSchema FromJsonConverter<TypeSchema>::get(const QJsonValue& value)
{
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    TypeSchema schema;
    schema.type = json::fromObject<std::string>(object, QStringLiteral("type"));
    schema.methods = json::fromObjectWithDefault<std::vector<Method>>(object, QStringLiteral("methods"), {});
    // The key and the field differ in name: Qt by default defines signals as a macro, which would
    // break a field of that name but does not touch string literals. The writer above uses the
    // same key, and the two must stay equal.
    schema.signalList = json::fromObjectWithDefault<std::vector<Signal>>(object, QStringLiteral("signals"), {});
    schema.properties = json::fromObjectWithDefault<std::vector<Property>>(object, QStringLiteral("properties"), {});
    return schema;
}
