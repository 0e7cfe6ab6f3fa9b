/*
 * Converts pins to and from JSON. The pin converter hands the kind to the meta-enum converter and
 * the index to indexFrom, and a failure in either carries the key it arose under. Both keys must
 * be present; other keys in the object are not looked at.
 */
#include "tav.periphery.binding.client/PinVsJson.h"

#include "json/JsonConverter.h"
#include "qttypes/MetaEnum.h"

#include <QJsonObject>
#include <QMetaEnum>

#include <cmath>
#include <cstdint>

using tav::periphery::binding::core::Pin;

namespace pin_json {

std::uint32_t indexFrom(const QJsonValue& value)
{
    if (!value.isDouble()) {
        BOOST_THROW_EXCEPTION(exception::json::UnexpectedType(QJsonValue::Double, value.type()));
    }
    // Truncation comes before the range check and the casts, so -2.5 becomes -2 and then
    // 4294967294.
    const double whole = std::trunc(value.toDouble());
    // Beyond 64 bits the cast would be undefined; such a number is refused instead.
    if (!json::detail::fitsInteger<long long>(whole)) {
        json::detail::throwNumberOutOfRange(value.toDouble());
    }
    // The signed step comes first because casting a negative double straight to an unsigned type
    // is undefined.
    return static_cast<std::uint32_t>(static_cast<unsigned long long>(static_cast<long long>(whole)));
}

} // namespace pin_json

QJsonValue ToJsonConverter<Pin::Type>::convert(Pin::Type type)
{
    // valueToKey gives null for a value outside the enumeration, which is written as empty text.
    const char* key = QMetaEnum::fromType<Pin::Type>().valueToKey(static_cast<int>(type));
    return QJsonValue(key != nullptr ? QString::fromLatin1(key) : QString());
}

Pin::Type FromJsonConverter<Pin::Type>::get(const QJsonValue& value)
{
    // Not a string: the empty text, which names no key.
    return qt::metaEnumFromString<Pin::Type>(value.toString());
}

QJsonValue ToJsonConverter<Pin>::convert(const Pin& pin)
{
    return QJsonObject{
        {QStringLiteral("type"), json::toJson(pin.type)},
        {QStringLiteral("index"), static_cast<double>(pin.index)},
    };
}

Pin FromJsonConverter<Pin>::get(const QJsonValue& value)
{
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    Pin pin;
    pin.type = json::fromObject<Pin::Type>(object, QStringLiteral("type"));
    const QJsonValue index = object.value(QStringLiteral("index"));
    // A JSON null is not undefined, so it passes here and fails in indexFrom as UnexpectedType.
    if (index.isUndefined()) {
        BOOST_THROW_EXCEPTION(exception::json::MissingNode(QStringLiteral("index")));
    }
    pin.index = json::withKeyPath(QStringLiteral("index"), [&index]() { return pin_json::indexFrom(index); });
    return pin;
}
