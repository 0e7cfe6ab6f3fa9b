#pragma once

#include "json/JsonObject.h"

#include <QJsonObject>
#include <QString>

namespace properties_detail {

// A required port member: a JSON number in 0..65535. A port outside that range is an error
// rather than wrapped, since a wrapped port silently reaches another service.
inline int readPort(const QJsonObject& object, const QString& key)
{
    const int port = json::fromObject<int>(object, key);
    if (port < 0 || port > 65535)
    {
        BOOST_THROW_EXCEPTION(exception::json::UnexpectedValue()
                              << exception::json::JsonValue(QString::number(port)) << exception::json::JsonKey(key));
    }
    return port;
}

} // namespace properties_detail
