#pragma once

#include "core/geo/BlankZone.h"
#include "json/ConverterBase.h"

#include <QJsonValue>

// {"area": the polygon's vertices, "color": "#rrggbb"}; visibility is not written.
template <>
struct ToJsonConverter<qel::geo::core::BlankZone>
{
    static QJsonValue convert(const qel::geo::core::BlankZone& zone);
};

// "area" and "color" required; a zone read from JSON is visible.
template <>
struct FromJsonConverter<qel::geo::core::BlankZone>
{
    static qel::geo::core::BlankZone get(const QJsonValue& value);
};
