#pragma once

#include "json/ConverterBase.h"

#include <QColor>
#include <QJsonValue>

// "#rrggbb"; the alpha is not written.
template <>
struct ToJsonConverter<QColor>
{
    static QJsonValue convert(const QColor& color);
};

// The value's text parsed as a colour name; never fails, a text that names no
// colour (or a value that is not a string) gives an invalid colour.
template <>
struct FromJsonConverter<QColor>
{
    static QColor get(const QJsonValue& value);
};
