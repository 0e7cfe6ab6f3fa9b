#pragma once

#include "tav.periphery.binding.client/Pin.h"

#include "json/ConverterBase.h"

#include <QJsonValue>

// The key text of the meta-enum "Type". Reading takes a JSON string only and
// matches the key exactly: a number or another letter case throws
// exception::StringParseFailed<QString>. Declared before any generic
// enumeration converter could be chosen for the type.
template <>
struct ToJsonConverter<tav::periphery::binding::core::Pin::Type>
{
    static QJsonValue convert(tav::periphery::binding::core::Pin::Type type);
};

template <>
struct FromJsonConverter<tav::periphery::binding::core::Pin::Type>
{
    static tav::periphery::binding::core::Pin::Type get(const QJsonValue& value);
};

// {"type", "index"}, both required. The index must be a JSON number; it is
// truncated toward zero to 64 bits and keeps the low 32 bits, so -1 reads as 2^32 - 1.
template <>
struct ToJsonConverter<tav::periphery::binding::core::Pin>
{
    static QJsonValue convert(const tav::periphery::binding::core::Pin& pin);
};

template <>
struct FromJsonConverter<tav::periphery::binding::core::Pin>
{
    static tav::periphery::binding::core::Pin get(const QJsonValue& value);
};
