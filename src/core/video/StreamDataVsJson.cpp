/*
 * Converts a StreamData to and from a JSON object with the members "id", "name" and "type". The
 * two converters wrap writeStream and readStream, which work on an object supplied by the caller,
 * so a larger record can keep its own members beside these three. Writing inserts into that object
 * without clearing it first.
 */
#include "core/video/StreamDataVsJson.h"

#include "json/JsonObject.h"

namespace qel::video::backend::core::detail {

void writeStream(const StreamData& stream, QJsonObject& object)
{
    object.insert(QStringLiteral("id"), stream.id);
    object.insert(QStringLiteral("name"), json::toJson(stream.name));
    object.insert(QStringLiteral("type"), json::toJson(StreamType::toString(stream.type)));
}

void readStream(const QJsonObject& object, StreamData& stream)
{
    // "type" first, so a bad "type" is reported before a bad "id" or "name".
    const auto type = json::fromObjectWithDefault<std::string>(object, QStringLiteral("type"), std::string());
    stream.id = json::fromObjectWithDefault<QString>(object, QStringLiteral("id"), QString());
    stream.name = json::fromObjectWithDefault<std::string>(object, QStringLiteral("name"), std::string());
    // Does not fail on an unknown text: an absent "type" was read as "" and so gives full_size, as
    // does "other".
    stream.type = StreamType::fromString(type);
}

} // namespace qel::video::backend::core::detail

using qel::video::backend::core::StreamData;

QJsonValue ToJsonConverter<StreamData>::convert(const StreamData& value)
{
    QJsonObject object;
    qel::video::backend::core::detail::writeStream(value, object);
    return object;
}

StreamData FromJsonConverter<StreamData>::get(const QJsonValue& value)
{
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    StreamData stream;
    qel::video::backend::core::detail::readStream(object, stream);
    return stream;
}
