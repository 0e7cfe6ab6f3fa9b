#pragma once

#include "tav.periphery.binding.client/PinVsJson.h"
#include "tav.periphery.binding.client/SourcePin.h"

#include "json/ConverterBase.h"

#include <QJsonValue>

// The key text of the meta-enum "Type", read as exactly as Pin::Type.
template <>
struct ToJsonConverter<tav::periphery::binding::core::SourcePin::Type>
{
    static QJsonValue convert(tav::periphery::binding::core::SourcePin::Type type);
};

template <>
struct FromJsonConverter<tav::periphery::binding::core::SourcePin::Type>
{
    static tav::periphery::binding::core::SourcePin::Type get(const QJsonValue& value);
};

// {"name", "source_id", "type", "pin"}, all written. Reading: absent or null
// gives "", "", Relay and a default pin.
template <>
struct ToJsonConverter<tav::periphery::binding::core::SourcePin>
{
    static QJsonValue convert(const tav::periphery::binding::core::SourcePin& sourcePin);
};

template <>
struct FromJsonConverter<tav::periphery::binding::core::SourcePin>
{
    static tav::periphery::binding::core::SourcePin get(const QJsonValue& value);
};

// {"name"}; absent or null reads as "".
template <>
struct ToJsonConverter<tav::periphery::binding::core::SourcePinIdentifier>
{
    static QJsonValue convert(const tav::periphery::binding::core::SourcePinIdentifier& identifier);
};

template <>
struct FromJsonConverter<tav::periphery::binding::core::SourcePinIdentifier>
{
    static tav::periphery::binding::core::SourcePinIdentifier get(const QJsonValue& value);
};

// {"old_name", "new_source_pin"}; absent or null read as "" and a default binding.
template <>
struct ToJsonConverter<tav::periphery::binding::core::SourcePinToUpdate>
{
    static QJsonValue convert(const tav::periphery::binding::core::SourcePinToUpdate& update);
};

template <>
struct FromJsonConverter<tav::periphery::binding::core::SourcePinToUpdate>
{
    static tav::periphery::binding::core::SourcePinToUpdate get(const QJsonValue& value);
};
