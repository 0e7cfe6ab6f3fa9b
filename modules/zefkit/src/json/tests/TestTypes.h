/*
 * Supplies enumerations and records for the JSON tests, with a FromJsonConverter specialisation
 * for each record. Apart from Fragile's, which ignores the value and throws, a converter turns the
 * value into a QJsonObject and then reads its members by name through json::fromObject. A nested
 * record or list thus goes through its own converter, and an error can gather its key path on the
 * way up. The enumerations are Q_ENUMs inside Q_GADGET holders, which makes their key names
 * available at run time.
 */
#pragma once

// Enumeration holders and small records shaped like the system's own, with
// converters written the way record converters are written.

#include "json/JsonObject.h"
#include "qttypes/tests/TestEnums.h"

#include <QDate>
#include <QObject>
#include <QString>

#include <ostream>
#include <stdexcept>
#include <vector>

namespace json_test {

// Shared with the qttypes tests; this executable builds its meta-object too.
using qttypes_test::AlarmLevel;

class ObjectClass
{
    Q_GADGET
public:
    // Enumerators with gaps; the type holds 0..255.
    enum Value
    {
        DRONE = 100,
        CAR = 101,
        PEOPLE_GROUP = 105,
        FALSE_ALARM = 200,
        UNDEFINED = 255
    };
    Q_ENUM(Value)
};

class Code
{
    Q_GADGET
public:
    // The fixed underlying type lets Value hold numbers other than 1 and 2, so a cast from another
    // int is well defined.
    enum Value : int
    {
        FIRST = 1,
        SECOND = 2
    };
    Q_ENUM(Value)
};

class Switch
{
    Q_GADGET
public:
    // Scoped and one byte wide: its enumerators do not convert to int by themselves.
    enum class Value : unsigned char
    {
        OFF = 0,
        ON = 1
    };
    Q_ENUM(Value)
};

class PlayerState
{
    Q_GADGET
public:
    enum Value
    {
        STOPPED = 0,
        PAUSED = 1,
        PLAYING = 2
    };
    Q_ENUM(Value)
};

struct Endpoint
{
    QString host;
    int port = 0;
    bool operator==(const Endpoint& other) const { return host == other.host && port == other.port; }
};

struct Source
{
    QString deviceId;
    Endpoint http;
    bool operator==(const Source& other) const { return deviceId == other.deviceId && http == other.http; }
};

struct TrackKey
{
    int source = 0;
    QString unique;
};

struct Confirmation
{
    TrackKey trackId;
};

struct Inner
{
    int b = 0;
    bool operator==(const Inner& other) const { return b == other.b; }
};

struct Outer
{
    std::vector<Inner> a;
};

// A reader that fails with an error carrying no Boost details.
struct Fragile
{
};

// Found by argument-dependent lookup, so it has to stay in the namespace of Endpoint; without it
// GoogleTest would fall back to printing the object's bytes.
inline void PrintTo(const Endpoint& e, std::ostream* os)
{
    *os << "{" << e.host.toStdString() << ":" << e.port << "}";
}

inline void PrintTo(const Inner& i, std::ostream* os)
{
    *os << "{b:" << i.b << "}";
}

}  // namespace json_test

template <>
struct FromJsonConverter<json_test::Endpoint>
{
    static json_test::Endpoint get(const QJsonValue& value)
    {
        // Fails with UnexpectedType for another kind of value, before a member is looked up.
        const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
        json_test::Endpoint result;
        // Read before port, so a record lacking both reports host.
        result.host = json::fromObject<QString>(object, QStringLiteral("host"));
        result.port = json::fromObject<int>(object, QStringLiteral("port"));
        return result;
    }
};

template <>
struct FromJsonConverter<json_test::Source>
{
    static json_test::Source get(const QJsonValue& value)
    {
        const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
        json_test::Source result;
        result.deviceId = json::fromObject<QString>(object, QStringLiteral("device_id"));
        // Runs the Endpoint converter, so a missing port surfaces here as http > port.
        result.http = json::fromObject<json_test::Endpoint>(object, QStringLiteral("http"));
        return result;
    }
};

template <>
struct FromJsonConverter<json_test::TrackKey>
{
    static json_test::TrackKey get(const QJsonValue& value)
    {
        const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
        json_test::TrackKey result;
        result.source = json::fromObject<int>(object, QStringLiteral("source"));
        result.unique = json::fromObject<QString>(object, QStringLiteral("unique"));
        return result;
    }
};

template <>
struct FromJsonConverter<json_test::Confirmation>
{
    static json_test::Confirmation get(const QJsonValue& value)
    {
        const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
        return json_test::Confirmation{json::fromObject<json_test::TrackKey>(object, QStringLiteral("track_id"))};
    }
};

template <>
struct FromJsonConverter<json_test::Inner>
{
    static json_test::Inner get(const QJsonValue& value)
    {
        return json_test::Inner{json::fromObject<int>(FromJsonConverter<QJsonObject>::get(value), QStringLiteral("b"))};
    }
};

template <>
struct FromJsonConverter<json_test::Outer>
{
    static json_test::Outer get(const QJsonValue& value)
    {
        const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
        // The list reader applies the Inner converter to the elements.
        return json_test::Outer{json::fromObject<std::vector<json_test::Inner>>(object, QStringLiteral("a"))};
    }
};

template <>
struct FromJsonConverter<json_test::Fragile>
{
    static json_test::Fragile get(const QJsonValue&)
    {
        // Thrown plainly and not through Boost, so the exception has no place to attach a key to.
        throw std::runtime_error("fragile");
    }
};
