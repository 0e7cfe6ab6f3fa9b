#pragma once

#include "core/video/StreamData.h"

#include "json/JsonConverter.h"

template <>
struct ToJsonConverter<qel::video::backend::core::StreamData>
{
    static QJsonValue convert(const qel::video::backend::core::StreamData& value);
};

namespace qel::video::backend::core::detail {
// The stream part of StreamData and RtspStreamData, written to and read from one object.
void writeStream(const StreamData& stream, QJsonObject& object);
void readStream(const QJsonObject& object, StreamData& stream);
} // namespace qel::video::backend::core::detail

// Every member is optional.
template <>
struct FromJsonConverter<qel::video::backend::core::StreamData>
{
    static qel::video::backend::core::StreamData get(const QJsonValue& value);
};
