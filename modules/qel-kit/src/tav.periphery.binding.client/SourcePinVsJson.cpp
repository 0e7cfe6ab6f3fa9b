/*
 * Converts source-pin bindings and the records of the remove and update requests to and from JSON.
 * Each record converter builds or reads one object and leaves nested values to the converters of
 * their own types, down to Pin. Reading is lenient about absent keys but not about wrong values,
 * which throw.
 */
#include "tav.periphery.binding.client/SourcePinVsJson.h"

#include "json/JsonConverter.h"
#include "qttypes/MetaEnum.h"

#include <QJsonObject>
#include <QMetaEnum>

#include <string>

using tav::periphery::binding::core::Pin;
using tav::periphery::binding::core::SourcePin;
using tav::periphery::binding::core::SourcePinIdentifier;
using tav::periphery::binding::core::SourcePinToUpdate;

QJsonValue ToJsonConverter<SourcePin::Type>::convert(SourcePin::Type type)
{
    // A value without a key gives null here and is written as empty text, which get() would
    // refuse.
    const char* key = QMetaEnum::fromType<SourcePin::Type>().valueToKey(static_cast<int>(type));
    return QJsonValue(key != nullptr ? QString::fromLatin1(key) : QString());
}

SourcePin::Type FromJsonConverter<SourcePin::Type>::get(const QJsonValue& value)
{
    // toString() gives empty text for a value that is not a string, so the number 0 is refused
    // although Relay is 0.
    return qt::metaEnumFromString<SourcePin::Type>(value.toString());
}

QJsonValue ToJsonConverter<SourcePin>::convert(const SourcePin& sourcePin)
{
    return QJsonObject{
        {QStringLiteral("name"), json::toJson(sourcePin.name)},
        {QStringLiteral("source_id"), json::toJson(sourcePin.sourceId)},
        {QStringLiteral("type"), json::toJson(sourcePin.type)},
        {QStringLiteral("pin"), json::toJson(sourcePin.pin)},
    };
}

SourcePin FromJsonConverter<SourcePin>::get(const QJsonValue& value)
{
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    SourcePin sourcePin;
    // A number or a bool is taken as its text, so 12 reads as "12"; an array or an object throws.
    sourcePin.name = json::fromObjectWithDefault<std::string>(object, QStringLiteral("name"), {});
    sourcePin.sourceId = json::fromObjectWithDefault<std::string>(object, QStringLiteral("source_id"), {});
    sourcePin.type = json::fromObjectWithDefault<SourcePin::Type>(object, QStringLiteral("type"), SourcePin::Relay);
    // The default replaces a pin that is absent or null as a whole. A pin that is present must be
    // complete: {"type":"AnalogInput"} alone throws for its missing index.
    sourcePin.pin = json::fromObjectWithDefault<Pin>(object, QStringLiteral("pin"), Pin{});
    return sourcePin;
}

QJsonValue ToJsonConverter<SourcePinIdentifier>::convert(const SourcePinIdentifier& identifier)
{
    // The outer braces are the object's list of members, the inner ones its single key and value.
    return QJsonObject{{QStringLiteral("name"), json::toJson(identifier.name)}};
}

SourcePinIdentifier FromJsonConverter<SourcePinIdentifier>::get(const QJsonValue& value)
{
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    return SourcePinIdentifier{json::fromObjectWithDefault<std::string>(object, QStringLiteral("name"), {})};
}

QJsonValue ToJsonConverter<SourcePinToUpdate>::convert(const SourcePinToUpdate& update)
{
    return QJsonObject{
        {QStringLiteral("old_name"), json::toJson(update.oldName)},
        {QStringLiteral("new_source_pin"), json::toJson(update.newSourcePin)},
    };
}

SourcePinToUpdate FromJsonConverter<SourcePinToUpdate>::get(const QJsonValue& value)
{
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    SourcePinToUpdate update;
    update.oldName = json::fromObjectWithDefault<std::string>(object, QStringLiteral("old_name"), {});
    // A new binding that is given still gets its own defaults key by key, so {} reads the same as
    // null.
    update.newSourcePin = json::fromObjectWithDefault<SourcePin>(object, QStringLiteral("new_source_pin"), SourcePin{});
    return update;
}
