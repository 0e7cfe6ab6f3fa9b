#pragma once

#include "core/archive/TracksConfirmationClassificationFiltered.h"
#include "json/ConverterBase.h"

#include <QJsonValue>

// {"filters": filter object, "mark": key text, "object_class": key text or null}
template <>
struct ToJsonConverter<qel::archive::core::TracksConfirmationClassificationFiltered>
{
    static QJsonValue convert(const qel::archive::core::TracksConfirmationClassificationFiltered& marks);
};

// "filters" and "mark" required, "object_class" optional.
template <>
struct FromJsonConverter<qel::archive::core::TracksConfirmationClassificationFiltered>
{
    static qel::archive::core::TracksConfirmationClassificationFiltered get(const QJsonValue& value);
};
