/*
 * Writes a colour as its hex name and reads any name Qt knows.
 */
#include "core/geo/QtGuiJson.h"

QJsonValue ToJsonConverter<QColor>::convert(const QColor& color)
{
    return QJsonValue(color.name());
}

QColor FromJsonConverter<QColor>::get(const QJsonValue& value)
{
    QColor color;
    color.setNamedColor(value.toString());
    return color;
}
